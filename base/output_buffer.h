#ifndef NATJOIN_BASE_OUTPUT_BUFFER_H_
#define NATJOIN_BASE_OUTPUT_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/direct_output.h"
#include "base/huge_pages.h"

/// Collects output bytes in one large buffer and hands them on in big
/// pieces: to a file descriptor, or to the end of a string.
class OutputBuffer {
 public:
  /// Passed as `direct_from` to keep every write in the page cache.
  static constexpr uint64_t kNeverDirect = UINT64_MAX;

  /// Writes to the open descriptor `fd`, naming `path` in error messages.
  /// Once `direct_from` bytes are written to a regular file whose file
  /// system allows it, the rest bypasses the page cache (DirectOutput).
  /// With `at`, the file's first `at` bytes are written by others, and
  /// the bytes appended here go after them, from the descriptor's offset,
  /// which must be `at`; they count among the bytes written.
  OutputBuffer(int fd, std::string path, uint64_t direct_from = kNeverDirect, uint64_t at = 0);
  /// Appends to `*target`, which must outlive this buffer.
  explicit OutputBuffer(std::string* target);
  /// Hands the bytes to `sink`, in order, a chunk or more at a time. Its
  /// chunks are small (kSinkChunk), so that the buffer stays in cache
  /// between the bytes written into it and the sink's copy of them.
  explicit OutputBuffer(std::function<void(std::string_view)> sink);
  /// Bytes handed to a sink at a time.
  static constexpr size_t kSinkChunk = size_t{64} << 10;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  /// Appends `bytes`.
  void Append(std::string_view bytes) {
    if (bytes.size() > chunk_) {
      AppendSlow(bytes);
      return;
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    Advance(bytes.size());
  }
  /// Appends one byte.
  void Put(char c) {
    buffer_[used_] = c;
    Advance(1);
  }
  /// Room for `size` more bytes, to be filled and then counted with
  /// Advance; nullptr when `size` exceeds what the buffer can ever hold.
  char* Reserve(size_t size) { return size > chunk_ ? nullptr : buffer_ + used_; }
  /// Counts `size` bytes written into the room Reserve gave.
  void Advance(size_t size) {
    used_ += size;
    if (used_ >= chunk_) HandOn();
  }
  /// Hands on everything collected so far. Throws std::runtime_error with a
  /// message naming the path when a write fails.
  void Flush();
  /// Number of bytes appended so far.
  size_t written() const { return flushed_ + used_; }
  /// Whether the writes now bypass the page cache.
  bool direct() const { return direct_ != nullptr; }

 private:
  // Bytes handed on at a time to a file or a string. Fewer than a chunk
  // are always waiting, so the room left is more than a chunk and every
  // Reserve up to a chunk fits.
  static constexpr size_t kChunk = DirectOutput::kChunk;
  static constexpr size_t kBufferSize = DirectOutput::kBufferSize;

  void AppendSlow(std::string_view bytes);
  void HandOn();
  void WriteOut(const char* data, size_t size);

  int fd_ = -1;
  std::string path_;
  std::string* target_ = nullptr;
  std::function<void(std::string_view)> sink_;
  uint64_t direct_from_ = kNeverDirect;
  size_t chunk_ = kChunk;  // kChunk, or kSinkChunk for a sink
  HugeBuffer own_buffer_;  // for a file, one huge page: one fault to map it in
  std::unique_ptr<DirectOutput> direct_;
  char* buffer_;  // own_buffer_, or the direct writer's current buffer
  size_t used_ = 0;
  uint64_t flushed_ = 0;
};

#endif  // NATJOIN_BASE_OUTPUT_BUFFER_H_
