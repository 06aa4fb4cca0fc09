#ifndef NATJOIN_TESTS_BINARY_RUN_H_
#define NATJOIN_TESTS_BINARY_RUN_H_

// Running the built natjoin in a scratch directory, for the end-to-end
// tests, and the Item/Store relation file they share.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

/// The worked example: items joined with the stores that hold them on Store.
inline constexpr char kItems[] =
    "JOIN(Item,Store)\n"
    "\n"
    "Item(No int, Colour char(10), Store int)\n"
    "1,'red',7\n"
    "2,'blue',9\n"
    "\n"
    "Store(Store int, Town char(12))\n"
    "7,'north'\n"
    "9,'south'\n";

/// What natjoin writes after its echo of kItems: a line break and the result block.
inline constexpr char kItemsResult[] =
    "\n"
    "result(Colour char(10), No int, Store int, Town char(12))\n"
    "'red',1,7,'north'\n"
    "'blue',2,9,'south'\n";

/// The whole output file for kItems.
inline const std::string kItemsOutput = std::string(kItems) + kItemsResult;

/// The whole content of the file at `path`, or nothing when it cannot be opened.
inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// Replaces the file at `path` with `bytes`; a failed write fails the test.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

/// A fresh directory that every user may enter, removed with its contents,
/// read-only directories included.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "natjoin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp",
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~ScratchDir() {
    // Directories made read-only by a test must be writable to be emptied.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error)) {
      if (entry.is_directory(error) && !entry.is_symlink(error)) {
        ::chmod(entry.path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  /// Replaces the file `name` in the directory with `bytes`.
  void Write(const std::string& name, const std::string& bytes) const {
    WriteFile(*this / name, bytes);
  }
  /// The content of the file `name`, empty when it cannot be opened.
  std::string Read(const std::string& name) const { return ReadFile(*this / name).value_or(""); }

  /// Every entry below the directory with what it holds: a file's mode and
  /// bytes, a link's target, or that it is a directory or other file.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error)) {
      const std::string name = std::filesystem::relative(entry.path(), path_).string();
      struct stat info;
      ::lstat(entry.path().c_str(), &info);
      std::string& what = entries[name];
      if (S_ISLNK(info.st_mode)) {
        what = "link to " + std::filesystem::read_symlink(entry.path()).string();
      } else if (S_ISREG(info.st_mode)) {
        // Long contents by size and hash, so that a failure message stays short.
        const std::string bytes = Read(name);
        what = "file, mode " + std::to_string(info.st_mode & 07777) + ": " +
               (bytes.size() <= 80 ? bytes
                                   : std::to_string(bytes.size()) + " bytes hashing to " +
                                         std::to_string(std::hash<std::string>()(bytes)));
      } else {
        what = S_ISDIR(info.st_mode) ? "directory" : "other";
      }
    }
    return entries;
  }

 private:
  std::string path_;
};

/// The user and group nobody.
inline constexpr uid_t kNobody = 65534;

/// Another user for natjoin to run as, where the tests run as root: its
/// ids, its supplementary groups, and the copy of the binary it runs
/// (NobodysNatjoin's copy), for the checkout may be where only its owner
/// may go.
struct OtherUser {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string binary;
};

/// How long a run of the binary may take before it is killed and the test
/// fails, unless RunOptions says otherwise: far above what any test's run
/// takes, sanitizers included, far below what ctest waits.
inline constexpr std::chrono::seconds kRunTimeout{60};

// The natjoin that the user nobody runs: the build folder may lie where
// nobody may not enter (a checkout in a home directory of mode 0700), so
// the binary is copied, once, into a directory of its own that every user
// may enter, under a temporary directory, removed when the tests end.
class NobodysNatjoin {
 public:
  static const NobodysNatjoin& Get() {
    static const NobodysNatjoin copy;
    return copy;
  }
  ~NobodysNatjoin() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  NobodysNatjoin(const NobodysNatjoin&) = delete;
  NobodysNatjoin& operator=(const NobodysNatjoin&) = delete;

  /// The copy's path; empty when there is none that nobody can run.
  const std::string& path() const { return path_; }
  /// Why there is none; empty when there is.
  const std::string& problem() const { return problem_; }

