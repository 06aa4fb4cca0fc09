#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "base/signals.h"

int WriteAll(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t n =
        offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // A thread that blocks SIGPIPE is told of a closed pipe only here.
      if (error == EPIPE) PassOnBrokenPipe();
      return error;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return 0;
}
