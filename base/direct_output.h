#ifndef NATJOIN_BASE_DIRECT_OUTPUT_H_
#define NATJOIN_BASE_DIRECT_OUTPUT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/parallel.h"

/// Appends to a regular file in aligned chunks that bypass the page cache,
/// written behind the caller by a thread of its own: a large output then
/// neither waits for each write nor fills memory with cached pages it will
/// not be read from. The bytes are staged in a ring of buffers this class
/// owns; the caller fills the current one. Nothing of the writes is left
/// for the kernel to tear down at exit (as a context of its asynchronous
/// writes is, waiting some tens of milliseconds for that).
class DirectOutput {
 public:
  /// Bytes handed to the kernel per write, and the alignment of every write
  /// but the last.
  static constexpr size_t kChunk = size_t{1} << 20;
  /// Size of each buffer: a chunk, and room for what runs past its end.
  static constexpr size_t kBufferSize = 2 * kChunk;

  /// Switches `fd`, a regular file open for writing whose first `offset`
  /// bytes (a multiple of kChunk) are written, to direct writes from there
  /// on, and starts the thread that writes them. Returns nullptr, leaving
  /// `fd` as it was, where the file system or the kernel cannot write it so
  /// or no thread starts.
  static std::unique_ptr<DirectOutput> Start(int fd, uint64_t offset, std::string path);
  /// Waits for the write under way; the chunks not yet started are dropped
  /// (a run that ends without Finish has failed, and its file goes).
  ~DirectOutput();
  DirectOutput(const DirectOutput&) = delete;
  DirectOutput& operator=(const DirectOutput&) = delete;

  /// The buffer to fill, kBufferSize bytes that no write is using.
  char* buffer() const { return buffers_.get() + current_ * kBufferSize; }
  /// Hands the current buffer's first kChunk bytes to the writing thread,
  /// for the end of the file, and makes the next buffer current, waiting
  /// for its earlier write when it is not yet done. Throws
  /// std::runtime_error naming the file when a write failed.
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
  DirectOutput(int fd, uint64_t offset, std::string path,
               std::unique_ptr<char, FreeDeleter> buffers);
  // The writing thread: writes the handed buffers in turn until stopped.
  void WriteBehind(std::stop_token stop);
  // Waits until buffer `index` is written or a write failed. Called with
  // `lock` held on mutex_.
  void WaitFor(size_t index, std::unique_lock<std::mutex>& lock);
  void ReserveUpTo(uint64_t end);
  void SetDirect(bool on);
  [[noreturn]] void Fail(int error) const;

  static constexpr size_t kBuffers = 4;

  int fd_;
  uint64_t offset_;    // where the current buffer's bytes go
  uint64_t reserved_;  // the file's size while writes are in flight
  std::string path_;
  std::unique_ptr<char, FreeDeleter> buffers_;
  size_t current_ = 0;
  bool direct_ = true;  // whether fd_ bypasses the page cache now

  // What the caller and the writing thread share, under mutex_: the
  // buffers handed on and not yet written, in the ring's order from
  // `next_write_`, each with the offset it goes to.
  std::mutex mutex_;
  std::condition_variable_any wake_;  // the writer: a buffer was handed on
  std::condition_variable written_;   // the caller: a buffer was written
  uint64_t offsets_[kBuffers] = {};
  bool handed_[kBuffers] = {};
  size_t next_write_ = 0;
  size_t pending_ = 0;
  int error_ = 0;  // the first failure of a write
  // Declared last: stopped and joined before the buffers go.
  BackgroundTask writer_;
};

#endif  // NATJOIN_BASE_DIRECT_OUTPUT_H_