 private:
  // Tries the temporary directory, then /tmp and /var/tmp: TMPDIR may be
  // closed to other users too.
  NobodysNatjoin() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    for (const std::filesystem::path& parent :
         {error ? std::filesystem::path("/tmp") : temp, std::filesystem::path("/tmp"),
          std::filesystem::path("/var/tmp")}) {
      const std::string problem = CopyInto(parent);
      if (problem.empty()) {
        problem_.clear();
        return;
      }
      if (problem_.find(problem) == std::string::npos) {
        problem_ += (problem_.empty() ? "" : "; ") + problem;
      }
    }
  }

  // Copies the binary into a new directory under `parent` and runs it
  // there as nobody; on success sets dir_ and path_, else removes what it
  // made and says why.
  std::string CopyInto(const std::filesystem::path& parent) {
    std::string dir = (parent / "natjoin-bin-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      return "cannot make a directory in " + parent.string() + ": " + std::strerror(errno);
    }
    const std::string copy = dir + "/natjoin";
    std::error_code error;
    std::filesystem::copy_file(NATJOIN_BINARY, copy, error);
    std::string problem;
    if (error || ::chmod(dir.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) {
      problem = "cannot copy natjoin into " + parent.string() + ": " +
                (error ? error.message() : std::strerror(errno));
    } else {
      problem = RunAsNobody(copy);
    }
    if (!problem.empty()) {
      std::filesystem::remove_all(dir, error);
      return problem;
    }
    dir_ = dir;
    path_ = copy;
    return "";
  }

  // Runs `binary --version` as nobody: every directory above it must let
  // nobody through. Empty when it ran, else why not.
  static std::string RunAsNobody(const std::string& binary) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(125);
      }
      char* const argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--version"),
                            nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "cannot start a process as nobody";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) return "cannot become the user nobody";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      return "the user nobody cannot reach " + binary + " (a directory above it is closed)";
    }
    return "natjoin --version run as nobody failed (wait status " + std::to_string(status) + ")";
  }

  std::string dir_;
  std::string path_;
  std::string problem_;
};

/// Why natjoin cannot be run as the user nobody here, for a test to skip
/// with; empty when it can, or when the tests do not run as root and
/// permission bits apply to natjoin anyway.
inline std::string WhyNotUnprivileged() {
  if (::geteuid() != 0) return "";
  return NobodysNatjoin::Get().problem();
}

struct RunOptions {
  /// When the tests run as root, run natjoin as the user nobody, so that
  /// permission bits apply to it: a copy of the binary that nobody can
  /// reach (see WhyNotUnprivileged).
  bool unprivileged = false;
  /// The run is killed when it has not ended after this long, and the test
  /// fails naming its command.
  std::chrono::seconds timeout = kRunTimeout;
  /// RLIMIT_AS and RLIMIT_FSIZE in bytes; 0 leaves a limit as it is.
  rlim_t address_space = 0;
  rlim_t file_size = 0;
  /// Called with the child's id while it runs, before its output is read.
  std::function<void(pid_t)> while_running;
  /// Standard input: the file `stdin_file` when it is named, else a pipe
  /// that carries `stdin_bytes` when they are given, else /dev/null.
  std::string stdin_file;
  std::optional<std::string> stdin_bytes;
  /// When named, standard output goes to this file, truncated or appended
  /// to, instead of being captured.
  std::string stdout_file;
  bool stdout_append = false;
  /// When named, standard error goes to this file (a terminal, say)
  /// instead of being captured.
  std::string stderr_file;
  /// Variables added to the environment, each as NAME=value.
  std::vector<std::string> environment;
  /// When named, the cgroup.procs file of the cgroup natjoin runs in: the
  /// child writes its id there before it starts natjoin.
  std::string cgroup_procs;
  /// When named, a directory on which the child mounts a tmpfs of
  /// `tmpfs_bytes`, in a mount namespace of its own, before it starts
  /// natjoin; the child exits with kNoTmpfs when it cannot.
  std::string tmpfs_dir;
  size_t tmpfs_bytes = 0;
  /// When set, and the tests run as root, natjoin runs as this user; the
  /// child exits with status 125 when it cannot switch, 127 when the user
  /// cannot start the binary.
  std::optional<OtherUser> user;
};

/// The exit status of a child that could not mount the tmpfs asked for.
inline constexpr int kNoTmpfs = 124;
/// The exit status of a child that could not join the cgroup asked for.
inline constexpr int kNoCgroup = 123;

/// Whether this build runs under AddressSanitizer, whose own memory makes
/// limits on a run's memory meaningless.
inline bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

/// The sanitizer of this build whose own memory makes limits on a run's
/// memory meaningless ("AddressSanitizer" or "ThreadSanitizer": both
/// reserve terabytes of address space and keep shadow memory), or nullptr.
inline const char* MemoryHungrySanitizer() {
  if (BuiltWithAddressSanitizer()) return "AddressSanitizer";
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return "ThreadSanitizer";
#endif
#endif
  return nullptr;
}

