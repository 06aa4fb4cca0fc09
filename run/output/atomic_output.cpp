#include "run/output/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Temporary files that a fatal signal must not leave behind. The handler
// may run at any moment, so it sees only lock-free atomics and the C strings
// they point to, and calls only unlink and raise.
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr size_t kMaxPending = 8;
std::atomic<const char*> pending_temps[kMaxPending];
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void RemoveTempsAndReraise(int signal_number) {
  RemovePendingTemps();
  // The handler was installed with SA_RESETHAND, so the default action is
  // back; raised again, the signal ends the process once the handler returns.
  ::raise(signal_number);
}

// Installs the cleanup handler once, for the signals that end a process by
// default and that the caller has not chosen to ignore. Writes past a file
// size limit fail with EFBIG instead of killing the process, so the run
// reports them like any other failed write.
void InstallCleanupHandlers() {
  static const bool installed = [] {
    for (int signal_number : kCleanupSignals) {
      struct sigaction old;
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTempsAndReraise;
      action.sa_flags = SA_RESETHAND;
      sigfillset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)installed;
}

// Blocks the cleanup signals for its lifetime, so that a temporary file
// cannot be created and then missed by the handler.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kCleanupSignals) sigaddset(&set, signal_number);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Hands `temp` to the signal handler. Returns false when every slot is taken.
bool WatchTemp(const char* temp) {
  for (std::atomic<const char*>& slot : pending_temps) {
    const char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, temp)) return true;
  }
  return false;
}

void UnwatchTemp(const char* temp) {
  for (std::atomic<const char*>& slot : pending_temps) {
    const char* expected = temp;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they end at, which need
// not exist yet.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return current;
    std::string link(buffer.data(), static_cast<size_t>(n));
    current = link.front() == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  errno = ELOOP;
  Fail("resolve", path, ELOOP);
}

bool IsDeviceOrProcPath(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

}  // namespace

void RemovePendingTemps() {
  for (std::atomic<const char*>& slot : pending_temps) {
    if (const char* temp = slot.load()) ::unlink(temp);
  }
}

AtomicOutput::AtomicOutput(const std::string& path) : path_(path) {
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if ((exists && !S_ISREG(info.st_mode)) || IsDeviceOrProcPath(path)) {
    if (exists && S_ISDIR(info.st_mode)) {
      throw std::runtime_error("cannot write " + path + ": it is a directory");
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("open", path, errno);
    return;
  }

  target_ = FollowLinks(path);
  // Opened for writing, a read-only file would refuse; replacing it must
  // refuse too.
  if (exists && ::access(target_.c_str(), W_OK) != 0) Fail("write", path, errno);
  InstallCleanupHandlers();
  std::string pattern = DirectoryOf(target_) + "/.natjoin-XXXXXX";
  {
    const SignalBlock block;
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) Fail("create", path, errno);
    temp_ = pattern;
    watched_ = WatchTemp(temp_.c_str());
  }
  // The finished file gets the old file's permissions, or those a new file
  // would get.
  mode_t mode;
  replacing_ = exists;
  if (exists) {
    mode = info.st_mode & 07777;
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0) {
      // Not permitted for other owners' files: the file becomes ours.
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) Fail("set the permissions of a file beside", path, errno);
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    ForgetTemp();
  }
}

void AtomicOutput::ForgetTemp() {
  if (watched_) UnwatchTemp(temp_.c_str());
  watched_ = false;
  temp_.clear();
}

void AtomicOutput::Commit() {
  const int fd = fd_;
  fd_ = -1;
  // When a file is replaced, the new contents reach the disk before the
  // rename, so that a crash leaves the old file or the new one, never an
  // empty one. A new file has nothing to lose and is not waited for.
  if (!temp_.empty() && replacing_ && ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    Fail("write", path_, error);
  }
  if (::close(fd) != 0) Fail("write", path_, errno);
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail("replace", path_, errno);
  ForgetTemp();
}

bool NamesSameFile(const std::string& path, const struct stat& info) {
  struct stat other;
  if (::stat(path.c_str(), &other) != 0) return false;
  return other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}
