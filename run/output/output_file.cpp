#include "run/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/signals.h"
#include "base/start_thread.h"
#include "base/system_error.h"

// Builds an OutputFile; a friend, so that the choices stay in one function.
struct OutputOpener {
  // Opens `path` as OpenOutput does; with `whole_only`, returns nullptr
  // where it would not make a temporary file, having changed nothing.
  static std::unique_ptr<OutputFile> Open(const std::string& path, TempFiles temp_files,
                                          bool whole_only = false);
};

namespace {

// Output bytes kept in the page cache before the rest bypasses it. Smaller
// outputs stay cached for whoever reads them next; a warm cache costs about
// 0.3 ms a MB more than direct writes, so only outputs that are large
// beside that switch.
constexpr uint64_t kDirectFrom = uint64_t{192} << 20;

// A flush costs the disk a fixed millisecond or so, and writing a few MiB
// takes longer than that: FlushBehind's thread looks at the file every few
// milliseconds and flushes once it grew by a step.
constexpr off_t kFlushStep = off_t{8} << 20;
constexpr std::chrono::milliseconds kFlushLook{4};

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
  FailSystemCall("resolve", path, ELOOP);
}

// Whether `path` names the file described by `info` (same device and
// inode), through whatever links or relative parts it takes.
bool NamesSameFile(const std::string& path, const struct stat& info) {
  struct stat other;
  if (::stat(path.c_str(), &other) != 0) return false;
  return other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}

// The permissions a new file gets from the user's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Whether an unnamed file failed with `error` because the file system (or
// the kernel) has no unnamed files, rather than because none may be made.
bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// A name for a temporary file in `dir` that is not likely to be taken.
std::string FreshTempName(const std::string& dir) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  std::string name = dir + "/.natjoin-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Links the unnamed file open on `fd` to `name`. Returns 0, or the error
// number: EEXIST when `name` is taken.
int LinkUnnamedFile(int fd, const std::string& name) {
  // The link in /proc must be followed, or it is the link itself that is
  // linked, across file systems.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return error;
  // Without /proc, the descriptor itself is linked, which before Linux 6.10
  // only a process with CAP_DAC_READ_SEARCH may do.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : error;
}

// Gives the unnamed file open on `fd` in `dir` a fresh name, which it
// returns. Throws std::runtime_error naming `path` when it cannot.
std::string NameUnnamedFile(int fd, const std::string& dir, const std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = FreshTempName(dir);
    const int error = LinkUnnamedFile(fd, name);
    if (error == 0) return name;
    if (error != EEXIST) FailSystemCall("replace", path, error);
  }
  FailSystemCall("replace", path, EEXIST);
}

// Whether this process has the capability `capability` in effect.
bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

