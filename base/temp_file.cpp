/*
 * Holds temporary data in a file that is reached through its descriptor alone, having no name once
 * the constructor is done. Append writes at size_ and moves it on, while ReadAt takes its own
 * offset and leaves the descriptor's position alone. Failures are thrown with dir_ in the message,
 * as there is no file name to give.
 */
#include "base/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/signals.h"
#include "base/system_error.h"
#include "base/write_all.h"

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

TempFile::TempFile(const std::string& dir, Naming naming) : dir_(dir) {
  // This starting value sends any other naming straight to the named file below.
  int error = EOPNOTSUPP;
  if (naming == Naming::kUnnamedFirst) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
    error = errno;
  }
  // These errors can mean that O_TMPFILE is not supported here; others, such as ENOSPC, are thrown
  // at once.
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS) {
    // The name lives only between these two calls, with the signals that
    // would end the run held back.
    const CleanupSignalBlock block;
    std::string pattern = dir + "/.natjoin-spill-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    // Saved before the signal mask is restored, which comes ahead of the throw.
    error = errno;
    if (fd_ >= 0) {
      ::unlink(pattern.c_str());
      return;
    }
  }
  FailSystemCall("create a temporary file in", dir, error);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), dir_(std::move(other.dir_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    dir_ = std::move(other.dir_);
  }
  return *this;
}

void TempFile::Append(const void* data, size_t size) {
  const int error =
      WriteAll(fd_, static_cast<const char*>(data), size, static_cast<int64_t>(size_));
  if (error != 0) FailSystemCall("write a temporary file in", dir_, error);
  // Reached only after a full write: a failed one leaves size_ where it was.
  size_ += size;
}

size_t TempFile::ReadAt(uint64_t offset, void* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailSystemCall("read a temporary file in", dir_, errno);
    // End of file gives a short count: 50 bytes asked at offset 80 of a 100-byte file return 20.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
