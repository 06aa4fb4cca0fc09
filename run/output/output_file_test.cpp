// Opening and committing outputs, with the temporary file unnamed and
// named: what is beside the output while it is written, what stays when a
// run ends before its commit, and what the replaced file keeps.

#include "run/output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/write_all.h"
#include "tests/binary_run.h"

namespace {

// What the linkat below does besides its work, for the tests that set it.
// As before Linux 6.10, a descriptor cannot be linked by itself without
// CAP_DAC_READ_SEARCH (AT_EMPTY_PATH fails with ENOENT).
std::atomic<bool> descriptors_unlinkable{false};
// The process is killed the moment a file gets a temporary output's name.
std::atomic<bool> killed_when_temp_named{false};

}  // namespace

// natjoin_lib is linked into this test binary, so this definition stands
// in for the C library's in all of it.
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  if (descriptors_unlinkable && (flags & AT_EMPTY_PATH) != 0) {
    errno = ENOENT;
    return -1;
  }
  const long result = ::syscall(SYS_linkat, from_dir, from, to_dir, to, flags);
  if (result == 0 && killed_when_temp_named && std::strstr(to, "/.natjoin-") != nullptr) {
    ::raise(SIGKILL);
  }
  return static_cast<int>(result);
}

namespace {

namespace fs = std::filesystem;

const std::string kNew = "the new output\n";
const std::string kOld = "the previous output\n";

const struct {
  const char* label;
  TempFiles temp_files;
  bool named_while_written;
  bool descriptors_unlinkable;  // as on kernels before 6.10, unprivileged
} kTempKinds[] = {
    {"unnamed", TempFiles::kUnnamedFirst, false, false},
    {"unnamed, descriptor not linkable by itself", TempFiles::kUnnamedFirst, false, true},
    {"named", TempFiles::kNamedOnly, true, false},
};

// Whether `dir` holds a file whose name begins as a temporary output's.
bool HoldsTemp(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".natjoin-", 0) == 0) return true;
  }
  return false;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(OutputFile, CommitReplacesTheTargetAndKeepsItsMode) {
  const struct {
    const char* label;
    std::string output;  // opened, relative to the folder
    std::string target;  // the file that must hold the new output
    bool old_exists;
    mode_t old_mode;
  } cases[] = {
      {"new file", "out", "out", false, 0},
      {"mode 0600", "out", "out", true, 0600},
      {"mode 0755", "out", "out", true, 0755},
      {"through a link", "link", "sub/out", true, 0640},
      {"through a link to a new file", "link", "sub/out", false, 0},
  };
  for (const auto& kind : kTempKinds) {
    for (const auto& c : cases) {
      const std::string label = std::string(kind.label) + ", " + c.label;
      descriptors_unlinkable = kind.descriptors_unlinkable;
      const ScratchDir dir;
      fs::create_directory(dir / "sub");
      fs::create_symlink("sub/out", dir / "link");
      if (c.old_exists) {
        dir.Write(c.target, kOld);
        ASSERT_EQ(::chmod((dir / c.target).c_str(), c.old_mode), 0);
      }
      const std::unique_ptr<OutputFile> out = OpenOutput(dir / c.output, kind.temp_files);
      ASSERT_EQ(WriteAll(out->fd(), kNew.data(), kNew.size()), 0) << label;
      EXPECT_EQ(HoldsTemp(dir.path()), kind.named_while_written) << label;
      EXPECT_EQ(dir.Read(c.target), c.old_exists ? kOld : "") << label;
      out->Commit();
      EXPECT_EQ(dir.Read(c.target), kNew) << label;
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(ModeOf(dir / c.target), c.old_exists ? c.old_mode : 0666 & ~mask) << label;
      EXPECT_TRUE(fs::is_symlink(dir / "link")) << label;
      EXPECT_FALSE(HoldsTemp(dir.path())) << label;
    }
  }
  descriptors_unlinkable = false;
}

// Someone makes the new output's name while it is written: the link to that
// name fails, and the output replaces what was made there as it would an
// old output.
TEST(OutputFile, ANewOutputWhoseNameIsTakenMeanwhileReplacesWhatIsThere) {
  for (const auto& kind : kTempKinds) {
    descriptors_unlinkable = kind.descriptors_unlinkable;
    const ScratchDir dir;
    const std::unique_ptr<OutputFile> out = OpenOutput(dir / "out", kind.temp_files);
    ASSERT_EQ(WriteAll(out->fd(), kNew.data(), kNew.size()), 0) << kind.label;
    dir.Write("out", "made meanwhile\n");
    EXPECT_NO_THROW(out->Commit()) << kind.label;
    EXPECT_EQ(dir.Read("out"), kNew) << kind.label;
    EXPECT_FALSE(HoldsTemp(dir.path())) << kind.label;
  }
  descriptors_unlinkable = false;
}