inline RunOptions Unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

inline RunOptions AddressSpaceLimit(rlim_t bytes) {
  RunOptions options;
  options.address_space = bytes;
  return options;
}

inline RunOptions FileSizeLimit(rlim_t bytes) {
  RunOptions options;
  options.file_size = bytes;
  return options;
}

inline RunOptions WhileRunning(std::function<void(pid_t)> action) {
  RunOptions options;
  options.while_running = std::move(action);
  return options;
}

struct RunResult {
  int status = -1;  // the exit status; -1 when ended by a signal
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Whether a run of this test program was killed for hanging: its test has
// failed, and each run after it waits only a little, so that a test of many
// runs that all hang fails in about one timeout, not in many.
inline bool& ARunHung() {
  static bool hung = false;
  return hung;
}

/// "natjoin ARG..." as a shell would take it, for messages.
inline std::string CommandText(const std::vector<std::string>& args) {
  std::string text = "natjoin";
  for (const std::string& arg : args) {
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyz"
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_=./,:+") == std::string::npos;
    text += plain ? " " + arg : " '" + arg + "'";
  }
  return text;
}

/// Reads the pipes `out_fd` and `err_fd` side by side into `out` and `err`
/// until both reach their end, and closes them: a child that fills one
/// while the other is read cannot stall.
inline void ReadBothToTheEnd(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

/// Runs the natjoin binary in `directory` with `args`, collecting its
/// standard output and error. File names in `options` are taken from
/// `directory`. Fault-handling signals start with their default action,
/// whatever the test runner inherited. A run still going after
/// `options.timeout` is killed (signal SIGKILL), and the test fails with
/// its command.
inline RunResult RunNatjoin(const std::string& directory, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  const bool as_nobody = options.unprivileged && ::geteuid() == 0;
  if (as_nobody && !NobodysNatjoin::Get().problem().empty()) {
    ADD_FAILURE() << CommandText(args) << ": " << NobodysNatjoin::Get().problem()
                  << " (skip the test when WhyNotUnprivileged says so)";
    return {};
  }
  std::vector<std::string> strings = {options.user ? options.user->binary
                                      : as_nobody  ? NobodysNatjoin::Get().path()
                                                   : NATJOIN_BINARY};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = options.environment;
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  for (char** v = environ; *v != nullptr; ++v) envp.push_back(*v);
  envp.push_back(nullptr);

  // Standard input from a pipe is written by a process of its own, as
  // `cat` would, so that a large input cannot block this one and a reader
  // that stops early ends only that writer.
  int in_pipe[2] = {-1, -1};
  pid_t writer = -1;
  if (options.stdin_file.empty() && options.stdin_bytes) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return {};
    }
    writer = ::fork();
    if (writer == 0) {
      ::close(in_pipe[0]);
      const std::string& bytes = *options.stdin_bytes;
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(in_pipe[1], bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(1);
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(in_pipe[1]);
  }

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (!options.tmpfs_dir.empty()) {
      const std::string size = "size=" + std::to_string(options.tmpfs_bytes);
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", options.tmpfs_dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        ::_exit(kNoTmpfs);
      }
    }
    if (!options.cgroup_procs.empty()) {
      const int procs = ::open(options.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      const std::string id = std::to_string(::getpid());
      if (procs < 0 || ::write(procs, id.data(), id.size()) != static_cast<ssize_t>(id.size())) {
        ::_exit(kNoCgroup);
      }
      ::close(procs);
    }
    int in = in_pipe[0];
    if (!options.stdin_file.empty()) {
      in = ::open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    } else if (in < 0) {
      in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    if (!options.stdout_file.empty()) {
      const int flags =
          O_WRONLY | O_CREAT | O_CLOEXEC | (options.stdout_append ? O_APPEND : O_TRUNC);
      const int out = ::open(options.stdout_file.c_str(), flags, 0666);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    }
    if (!options.stderr_file.empty()) {
      const int err = ::open(options.stderr_file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    }
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.address_space != 0) {
      const rlimit limit{options.address_space, options.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (options.file_size != 0) {
      const rlimit limit{options.file_size, options.file_size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (as_nobody) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(125);
      }
    }
    if (options.user && ::geteuid() == 0) {
      const OtherUser& user = *options.user;
      if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
          ::setuid(user.uid) != 0) {
        ::_exit(125);
      }
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);

  // The watchdog kills a run that has not ended in time. The child is
  // reaped only once the watchdog knows it ended, so its id cannot have
  // gone to another process when it is killed.
  const std::chrono::seconds timeout =
      ARunHung() ? std::min(options.timeout, std::chrono::seconds(2)) : options.timeout;
  std::mutex watch;
  std::condition_variable ended_or_late;
  bool ended = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(watch);
    if (!ended_or_late.wait_for(lock, timeout, [&] { return ended; })) {
      killed = true;
      ::kill(pid, SIGKILL);
      if (writer > 0) ::kill(writer, SIGKILL);
    }
  });
  if (options.while_running) options.while_running(pid);

  RunResult result;
  ReadBothToTheEnd(out_pipe[0], err_pipe[0], result.out, result.err);
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(watch);
    ended = true;
  }
  ended_or_late.notify_all();
  watchdog.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (writer > 0) ::waitpid(writer, nullptr, 0);
  if (killed) {
    ARunHung() = true;
    ADD_FAILURE() << CommandText(args) << " (in " << directory << ") had not ended after "
                  << timeout.count() << " s and was killed; "
                  << (result.err.empty() ? "it wrote nothing on standard error"
                                         : "its standard error:\n" + result.err);
  }
  return result;
}

/// A named pipe at `path`, made here, that a process of its own fills with
/// `bytes` once a reader opens it, as a command feeding natjoin through a
/// FIFO would. A reader that stops early ends only that process; it is
/// ended and reaped with this object, read or not.
class NamedPipeFeeder {
 public:
  NamedPipeFeeder(const std::string& path, const std::string& bytes) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      for (size_t done = 0; fd >= 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(1);
        done += static_cast<size_t>(n);
      }
      ::_exit(fd >= 0 ? 0 : 1);
    }
  }
  ~NamedPipeFeeder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  NamedPipeFeeder(const NamedPipeFeeder&) = delete;
  NamedPipeFeeder& operator=(const NamedPipeFeeder&) = delete;

 private:
  pid_t pid_ = -1;
};