// Whether the file `info` in the directory `dir` may be renamed over by
// this process. In a directory with the sticky bit, such as /tmp, only the
// file's owner, the directory's and a process with CAP_FOWNER may; the
// other permissions are left for the attempt to tell.
bool MayReplace(const std::string& dir, const struct stat& info) {
  struct stat dir_info;
  if (::stat(dir.c_str(), &dir_info) != 0 || (dir_info.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = ::geteuid();
  return info.st_uid == self || dir_info.st_uid == self || HasCapability(CAP_FOWNER);
}

}  // namespace

std::unique_ptr<OutputFile> OutputOpener::Open(const std::string& path, TempFiles temp_files,
                                               bool whole_only) {
  using Kind = OutputFile::Kind;
  std::unique_ptr<OutputFile> out(new OutputFile);
  out->path_ = path;
  if (path == "-") {
    if (whole_only) return nullptr;
    out->kind_ = Kind::kStandardOutput;
    out->fd_ = STDOUT_FILENO;
    return out;
  }

  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // Opening a pipe may wait for its reader, and opening a device may
    // change it: neither is done before its turn.
    if (whole_only) return nullptr;
    if (S_ISDIR(info.st_mode)) {
      throw std::runtime_error("cannot write " + path + ": it is a directory");
    }
    out->kind_ = Kind::kDirect;
    out->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out->fd_ < 0) FailSystemCall("open", path, errno);
    return out;
  }

  // An existing file that may be written but not replaced by a name beside
  // it is truncated and rewritten, without the promise of a whole file or
  // none. When `file` cannot be opened, the message says that `what`
  // failed, with the error `refusal` that brought it here where there is one.
  const auto rewrite_in_place = [&](const std::string& file, const char* what, int refusal) {
    if (whole_only) return std::unique_ptr<OutputFile>();
    out->fd_ = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out->fd_ < 0) {
      const int error = errno;
      FailSystemCall(what, path, refusal != 0 ? refusal : error);
    }
    out->kind_ = Kind::kInPlace;
    return std::move(out);
  };
  out->target_ = FollowLinks(path);
  // A regular file that its links do not name, such as /dev/stdout of a
  // file since removed, is only reached through them.
  if (exists && !NamesSameFile(out->target_, info)) return rewrite_in_place(path, "write", 0);
  // Opened for writing, a read-only file would refuse; replacing it must
  // refuse too.
  if (exists && ::access(out->target_.c_str(), W_OK) != 0) FailSystemCall("write", path, errno);
  const std::string dir = DirectoryOf(out->target_);
  // Another user's file in a directory with the sticky bit could be
  // written, but the rename at the end would be refused.
  if (exists && !MayReplace(dir, info)) return rewrite_in_place(out->target_, "write", 0);
  InstallCleanupHandlers();
  int error = EOPNOTSUPP;
  // An unnamed file vanishes with the process, however it ends; it gets a
  // name only when it is whole.
  if (temp_files == TempFiles::kUnnamedFirst) {
    out->fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out->fd_ >= 0) out->kind_ = Kind::kUnnamedTemp;
    error = errno;
  }
  if (out->fd_ < 0 && LacksUnnamedFiles(error)) {
    const CleanupSignalBlock block;
    std::string pattern = dir + "/.natjoin-XXXXXX";
    out->fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    error = errno;
    if (out->fd_ >= 0) {
      out->kind_ = Kind::kNamedTemp;
      out->temp_ = pattern;
      out->watched_ = WatchTemp(out->temp_.c_str());
    }
  }
  if (out->fd_ < 0) {
    // No file may be made beside the output.
    if (exists && (error == EACCES || error == EPERM)) {
      return rewrite_in_place(out->target_, "create", error);
    }
    FailSystemCall("create", path, error);
  }

  // The finished file gets the old file's owner and permissions, or those
  // a new file would get.
  out->replacing_ = exists;
  if (exists && ::fchown(out->fd_, info.st_uid, info.st_gid) != 0) {
    // Another user's file becomes ours, as with sed -i, but keeps its group
    // where we may give it that (we are in the group): those who shared it
    // by the group go on reading it.
    if (::fchown(out->fd_, static_cast<uid_t>(-1), info.st_gid) != 0) {
      // Not in the group: the file gets ours.
    }
  }
  const mode_t mode = exists ? info.st_mode & 07777 : NewFileMode();
  if (::fchmod(out->fd_, mode) != 0) {
    FailSystemCall("set the permissions of a file beside", path, errno);
  }
  // A large new file goes past the page cache after its first bytes: it is
  // not read back by this run, and caching it would take memory from
  // everything else on the machine.
  out->direct_from_ = kDirectFrom;
  return out;
}

std::unique_ptr<OutputFile> OpenOutput(const std::string& path, TempFiles temp_files) {
  return OutputOpener::Open(path, temp_files);
}

std::unique_ptr<OutputFile> OpenOutputReplacedWhole(const std::string& path, TempFiles temp_files) {
  return OutputOpener::Open(path, temp_files, /*whole_only=*/true);
}

OutputFile::~OutputFile() {
  StopFlushing();
  if (fd_ >= 0 && kind_ != Kind::kStandardOutput) ::close(fd_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    if (watched_) UnwatchTemp(temp_.c_str());
  }
}

