#include "run/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "relation/huge_pages.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Closes the descriptor when the read ends, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

InputText ReadWholeFile(const std::string& path, struct stat* info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  const FdCloser closer{fd};
  return ReadWholeDescriptor(fd, path, info);
}

InputText ReadWholeDescriptor(int fd, const std::string& path, struct stat* info) {
  if (::fstat(fd, info) != 0) Fail("examine", path);
  if (S_ISDIR(info->st_mode)) {
    throw std::runtime_error("cannot read " + path + ": it is a directory");
  }
  // A regular file is read in one go (one byte more, to see that it ended);
  // anything else into a buffer that doubles as it fills.
  size_t capacity = S_ISREG(info->st_mode) ? static_cast<size_t>(info->st_size) + 1 : 1 << 16;
  InputText text;
  text.data_.reset(new char[capacity]);
  AdviseHugePages(text.data_.get(), capacity);
  for (;;) {
    if (text.size_ == capacity) {
      capacity *= 2;
      std::unique_ptr<char[]> bigger(new char[capacity]);
      AdviseHugePages(bigger.get(), capacity);
      std::memcpy(bigger.get(), text.data_.get(), text.size_);
      text.data_ = std::move(bigger);
    }
    const ssize_t n = ::read(fd, text.data_.get() + text.size_, capacity - text.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (n == 0) break;
    text.size_ += static_cast<size_t>(n);
  }
  return text;
}
