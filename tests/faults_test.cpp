// End-to-end runs of natjoin on faulty files, paths and resources: each run
// must end with the exact output or with one clear message and status 1,
// and must leave every file that was there before unchanged, with no
// temporary file behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/input/header_line.h"
#include "tests/binary_run.h"
#include "tests/deadline.h"
#include "tests/whole_run_check.h"

namespace {

namespace fs = std::filesystem;

// Expects a failed run: status 1 and one line of message holding `message`.
void ExpectFailure(const RunResult& run, const std::string& message, const std::string& label) {
  EXPECT_EQ(run.status, 1) << label << "\n" << run.err;
  EXPECT_EQ(run.err.rfind("natjoin: ", 0), 0u) << label << ": " << run.err;
  EXPECT_EQ(MessageLines(run.err), 1u) << label << ": " << run.err;
  EXPECT_EQ(run.err.back(), '\n') << label << ": " << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos)
      << label << ": expected \"" << message << "\" in: " << run.err;
  EXPECT_EQ(run.out, "") << label;
}

// Whether `dir` holds a file whose name begins as a temporary output's.
bool HoldsNamedTemp(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".natjoin-", 0) == 0) return true;
  }
  return false;
}

// Files that every fault case starts from.
void WriteCommonFiles(const ScratchDir& dir) {
  dir.Write("in.rel", kItems);
  dir.Write("out", "the previous output\n");
  dir.Write("empty.rel", "");
  dir.Write("cut.rel", "JOIN(A,B)\n\nA(x int)\n1\n\nB(x in");
  fs::create_directory(dir / "sub");
  fs::create_symlink("in.rel", dir / "link");
  fs::create_hard_link(dir / "in.rel", dir / "hard");
}

TEST(FileFaults, RejectedWithMessageAndNothingChanged) {
  const std::string same = "is the input file";
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"input missing",
       {"missing.rel", "out"},
       "cannot open missing.rel: No such file or directory"},
      {"input is a directory", {"sub", "out"}, "cannot read sub: it is a directory"},
      {"input of zero bytes", {"empty.rel", "out"}, "empty.rel: the file is empty"},
      {"input ends inside a header", {"cut.rel", "out"}, "cut.rel:6:7: the header of relation B"},
      {"output directory missing",
       {"in.rel", "nodir/out"},
       "cannot create nodir/out: No such file or directory"},
      {"output directory is a file",
       {"in.rel", "in.rel/out"},
       "cannot create in.rel/out: Not a directory"},
      {"output is a directory", {"in.rel", "sub"}, "cannot write sub: it is a directory"},
      {"output is the input", {"in.rel", "in.rel"}, same},
      {"output is the input as ./", {"in.rel", "./in.rel"}, same},
      {"output is the input through ..", {"in.rel", "sub/../in.rel"}, same},
      {"output is the input by absolute path", {"in.rel", ""}, same},
      {"output is a symbolic link to the input", {"in.rel", "link"}, same},
      {"output is a hard link to the input", {"in.rel", "hard"}, same},
      {"input is a symbolic link to the output", {"link", "in.rel"}, same},
      {"output on a full device",
       {"in.rel", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    WriteCommonFiles(dir);
    std::vector<std::string> args = c.args;
    if (args[1].empty()) args[1] = dir / "in.rel";
    const auto before = dir.Snapshot();
    const RunResult run = RunNatjoin(dir.path(), args);
    ExpectFailure(run, c.message, c.label);
    EXPECT_EQ(dir.Snapshot(), before) << c.label;
  }
}

