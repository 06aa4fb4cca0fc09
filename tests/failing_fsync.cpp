// Preloaded into natjoin by the fault tests: flushes fail as on a disk that
// lost the write. Every fsync fails; with NATJOIN_TEST_FAIL_ONCE set, only
// the first flush fails, fsync or fdatasync, as the kernel reports a lost
// write once to each open file.
//
// With NATJOIN_TEST_SIGNAL_AFTER_LINK=N set instead, flushes work, and a
// link that gives a temporary output its name (".natjoin-...") sends signal
// N to the process as soon as it is made; the linking thread then sleeps a
// moment, so that any thread that does not hold the signal back takes it
// while the file has that name.
//
// With NATJOIN_TEST_SLOW_TEMP_IO=US set instead, flushes work, and every
// pread and pwrite (the reads and writes of temporary files) first sleeps
// US microseconds for each KiB it asks for, so that a join by parts of a
// small file takes long enough for its progress line to be watched stage
// by stage, however its reads and writes are cut.

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool failed_once = false;

int SignalAfterLink() {
  const char* value = std::getenv("NATJOIN_TEST_SIGNAL_AFTER_LINK");
  return value != nullptr ? std::atoi(value) : 0;
}

long SlowTempIo() {
  const char* value = std::getenv("NATJOIN_TEST_SLOW_TEMP_IO");
  return value != nullptr ? std::atol(value) : 0;
}

// Whether flushes work, as they do when another of the knobs is set.
bool FlushesWork() { return SignalAfterLink() != 0 || SlowTempIo() != 0; }

void SlowDown(size_t bytes) {
  if (const long per_kib = SlowTempIo(); per_kib > 0) {
    const long nanoseconds = static_cast<long>(bytes) * per_kib * 1000 / 1024;
    const timespec moment{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    ::nanosleep(&moment, nullptr);
  }
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int Flush() {
  if (std::getenv("NATJOIN_TEST_FAIL_ONCE") != nullptr) {
    if (__atomic_exchange_n(&failed_once, true, __ATOMIC_SEQ_CST)) return 0;
  }
  errno = EIO;
  return -1;
}
}  // namespace

extern "C" int fsync(int fd) {
  if (FlushesWork()) return Next<int (*)(int)>("fsync")(fd);
  return Flush();
}

extern "C" int fdatasync(int fd) {
  if (FlushesWork()) return Next<int (*)(int)>("fdatasync")(fd);
  if (std::getenv("NATJOIN_TEST_FAIL_ONCE") == nullptr) {
    // Only fsync fails then; the flushes behind the writes do not.
    return 0;
  }
  return Flush();
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const int result = Next<int (*)(int, const char*, int, const char*, int)>("linkat")(
      from_dir, from, to_dir, to, flags);
  const int signal_number = SignalAfterLink();
  if (result == 0 && signal_number != 0 && std::strstr(to, "/.natjoin-") != nullptr) {
    const int saved = errno;
    ::kill(::getpid(), signal_number);
    const timespec moment{0, 200'000'000};
    ::nanosleep(&moment, nullptr);
    errno = saved;
  }
  return result;
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  SlowDown(size);
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, data, size, offset);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  SlowDown(size);
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}
