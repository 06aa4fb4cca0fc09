#ifndef NATJOIN_BASE_DIRECT_OUTPUT_H_
#define NATJOIN_BASE_DIRECT_OUTPUT_H_

#include <linux/aio_abi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// Appends to a regular file in aligned chunks that bypass the page cache,
/// several in flight at once through the kernel's asynchronous I/O: a large
/// output then neither waits for each write nor fills memory with cached
/// pages it will not be read from. The bytes are staged in a ring of
/// buffers this class owns; the caller fills the current one.
class DirectOutput {
 public:
  /// Bytes handed to the kernel per write, and the alignment of every write
  /// but the last.
  static constexpr size_t kChunk = size_t{1} << 20;
  /// Size of each buffer: a chunk, and room for what runs past its end.
  static constexpr size_t kBufferSize = 2 * kChunk;

  /// Switches `fd`, a regular file open for writing whose first `offset`
  /// bytes (a multiple of kChunk) are written, to direct writes from there
  /// on. Returns nullptr, leaving `fd` as it was, where the file system or
  /// the kernel cannot write it so.
  static std::unique_ptr<DirectOutput> Start(int fd, uint64_t offset, std::string path);
  /// Waits for the writes still in flight.
  ~DirectOutput();
  DirectOutput(const DirectOutput&) = delete;
  DirectOutput& operator=(const DirectOutput&) = delete;

  /// The buffer to fill, kBufferSize bytes that no write is using.
  char* buffer() const { return buffers_.get() + current_ * kBufferSize; }
  /// Starts writing the current buffer's first kChunk bytes at the end of
  /// the file and makes the next buffer current, waiting for its earlier
  /// write when it is still in flight. Throws std::runtime_error naming the
  /// file when a write fails.
  void WriteChunk();
  /// Waits for every write, then writes the current buffer's first `size`
  /// bytes (fewer than kChunk) through the page cache and ends the file
  /// after them. The bytes stay in the buffer, where the next WriteChunk
  /// writes them again with what follows. Throws std::runtime_error naming
  /// the file on failure.
  void Finish(size_t size);

 private:
  struct FreeDeleter {
    void operator()(char* p) const;
  };
  DirectOutput(int fd, uint64_t offset, std::string path, aio_context_t context,
               std::unique_ptr<char, FreeDeleter> buffers);
  void Submit(size_t index, size_t size);
  void Reap(long at_least);
  void ReserveUpTo(uint64_t end);
  void SetDirect(bool on);
  [[noreturn]] void Fail(int error) const;

  static constexpr size_t kBuffers = 4;

  int fd_;
  uint64_t offset_;    // where the current buffer's bytes go
  uint64_t reserved_;  // the file's size while writes are in flight
  std::string path_;
  aio_context_t context_;
  std::unique_ptr<char, FreeDeleter> buffers_;
  iocb requests_[kBuffers] = {};
  bool in_flight_[kBuffers] = {};
  size_t pending_ = 0;
  size_t current_ = 0;
  int error_ = 0;       // the first failure of a write already ended
  bool direct_ = true;  // whether fd_ bypasses the page cache now
};

#endif  // NATJOIN_BASE_DIRECT_OUTPUT_H_