TEST(FileFaults, PermissionBitsAreObeyed) {
  // Permission bits do not stop root, so as root natjoin runs as nobody in
  // a directory that nobody may write to.
  if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  const ScratchDir dir;
  fs::create_directory(dir / "w");
  if (::geteuid() == 0 && ::chown((dir / "w").c_str(), kNobody, kNobody) != 0) {
    GTEST_SKIP() << "cannot hand a directory to the user nobody: " << std::strerror(errno);
  }
  dir.Write("w/in.rel", kItems);
  const RunResult control = RunNatjoin(dir / "w", {"in.rel", "out"}, Unprivileged());
  ASSERT_EQ(control.status, 0) << control.err;
  ASSERT_EQ(dir.Read("w/out"), std::string(kItems) + kItemsResult);

  const struct {
    const char* label;
    std::string file;  // made read-only or unreadable
    mode_t mode;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"input unreadable",
       "in.rel",
       0,
       {"in.rel", "fresh"},
       "cannot open in.rel: Permission denied"},
      {"output directory not writable",
       "ro",
       0555,
       {"in.rel", "ro/out"},
       "cannot create ro/out: Permission denied"},
      {"output file read-only",
       "out",
       0444,
       {"in.rel", "out"},
       "cannot write out: Permission denied"},
  };
  for (const auto& c : cases) {
    fs::create_directory(dir / "w/ro");
    ASSERT_EQ(::chmod((dir / "w/" + c.file).c_str(), c.mode), 0) << c.label;
    const auto before = dir.Snapshot();
    const RunResult run = RunNatjoin(dir / "w", c.args, Unprivileged());
    ExpectFailure(run, c.message, c.label);
    EXPECT_EQ(dir.Snapshot(), before) << c.label;
    ASSERT_EQ(::chmod((dir / "w/" + c.file).c_str(), c.file == "ro" ? 0755 : 0644), 0);
  }
}

TEST(FileFaults, AnOutputWhereNoFileMayBeMadeIsRewrittenInPlace) {
  // The directory refuses a temporary file, but the old output may be
  // written: it is truncated and rewritten, and stays the same file.
  if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  const ScratchDir dir;
  fs::create_directory(dir / "ro");
  dir.Write("in.rel", kItems);
  dir.Write("ro/out", "the previous output, longer than nothing\n");
  ASSERT_EQ(::chmod((dir / "ro/out").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  struct stat before;
  ASSERT_EQ(::stat((dir / "ro/out").c_str(), &before), 0);
  const RunResult run = RunNatjoin(dir.path(), {"in.rel", "ro/out"}, Unprivileged());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.Read("ro/out"), kItemsOutput);
  struct stat after;
  ASSERT_EQ(::stat((dir / "ro/out").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(dir.Snapshot().size(), 3u);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0755), 0);
}

TEST(ReplacedOutputs, KeepTheirLinksAndPermissions) {
  const struct {
    const char* label;
    std::string output;  // the argument
    std::string file;    // the file it ends at
    mode_t mode;         // of the old file
  } cases[] = {
      {"through a symbolic link", "link.out", "sub/target.out", 0644},
      {"through a link to a link", "link2.out", "sub/target.out", 0644},
      {"mode 0600", "out", "out", 0600},
      {"mode 0755", "out", "out", 0755},
      {"mode 0640 through a link", "link.out", "sub/target.out", 0640},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kItems);
    fs::create_directory(dir / "sub");
    dir.Write(c.file, "the previous output\n");
    ASSERT_EQ(::chmod((dir / c.file).c_str(), c.mode), 0) << c.label;
    fs::create_symlink("sub/target.out", dir / "link.out");
    fs::create_symlink("link.out", dir / "link2.out");
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", c.output});
    EXPECT_EQ(run.status, 0) << c.label << "\n" << run.err;
    EXPECT_EQ(dir.Read(c.file), kItemsOutput) << c.label;
    struct stat info;
    ASSERT_EQ(::lstat((dir / c.file).c_str(), &info), 0) << c.label;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.label;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.label;
    EXPECT_EQ(fs::read_symlink(dir / "link.out"), "sub/target.out") << c.label;
    EXPECT_EQ(fs::read_symlink(dir / "link2.out"), "link.out") << c.label;
  }
}

// Users the tests below run natjoin as or give files to, known to the
// system or not: the runner, the owner of a file it replaces, and a group
// both may share it in.
constexpr uid_t kRunner = 1001;
constexpr uid_t kOwner = 1002;
constexpr gid_t kSharedGroup = 3000;