void OutputFile::FlushBehind() {
  if (!replacing_ || flusher_.started()) return;
  const int fd = fd_;
  // Where no thread starts, Commit brings it all.
  flusher_.Start([this, fd](std::stop_token stop) {
    off_t flushed = 0;
    std::unique_lock<std::mutex> lock(flusher_mutex_);
    while (!flusher_wake_.wait_for(lock, stop, kFlushLook,
                                   [&stop] { return stop.stop_requested(); })) {
      struct stat info;
      if (::fstat(fd, &info) != 0 || info.st_size - flushed < kFlushStep) continue;
      lock.unlock();
      const int result = ::fdatasync(fd);
      const int error = errno;
      lock.lock();
      // The kernel reports a failed write back once to each open file:
      // Commit's own flush would not see it again, so it is kept for
      // Commit, and nothing more is flushed here.
      if (result != 0) {
        flusher_error_ = error;
        return;
      }
      flushed = info.st_size;
    }
  });
}

void OutputFile::StopFlushing() { flusher_.Stop(); }

void OutputFile::Commit() {
  StopFlushing();
  if (kind_ == Kind::kStandardOutput) return;
  const int fd = fd_;
  fd_ = -1;
  if (kind_ == Kind::kDirect || kind_ == Kind::kInPlace) {
    if (::close(fd) != 0) FailSystemCall("write", path_, errno);
    return;
  }
  // When a file is replaced, the new contents reach the disk before the
  // rename, so that a crash leaves the old file or the new one, never an
  // empty one. A new file has nothing to lose and is not waited for.
  if (replacing_) {
    const int error = flusher_error_ != 0 ? flusher_error_ : ::fsync(fd) != 0 ? errno : 0;
    if (error != 0) {
      ::close(fd);
      FailSystemCall("write", path_, error);
    }
  }
  // From the name to the rename, no signal may end the run in between.
  const CleanupSignalBlock block;
  if (kind_ == Kind::kUnnamedTemp) {
    // Closed before it gets a name, so that a write error reported by the
    // close leaves no name behind; a second descriptor holds it for the link.
    const int link_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int dup_error = errno;
    if (::close(fd) != 0) {
      const int error = errno;
      if (link_fd >= 0) ::close(link_fd);
      FailSystemCall("write", path_, error);
    }
    if (link_fd < 0) FailSystemCall("replace", path_, dup_error);
    // A new output is linked straight to its name: it has none until it is
    // whole, and a run killed at any moment leaves nothing behind. A file
    // made there meanwhile is replaced as any old output is, flushed first.
    if (!replacing_) {
      const int error = LinkUnnamedFile(link_fd, target_);
      if (error != EEXIST) {
        ::close(link_fd);
        if (error != 0) FailSystemCall("create", path_, error);
        return;
      }
      if (::fsync(link_fd) != 0) {
        const int flush_error = errno;
        ::close(link_fd);
        FailSystemCall("write", path_, flush_error);
      }
    }
    // An old output is replaced by a rename, from a name of its own that the
    // file has between the link and the rename: some tens of microseconds, in
    // which only SIGKILL can end the run, and leave the new output under it.
    try {
      temp_ = NameUnnamedFile(link_fd, DirectoryOf(target_), path_);
      watched_ = WatchTemp(temp_.c_str());
    } catch (const std::runtime_error&) {
      ::close(link_fd);
      throw;
    }
    ::close(link_fd);
  } else if (::close(fd) != 0) {
    FailSystemCall("write", path_, errno);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) FailSystemCall("replace", path_, errno);
  if (watched_) UnwatchTemp(temp_.c_str());
  watched_ = false;
  temp_.clear();
}

void CheckOutputIsNotInput(const std::string& output, const std::string& input,
                           const struct stat& input_info) {
  std::string clash;
  if (output == "-") {
    struct stat out;
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
        out.st_dev == input_info.st_dev && out.st_ino == input_info.st_ino) {
      clash = "standard output is the input file " + input;
    }
  } else if (NamesSameFile(output, input_info)) {
    clash = input == "-" ? "the output " + output + " is the file on standard input"
                         : "the output " + output + " is the input file " + input;
  }
  if (!clash.empty()) throw std::runtime_error(clash + "; writing it would destroy the input");
}
