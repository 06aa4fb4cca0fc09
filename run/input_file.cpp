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

std::string ReadWholeFile(const std::string& path, struct stat* info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  const FdCloser closer{fd};
  return ReadWholeDescriptor(fd, path, info);
}

std::string ReadWholeDescriptor(int fd, const std::string& path, struct stat* info) {
  if (::fstat(fd, info) != 0) Fail("examine", path);
  if (S_ISDIR(info->st_mode)) {
    throw std::runtime_error("cannot read " + path + ": it is a directory");
  }
  std::string text;
  size_t capacity = S_ISREG(info->st_mode) ? static_cast<size_t>(info->st_size) + 1 : 1 << 16;
  text.reserve(capacity);
  AdviseHugePages(text.data(), text.capacity());
  text.resize(capacity);
  size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}