// Options to run natjoin as kRunner, in its own group and `groups`, from
// the copy `binary`.
RunOptions AsRunner(const std::string& binary, std::vector<gid_t> groups) {
  RunOptions options;
  options.user = OtherUser{kRunner, kRunner, std::move(groups), binary};
  return options;
}

// Whether `run` ended before natjoin started, because the user it was to
// run as could not be switched to or could not start it.
bool NotStartedAsAnotherUser(const RunResult& run) {
  return run.status == 125 || run.status == 126 || run.status == 127;
}

TEST(ReplacedOutputs, AnotherUsersFileKeepsItsGroupWhereTheRunnerIsInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users and run as one";
  if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  const std::string& binary = NobodysNatjoin::Get().path();
  // A file of kOwner shared with kSharedGroup. Replaced, it becomes the
  // runner's, as with sed -i, but keeps its group where the runner may set
  // it; root keeps both.
  const struct {
    const char* label;
    bool as_root;
    std::vector<gid_t> groups;  // of the runner
    mode_t mode;                // writable by the runner
    uid_t owner_after;
    gid_t group_after;
  } cases[] = {
      {"a member of the file's group", false, {kSharedGroup}, 0660, kRunner, kSharedGroup},
      {"not a member", false, {}, 0666, kRunner, kRunner},
      {"root", true, {}, 0640, kOwner, kSharedGroup},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kItems);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
    dir.Write("shared/out", "the previous output\n");
    ASSERT_EQ(::chown((dir / "shared/out").c_str(), kOwner, kSharedGroup), 0);
    ASSERT_EQ(::chmod((dir / "shared/out").c_str(), c.mode), 0);
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", "shared/out"},
                                     c.as_root ? RunOptions{} : AsRunner(binary, c.groups));
    if (NotStartedAsAnotherUser(run)) GTEST_SKIP() << "cannot run natjoin as user " << kRunner;
    EXPECT_EQ(run.status, 0) << c.label << "\n" << run.err;
    EXPECT_EQ(dir.Read("shared/out"), kItemsOutput) << c.label;
    struct stat info;
    ASSERT_EQ(::stat((dir / "shared/out").c_str(), &info), 0) << c.label;
    EXPECT_EQ(info.st_uid, c.owner_after) << c.label;
    EXPECT_EQ(info.st_gid, c.group_after) << c.label;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.label;
    EXPECT_EQ(dir.Snapshot().size(), 3u) << c.label << ": a temporary file was left behind";
  }
}

// In a directory with the sticky bit, such as /tmp, another user's file
// that the runner may write cannot be renamed over: it is rewritten in
// place, as where no file may be made beside it, instead of failing after
// the work is done.
TEST(ReplacedOutputs, AnotherUsersFileInAStickyDirectoryIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users and run as one";
  if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  const std::string& binary = NobodysNatjoin::Get().path();
  // Root, with CAP_FOWNER, may rename over any file there.
  const struct {
    const char* label;
    bool as_root;
    uid_t owner;
    bool in_place;
    uid_t owner_after;
  } cases[] = {
      {"another user's file", false, kOwner, true, kOwner},
      {"the runner's own file", false, kRunner, false, kRunner},
      {"root, another user's file", true, kOwner, false, kOwner},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kItems);
    // The directory is neither the runner's nor root's.
    fs::create_directory(dir / "tmp");
    ASSERT_EQ(::chown((dir / "tmp").c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod((dir / "tmp").c_str(), 01777), 0);
    dir.Write("tmp/out", "the previous output\n");
    ASSERT_EQ(::chown((dir / "tmp/out").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod((dir / "tmp/out").c_str(), 0666), 0);
    struct stat before;
    ASSERT_EQ(::stat((dir / "tmp/out").c_str(), &before), 0);
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", "tmp/out"},
                                     c.as_root ? RunOptions{} : AsRunner(binary, {}));
    if (NotStartedAsAnotherUser(run)) GTEST_SKIP() << "cannot run natjoin as user " << kRunner;
    EXPECT_EQ(run.status, 0) << c.label << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.label;
    EXPECT_EQ(dir.Read("tmp/out"), kItemsOutput) << c.label;
    struct stat after;
    ASSERT_EQ(::stat((dir / "tmp/out").c_str(), &after), 0) << c.label;
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place) << c.label;
    EXPECT_EQ(after.st_uid, c.owner_after) << c.label;
    EXPECT_EQ(dir.Snapshot().size(), 3u) << c.label << ": a temporary file was left behind";
  }
}

