#ifndef NATJOIN_RUN_OUTPUT_BUFFER_H_
#define NATJOIN_RUN_OUTPUT_BUFFER_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

/// Collects output bytes in one large buffer and hands them on in big
/// pieces: to a file descriptor, or to the end of a string.
class OutputBuffer {
 public:
  /// Writes to the open descriptor `fd`, naming `path` in error messages.
  OutputBuffer(int fd, std::string path);
  /// Appends to `*target`, which must outlive this buffer.
  explicit OutputBuffer(std::string* target);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  /// Appends `bytes`.
  void Append(std::string_view bytes) {
    if (bytes.size() > kCapacity - used_) {
      AppendSlow(bytes);
      return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  /// Appends one byte.
  void Put(char c) {
    if (used_ == kCapacity) Flush();
    buffer_[used_++] = c;
  }
  /// Room for `size` more bytes, to be filled and then counted with
  /// Advance; nullptr when `size` exceeds what the buffer can ever hold.
  char* Reserve(size_t size) {
    if (size > kCapacity - used_) {
      if (size > kCapacity) return nullptr;
      Flush();
    }
    return buffer_.get() + used_;
  }
  /// Counts `size` bytes written into the room Reserve gave.
  void Advance(size_t size) { used_ += size; }
  /// Hands on everything collected so far. Throws std::runtime_error with a
  /// message naming the path when a write fails.
  void Flush();
  /// Number of bytes appended so far.
  size_t written() const { return flushed_ + used_; }

 private:
  static constexpr size_t kCapacity = size_t{1} << 20;
  void AppendSlow(std::string_view bytes);
  void WriteOut(const char* data, size_t size);

  int fd_ = -1;
  std::string path_;
  std::string* target_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  size_t flushed_ = 0;
};

#endif  // NATJOIN_RUN_OUTPUT_BUFFER_H_
