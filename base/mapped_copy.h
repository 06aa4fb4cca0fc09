#ifndef NATJOIN_BASE_MAPPED_COPY_H_
#define NATJOIN_BASE_MAPPED_COPY_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

/// Copies bytes to the head of a regular file through a shared writable
/// mapping of it, in pieces that any number of threads take in turn. A
/// write through a file's descriptor holds the file's lock, so that writes
/// side by side wait for each other; stores into its pages do not. The
/// file's blocks are allocated before the first store: a disk too small
/// fails then, with an error, and not as a bus error under a store. A bus
/// error all the same (a failing disk) ends the run with a line naming the
/// file (GuardMapping).
class MappedCopy {
 public:
  /// Allocates the first bytes.size() bytes of `fd`, a regular file open for
  /// reading and writing whose first bytes.size() bytes may be anything, and
  /// maps them. Returns nullptr, having changed nothing that matters, where
  /// the file system cannot allocate blocks ahead or map the file. Throws
  /// std::runtime_error naming `path` where there is no room for them (a
  /// full disk, a file size limit). `bytes` must outlive this.
  static std::unique_ptr<MappedCopy> Start(int fd, std::string_view bytes, const std::string& path);
  /// Unmaps the file; what was copied stays in its pages, which the kernel
  /// writes back as it writes any other.
  ~MappedCopy();
  MappedCopy(const MappedCopy&) = delete;
  MappedCopy& operator=(const MappedCopy&) = delete;

  /// Copies pieces not yet taken by any thread until none is left or
  /// `stop` is requested. Any number of threads may call it at once.
  void CopyPieces(std::stop_token stop = {});
  /// Bytes copied at the head of the file once every piece is.
  size_t size() const { return bytes_.size(); }

  /// Bytes a thread takes at a time: a few huge pages.
  static constexpr size_t kPieceBytes = size_t{4} << 20;

 private:
  MappedCopy(int fd, std::string_view bytes, char* target);

  int fd_;
  std::string_view bytes_;
  char* target_;
  std::string message_;  // the line a bus error under a store writes
  std::atomic<size_t> next_{0};
};

#endif  // NATJOIN_BASE_MAPPED_COPY_H_