TEST(Resources, AFailedFlushKeepsThePreviousOutput) {
  // With fsync failing, an old output must stay; a new one is not flushed
  // before it appears, so it is written as ever.
  const struct {
    const char* label;
    bool old_output;
  } cases[] = {
      {"replacing an output", true},
      {"a new output", false},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", kItems);
    if (c.old_output) dir.Write("out", "the previous output\n");
    const auto before = dir.Snapshot();
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + NATJOIN_FAILING_FSYNC,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", "out"}, options);
    if (c.old_output) {
      ExpectFailure(run, "cannot write out: Input/output error", c.label);
      EXPECT_EQ(dir.Snapshot(), before) << c.label;
    } else {
      EXPECT_EQ(run.status, 0) << c.label << "\n" << run.err;
      EXPECT_EQ(dir.Read("out"), kItemsOutput) << c.label;
      EXPECT_EQ(dir.Snapshot().size(), 2u) << c.label;
    }
  }
}

// A replacing output is flushed behind its writes while the run goes on.
// A write lost there is reported once, to that flush, and never again to
// the flush before the rename: the run must still fail and keep the old
// output.
TEST(Resources, AWriteLostBehindTheOutputKeepsThePreviousOutput) {
  const ScratchDir dir;
  // Enough rows that the output passes the flushing step well before the
  // run ends.
  std::string input = "JOIN(A,B)\n\nA(K int, V int)\n";
  for (int i = 0; i < 1500000; ++i)
    input += std::to_string(i % 1000) + "," + std::to_string(i) + "\n";
  input += "\nB(K int, W int)\n1,2\n";
  dir.Write("in.rel", input);
  dir.Write("out", "the previous output\n");
  const auto before = dir.Snapshot();
  RunOptions options;
  options.environment = {std::string("LD_PRELOAD=") + NATJOIN_FAILING_FSYNC,
                         "NATJOIN_TEST_FAIL_ONCE=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult run = RunNatjoin(dir.path(), {"--threads=2", "in.rel", "out"}, options);
  ExpectFailure(run, "cannot write out: Input/output error", "lost behind");
  EXPECT_EQ(dir.Snapshot(), before);
}

TEST(SpecialOutputs, WrittenDirectly) {
  const ScratchDir dir;
  dir.Write("in.rel", kItems);
  const std::string expected = std::string(kItems) + kItemsResult;

  // /dev/stdout, here a pipe.
  const RunResult piped = RunNatjoin(dir.path(), {"in.rel", "/dev/stdout"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, expected);

  // A named pipe, read while natjoin writes it; a run that ends without
  // opening it ends the reading too.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string from_fifo;
  const RunResult fifo = RunNatjoin(dir.path(), {"in.rel", "fifo"}, WhileRunning([&](pid_t pid) {
                                      from_fifo = ReadPipeWhileRunning(dir / "fifo", pid);
                                    }));
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(from_fifo, expected);
  // Nothing but the input and the pipe: no temporary file was made.
  EXPECT_EQ(dir.Snapshot().size(), 2u);
}

// A fresh directory under /dev/shm, a tmpfs under /dev, removed with its
// contents; its path is empty where there is none to be made.
class SharedMemoryDir {
 public:
  SharedMemoryDir() {
    std::string pattern = "/dev/shm/natjoin-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SharedMemoryDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  SharedMemoryDir(const SharedMemoryDir&) = delete;
  SharedMemoryDir& operator=(const SharedMemoryDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A regular file is written through a temporary file beside it wherever it
// lies, under /dev and /proc too: a run that fails leaves an old output as
// it was and makes no new one, and one that succeeds replaces it.
TEST(SpecialOutputs, RegularFilesUnderDevAndProcAreReplacedWhole) {
  // Relations that do not fit the budget, to be joined by parts in a
  // temporary directory that is not there: the run fails after the output
  // is opened.
  std::string input = "JOIN(A,B)\n\nA(K int, V int)\n";
  for (int i = 0; i < 20'000; ++i) input += std::to_string(i) + "," + std::to_string(i) + "\n";
  input += "\nB(K int, W int)\n";
  for (int i = 0; i < 20'000; ++i) input += std::to_string(i) + "," + std::to_string(i) + "\n";
  const ScratchDir dir;
  dir.Write("in.rel", input);
  dir.Write("small.rel", kItems);
  const SharedMemoryDir shm;
  struct Place {
    std::string label;
    std::string named;  // the directory as natjoin is given it
    std::string real;   // the same directory, for the checks
  };
  // natjoin runs in the scratch directory, which /proc/self/cwd is to it.
  std::vector<Place> places = {{"/proc/self/cwd", "/proc/self/cwd", dir.path()}};
  if (!shm.path().empty()) places.push_back({"/dev/shm", shm.path(), shm.path()});
  for (const Place& place : places) {
    for (const bool old_output : {true, false}) {
      const std::string label = place.label + (old_output ? ", old output" : ", new output");
      const std::string output = place.named + "/out";
      const fs::path file = place.real + "/out";
      if (old_output) WriteFile(file, "the previous output\n");
      RunOptions options;
      options.environment = {"TMPDIR=/nonexistent"};
      const RunResult failed =
          RunNatjoin(dir.path(), {"--memory-limit=64K", "in.rel", output}, options);
      ExpectFailure(failed, "cannot create a temporary file in /nonexistent", label);
      EXPECT_EQ(ReadFile(file),
                old_output ? std::optional<std::string>("the previous output\n") : std::nullopt)
          << label;
      EXPECT_FALSE(HoldsNamedTemp(place.real)) << label;

      const RunResult run = RunNatjoin(dir.path(), {"small.rel", output});
      EXPECT_EQ(run.status, 0) << label << "\n" << run.err;
      EXPECT_EQ(ReadFile(file), kItemsOutput) << label;
      EXPECT_FALSE(HoldsNamedTemp(place.real)) << label;
      fs::remove(file);
    }
  }
  if (shm.path().empty()) GTEST_SKIP() << "no directory can be made in /dev/shm here";
}

// Reads the named pipe `fifo` that the natjoin run `pid` writes its output
// to, and calls `meanwhile` once the first bytes are there: natjoin read the
// input before it opened the pipe, and cannot end before the rest is read.
// Returns the bytes read; gives up after 30 seconds, or when the run ends
// without writing.
std::string ReadPipeWritten(const std::string& fifo, pid_t pid,
                            const std::function<void()>& meanwhile) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << fifo << ": " << std::strerror(errno);
    return "";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN) != 0) break;
    siginfo_t ended{};
    const bool gone =
        ::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
    if (gone || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "natjoin wrote nothing to " << fifo;
      ::close(fd);
      return "";
    }
  }
  meanwhile();
  ::fcntl(fd, F_SETFL, 0);
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

// The input changes while the output is written to a named pipe, through
// which the test holds the run back until the change is made. A mapped
// input may be written to or cut short under the run: either fails it with
// the message that says so, never with an output of no version of the file.
TEST(InputChanges, AChangeWhileTheOutputIsWrittenFailsTheRunAndSaysWhat) {
  // Megabytes of echo, far more than a pipe holds. The second line is not
  // read by the join: a byte changed there is found only by the check at
  // the end of the run.
  std::string input = "JOIN(A,B)\nan ignored line\nA(K int, V int)\n";
  for (int i = 0; i < 200'000; ++i)
    input += std::to_string(i % 1000) + "," + std::to_string(i) + "\n";
  input += "\nB(K int)\n1\n";
  const struct {
    const char* label;
    bool cut;  // else one byte is rewritten in place
    std::string message;
  } changes[] = {
      {"a byte rewritten", false, "cannot read in.rel: the file changed while it was being read"},
      {"cut short", true, "cannot read in.rel: the file was cut short while it was being read"},
  };
  for (const auto& change : changes) {
    for (const std::string threads : {"--threads=1", "--threads=2"}) {
      const std::string label = std::string(change.label) + ", " + threads;
      const ScratchDir dir;
      dir.Write("in.rel", input);
      // Written long ago, so that the change is seen in the modification
      // time however coarse its clock.
      const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in.rel").c_str(), long_ago, 0), 0);
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
      const RunResult run =
          RunNatjoin(dir.path(), {threads, "in.rel", "fifo"}, WhileRunning([&](pid_t pid) {
                       ReadPipeWritten(dir / "fifo", pid, [&] {
                         const int fd = ::open((dir / "in.rel").c_str(), O_WRONLY | O_CLOEXEC);
                         ASSERT_GE(fd, 0);
                         if (change.cut) {
                           ASSERT_EQ(::ftruncate(fd, 4096), 0);
                         } else {
                           ASSERT_EQ(::pwrite(fd, "A", 1, 10), 1);
                         }
                         ::close(fd);
                       });
                     }));
      ExpectFailure(run, change.message, label);
      EXPECT_FALSE(HoldsNamedTemp(dir.path())) << label;
    }
  }
}

TEST(InputBytes, PassThroughUnchanged) {
  using namespace std::string_literals;
  const std::string big(10 << 20, 'x');
  const struct {
    const char* label;
    std::string input;
    std::string result;  // what follows the echo
  } cases[] = {
      {"NUL bytes in names, values and the ignored line",
       "JOIN(A,B)\n\0\nA(K int, V\0 char(2))\n1,a\0b\n\nB(K int)\n1\n"s,
       "\nresult(K int, V\0 char(2))\n1,'a\0b'\n"s},
      {"invalid UTF-8, and bytes above 0x7F sort after letters",
       "JOIN(A,B)\n\nA(\xe9 char(1), z int)\n\xff\xfe,\xc3\x28\n\nB(z int)\n\xc3\x28\n",
       "\nresult(z int, \xe9 char(1))\n\xc3\x28,'\xff\xfe'\n"},
      {"CRLF line breaks",
       "JOIN(A,B)\r\n\r\nA(K int, V char(2))\r\n1,'x'\r\n2,'y'\r\n\r\nB(K int)\r\n2\r\n",
       "\nresult(K int, V char(2))\n2,'y'\n"},
      {"a 10 MB line", "JOIN(A,B)\n\nA(K int, V char(9))\n1,'" + big + "'\n\nB(K int)\n1\n",
       "\nresult(K int, V char(9))\n1,'" + big + "'\n"},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.Write("in.rel", c.input);
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", "out"});
    EXPECT_EQ(run.status, 0) << c.label << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.label;
    EXPECT_EQ(DescribeDifference(dir.Read("out"), c.input + c.result), "") << c.label;
    EXPECT_EQ(dir.Snapshot().size(), 2u) << c.label;
  }
}

// Relations R1 and R2 of one row and Orders of four million, all keyed on
// K: on one thread, the mapped input and the rows read take about 40 MB,
// indexing Orders past 200 MB.
std::string BigOrders() {
  std::string text = "JOIN(R1,R2,Orders)\n\nR1(K int)\n1\n\nR2(K int)\n1\n\nOrders(K int)\n";
  for (int i = 0; i < 4'000'000; ++i) text += "1\n";
  return text;
}

TEST(Resources, OutOfMemoryNamesTheStepAndLeavesNoOutput) {
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << " reserves terabytes of address space, so natjoin built "
                 << "with it cannot start under an address-space limit";
  }
  const ScratchDir dir;
  dir.Write("in.rel", BigOrders());
  dir.Write("out", "the previous output\n");
  // The thread count is always given: each thread's stack and the arenas
  // its allocations open take address space too, so where a run with more
  // threads runs out of it depends on how many there are and how they are
  // timed. On one thread the step is known; on four, it is one of the two.
  const std::string reading = "natjoin: out of memory while reading in.rel\n";
  const std::string joining = "natjoin: out of memory while joining relation 3 (Orders)\n";
  const struct {
    const char* threads;
    rlim_t megabytes;
    std::vector<std::string> messages;  // any of them
  } cases[] = {
      {"--threads=1", 16, {reading}},
      {"--threads=1", 100, {joining}},
      {"--threads=4", 100, {reading, joining}},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.threads) + ", " + std::to_string(c.megabytes) + " MB";
    const auto before = dir.Snapshot();
    const RunResult run =
        RunNatjoin(dir.path(), {c.threads, "in.rel", "out"}, AddressSpaceLimit(c.megabytes << 20));
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), run.err), c.messages.end())
        << label << ": " << run.err;
    EXPECT_EQ(dir.Snapshot(), before) << label;
  }
}