// A file reached only through a link in /proc, such as /dev/stdout of a
// file removed since, has no name to be renamed over: it is rewritten in
// place, and nothing is made where its link points.
TEST(OutputFile, AFileOnlyItsLinkReachesIsRewrittenInPlace) {
  const ScratchDir dir;
  dir.Write("out", kOld);
  const int fd = ::open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink((dir / "out").c_str()), 0);
  {
    const std::unique_ptr<OutputFile> out = OpenOutput("/proc/self/fd/" + std::to_string(fd));
    ASSERT_EQ(WriteAll(out->fd(), kNew.data(), kNew.size()), 0);
    out->Commit();
  }
  std::string bytes(64, '\0');
  bytes.resize(
      static_cast<size_t>(std::max<ssize_t>(::pread(fd, bytes.data(), bytes.size(), 0), 0)));
  ::close(fd);
  EXPECT_EQ(bytes, kNew);
  EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{}));
}

TEST(OutputFile, AnOutputNotCommittedLeavesTheOldFileAndNothingBeside) {
  for (const auto& kind : kTempKinds) {
    for (const bool old_exists : {true, false}) {
      const std::string label = std::string(kind.label) + (old_exists ? ", old" : ", new");
      const ScratchDir dir;
      if (old_exists) dir.Write("out", kOld);
      const auto before = dir.Snapshot();
      {
        const std::unique_ptr<OutputFile> out = OpenOutput(dir / "out", kind.temp_files);
        ASSERT_EQ(WriteAll(out->fd(), kNew.data(), kNew.size()), 0) << label;
      }
      EXPECT_EQ(dir.Snapshot(), before) << label;
    }
  }
}

// A replacing file flushed behind its writes, while they go on: committed,
// it holds every byte in order; left uncommitted, the old file stays and
// nothing is left beside it.
TEST(OutputFile, FlushedBehindItKeepsEveryByteAndLeavesNothingWhenNotCommitted) {
  // Pieces that pass the flushing step several times, with pauses in which
  // the flushing thread looks at the file.
  constexpr size_t kPiece = size_t{3} << 20;
  constexpr int kPieces = 8;
  std::string bytes;
  for (size_t i = 0; bytes.size() < kPiece * kPieces; ++i) {
    bytes += "row " + std::to_string(i) + '\n';
  }
  bytes.resize(kPiece * kPieces);
  for (const auto& kind : kTempKinds) {
    for (const bool commit : {true, false}) {
      const std::string label = std::string(kind.label) + (commit ? ", committed" : ", dropped");
      const ScratchDir dir;
      dir.Write("out", kOld);
      const auto before = dir.Snapshot();
      {
        const std::unique_ptr<OutputFile> out = OpenOutput(dir / "out", kind.temp_files);
        out->FlushBehind();
        for (int p = 0; p < kPieces; ++p) {
          ASSERT_EQ(WriteAll(out->fd(), bytes.data() + p * kPiece, kPiece), 0) << label;
          std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
        if (commit) out->Commit();
      }
      if (commit) {
        EXPECT_EQ(dir.Read("out"), bytes) << label;
        EXPECT_FALSE(HoldsTemp(dir.path())) << label;
      } else {
        EXPECT_EQ(dir.Snapshot(), before) << label;
      }
    }
  }
}

// A run ended by a signal it may catch removes its named temporary file.
TEST(OutputFileDeathTest, ASignalRemovesTheNamedTemporaryFile) {
  // The child forks from here, so that it writes into this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const ScratchDir dir;
    dir.Write("out", kOld);
    const auto before = dir.Snapshot();
    EXPECT_EXIT(
        {
          for (int s : {SIGHUP, SIGINT, SIGTERM}) ::signal(s, SIG_DFL);
          const std::unique_ptr<OutputFile> out = OpenOutput(dir / "out", TempFiles::kNamedOnly);
          if (WriteAll(out->fd(), kNew.data(), kNew.size()) != 0 || !HoldsTemp(dir.path())) {
            std::_Exit(2);
          }
          ::raise(signal_number);
          std::_Exit(3);
        },
        testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(dir.Snapshot(), before) << "signal " << signal_number;
  }
}

// A new output gets no name before it is whole: killed the moment anything
// gets a temporary output's name, the run goes on to the end, for no such
// name is made. (An old output is renamed over from one: the kill would
// leave it behind.)
TEST(OutputFileDeathTest, ANewOutputHasNoNameBeforeItIsWhole) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const bool unlinkable : {false, true}) {
    const ScratchDir dir;
    EXPECT_EXIT(
        {
          descriptors_unlinkable = unlinkable;
          killed_when_temp_named = true;
          const std::unique_ptr<OutputFile> out = OpenOutput(dir / "out");
          if (WriteAll(out->fd(), kNew.data(), kNew.size()) != 0) std::_Exit(2);
          out->Commit();
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "")
        << (unlinkable ? "descriptor not linkable by itself" : "linkable");
    EXPECT_EQ(dir.Read("out"), kNew);
    EXPECT_FALSE(HoldsTemp(dir.path()));
  }
}

}  // namespace
