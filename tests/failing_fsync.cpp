// Preloaded into natjoin by the fault tests: every fsync fails as on a
// disk that lost the write.

#include <cerrno>

extern "C" int fsync(int /*fd*/) {
  errno = EIO;
  return -1;
}