// An input longer than the 40 bits a value's place in it is kept in is
// refused before it is read, named, as a file or as standard input. The
// file is sparse; the address-space limit keeps a run that would map it
// whole from doing so.
TEST(Resources, AnInputPastOneTebibyteIsRefused) {
  if (BuiltWithAddressSanitizer()) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so natjoin built "
                    "with it cannot start under an address-space limit";
  }
  const ScratchDir dir;
  const std::string big = dir / "big.rel";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const bool sized = ::ftruncate(fd, (off_t{1} << 40) + 1) == 0;
  const int error = errno;
  ::close(fd);
  if (!sized) GTEST_SKIP() << "no sparse file of 1 TiB here: " << std::strerror(error);
  const std::string past = " holds more than 1099511627776 bytes (1 TiB), the most natjoin reads\n";
  RunOptions from_stdin = AddressSpaceLimit(rlim_t{2} << 30);
  from_stdin.stdin_file = "big.rel";
  const struct {
    const char* label;
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  } cases[] = {
      {"a file",
       {"big.rel", "out"},
       AddressSpaceLimit(rlim_t{2} << 30),
       "natjoin: cannot read big.rel: it" + past},
      {"standard input",
       {"-", "out"},
       from_stdin,
       "natjoin: cannot read standard input: it" + past},
  };
  for (const auto& c : cases) {
    const RunResult run = RunNatjoin(dir.path(), c.args, c.options);
    EXPECT_EQ(run.status, 1) << c.label;
    EXPECT_EQ(run.err, c.err) << c.label;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.label;
  }
}