/// What the process `pid` writes into the named pipe at `path` until it
/// ends, for a RunOptions::while_running. The pipe is opened without
/// waiting for a writer, so a run that fails before it opens the pipe, or
/// never writes, ends the reading when it ends; after `timeout` the
/// reading stops with what it has.
inline std::string ReadPipeWhileRunning(const std::string& path, pid_t pid,
                                        std::chrono::seconds timeout = kRunTimeout) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return bytes;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads what the pipe holds now; false once no writer is left.
  auto drain = [&] {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n < 0;  // EAGAIN: a writer is there; 0: none is
      }
    }
  };
  while (std::chrono::steady_clock::now() < deadline) {
    const bool writer_there = drain();
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      drain();  // what it wrote before it ended
      break;
    }
    // Without a writer the pipe reports its end at once: wait a little.
    pollfd ready = {fd, POLLIN, 0};
    if (writer_there) {
      ::poll(&ready, 1, 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(fd);
  return bytes;
}

/// A test that runs the built natjoin in a fresh scratch directory.
class BinaryTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) { dir_.Write(name, text); }
  std::string Read(const std::string& name) { return dir_.Read(name); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }

  /// The names in the scratch directory, hidden ones included.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  /// Runs natjoin with `args` in the scratch directory. Standard output and
  /// standard error are captured; `redirect` overrides one of standard input
  /// ("<file") and standard output (">file", or ">>file" to append) as the
  /// shell would. Standard input is /dev/null, or a pipe that carries the
  /// file `pipe_from` when that is given.
  RunResult Natjoin(const std::vector<std::string>& args, const std::string& redirect = "",
                    const std::string& pipe_from = "") {
    RunOptions options;
    if (!pipe_from.empty()) options.stdin_bytes = Read(pipe_from);
    if (redirect.rfind("<", 0) == 0) {
      options.stdin_file = redirect.substr(1);
    } else if (redirect.rfind(">>", 0) == 0) {
      options.stdout_file = redirect.substr(2);
      options.stdout_append = true;
    } else if (redirect.rfind(">", 0) == 0) {
      options.stdout_file = redirect.substr(1);
    }
    return RunNatjoin(dir_.path(), args, options);
  }

  ScratchDir dir_;
};

/// The lines of standard error `err` that are messages: those that begin
/// "natjoin: ", leaving out the lines that show a line of the input under
/// one (with a caret under its column).
inline size_t MessageLines(const std::string& err) {
  size_t count = 0;
  for (size_t at = 0; at < err.size();) {
    count += err.compare(at, 9, "natjoin: ") == 0 ? 1 : 0;
    const size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

#endif  // NATJOIN_TESTS_BINARY_RUN_H_
