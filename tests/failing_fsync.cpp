// Preloaded into natjoin by the fault tests: flushes fail as on a disk that
// lost the write. Every fsync fails; with NATJOIN_TEST_FAIL_ONCE set, only
// the first flush fails, fsync or fdatasync, as the kernel reports a lost
// write once to each open file.

#include <cerrno>
#include <cstdlib>

namespace {
bool failed_once = false;

int Flush() {
  if (std::getenv("NATJOIN_TEST_FAIL_ONCE") != nullptr) {
    if (__atomic_exchange_n(&failed_once, true, __ATOMIC_SEQ_CST)) return 0;
  }
  errno = EIO;
  return -1;
}
}  // namespace

extern "C" int fsync(int /*fd*/) { return Flush(); }

extern "C" int fdatasync(int fd) {
  if (std::getenv("NATJOIN_TEST_FAIL_ONCE") == nullptr) {
    // Only fsync fails then; the flushes behind the writes do not.
    static_cast<void>(fd);
    return 0;
  }
  return Flush();
}