TEST(Resources, FileSizeLimitKeepsThePreviousOutput) {
  // A write past RLIMIT_FSIZE fails as a write on a full disk does.
  const ScratchDir dir;
  std::string input = "JOIN(A,B)\n\nA(V char(100))\n";
  for (int i = 0; i < 2000; ++i) input += std::string(100, 'v') + "\n";
  input += "\nB(W int)\n1\n";
  dir.Write("in.rel", input);
  dir.Write("out", "the previous output\n");
  const auto before = dir.Snapshot();
  const RunResult run = RunNatjoin(dir.path(), {"in.rel", "out"}, FileSizeLimit(300'000));
  ExpectFailure(run, "cannot write out: File too large", "file size limit");
  EXPECT_EQ(dir.Snapshot(), before);
}

// A large echo's head is copied through a mapping of the output, the rest
// written after it: a write that fails past the head, midway through the
// output, fails the run as any other and keeps the old output.
TEST(Resources, AFailedWritePastAMappedEchoKeepsThePreviousOutput) {
  const ScratchDir dir;
  std::string input = "JOIN(A,B)\n\nA(V char(100))\n";
  while (input.size() < (size_t{66} << 20)) input += std::string(100, 'v') + "\n";
  input += "\nB(W int)\n1\n";
  dir.Write("in.rel", input);
  dir.Write("out", "the previous output\n");
  const auto before = dir.Snapshot();
  // Room for the head, a whole number of MiB, and not for what follows.
  const RunResult run = RunNatjoin(dir.path(), {"--threads=4", "in.rel", "out"},
                                   FileSizeLimit((input.size() >> 20 << 20) + 4096));
  ExpectFailure(run, "cannot write out: File too large", "past the mapped head");
  EXPECT_EQ(dir.Snapshot(), before);
}

// Bytes that the process `pid` has handed to write calls so far, or 0
// when that cannot be told.
uint64_t BytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

TEST(Resources, ARunEndedByASignalLeavesNothingBehind) {
  // A Cartesian product of two relations of 20,000 rows: some gigabytes of
  // output, far more than is written before the signal arrives.
  std::string input = "JOIN(A,B)\n\nA(X int)\n";
  for (int i = 0; i < 20'000; ++i) input += std::to_string(i) + "\n";
  input += "\nB(Y int)\n";
  for (int i = 0; i < 20'000; ++i) input += std::to_string(i) + "\n";

  // SIGKILL cannot be caught: only a temporary file that never had a name
  // leaves nothing behind it.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    const ScratchDir dir;
    dir.Write("in.rel", input);
    dir.Write("out", "the previous output\n");
    const auto before = dir.Snapshot();
    bool writing = false;
    bool named_temp = false;
    const RunResult run = RunNatjoin(
        dir.path(), {"in.rel", "out"}, WhileRunning([&](pid_t pid) {
          // Wait until some megabytes of output are written, then end the run.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!writing && std::chrono::steady_clock::now() < deadline) {
            writing = BytesWritten(pid) > input.size() + (8 << 20);
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          named_temp = HoldsNamedTemp(dir.path());
          ::kill(pid, writing ? signal_number : SIGKILL);
        }));
    ASSERT_TRUE(writing) << "the run wrote no output; signal " << signal_number;
    EXPECT_FALSE(named_temp) << "the output had a name while it was written";
    EXPECT_EQ(run.signal, signal_number) << run.err;
    EXPECT_EQ(dir.Snapshot(), before) << "signal " << signal_number;
  }
}

// Every seed and every input that once failed a fuzz target, replayed
// through the same in-memory run.
TEST(FuzzRegressions, WholeRunCorpus) {
  const fs::path corpus = fs::path(NATJOIN_SOURCE_DIR) / "tests/fuzz_corpus/natjoin";
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const Deadline deadline("the whole run of " + entry.path().filename().string());
    const WholeRunOutcome outcome = CheckWholeRun(bytes.str());
    EXPECT_EQ(outcome.problem, "") << entry.path();
  }
}

TEST(FuzzRegressions, HeaderWhoseFirstColumnNameStartsWithParenthesis) {
  // Found by the syntax fuzz target (tests/fuzz_corpus/syntax/
  // crash-header-paren-first-name): the ')' after '(' was taken for an
  // empty column list although a column name follows.
  const Header header = ParseHeaderLine("T (), B float)tai");
  EXPECT_EQ(header.name, "T ");
  ASSERT_EQ(header.columns.size(), 1u);
  EXPECT_EQ(header.columns[0].nev, "),");
  EXPECT_EQ(header.columns[0].id, ' ');
  EXPECT_EQ(header.columns[0].meret, "");
}

}  // namespace

namespace {

// The refusal names the output as it was given, however it is spelled.
TEST(FileFaults, OutputNamingTheInputIsRefusedByTheNameGiven) {
  const ScratchDir dir;
  const std::string input = kItems;
  dir.Write("in.rel", input);
  fs::create_directory(dir / "sub");
  fs::create_symlink("in.rel", dir / "link.rel");
  const std::string up = "../" + fs::path(dir.path()).filename().string() + "/in.rel";
  for (const std::string& output : {std::string("in.rel"), std::string("./in.rel"),
                                    std::string("sub/../in.rel"), up, std::string("link.rel")}) {
    SCOPED_TRACE(output);
    const auto before = dir.Snapshot();
    const RunResult run = RunNatjoin(dir.path(), {"in.rel", output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "natjoin: the output " + output +
                           " is the input file in.rel; writing it would destroy the input\n");
    EXPECT_EQ(dir.Snapshot(), before);
  }
}

}  // namespace
