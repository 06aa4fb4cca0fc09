// The whole input as one piece of memory: mapped regular files, read pipes
// and descriptors part-way through, large ones copied to a temporary file,
// and a mapped file that changes or is cut short while the run uses it.

#include "run/input/input_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/output_buffer.h"
#include "base/signals.h"
#include "tests/binary_run.h"

namespace {

// Bytes the output buffer writes at a time.
constexpr size_t kOutputChunk = DirectOutput::kChunk;

const std::string kText = "JOIN(A)\n\nA(x int)\n1\n2\n";

TEST(InputFileTest, ReadsEveryKindOfInputWhole) {
  ScratchDir dir;
  dir.Write("in.rel", kText);
  dir.Write("empty.rel", "");
  struct stat info;

  const InputText mapped = ReadWholeFile(dir / "in.rel", &info);
  EXPECT_EQ(mapped.view(), kText);
  EXPECT_TRUE(mapped.mapped());
  EXPECT_TRUE(S_ISREG(info.st_mode));

  const InputText empty = ReadWholeFile(dir / "empty.rel", &info);
  EXPECT_EQ(empty.view(), "");

  // A descriptor part-way through a file, as standard input may be, gives
  // what is left and ends at the end of the file.
  const int fd = ::open((dir / "in.rel").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
  const InputText rest = ReadWholeDescriptor(fd, "standard input", &info);
  EXPECT_EQ(rest.view(), kText.substr(8));
  EXPECT_FALSE(rest.mapped());
  ::close(fd);

  // From the start, a descriptor's file is mapped, and the descriptor left
  // at its end as a read would leave it.
  const int whole_fd = ::open((dir / "in.rel").c_str(), O_RDONLY);
  ASSERT_GE(whole_fd, 0);
  const InputText whole = ReadWholeDescriptor(whole_fd, "standard input", &info);
  EXPECT_EQ(whole.view(), kText);
  EXPECT_EQ(::lseek(whole_fd, 0, SEEK_CUR), static_cast<off_t>(kText.size()));
  ::close(whole_fd);
  EXPECT_EQ(whole.view(), kText) << "the mapping outlives the caller's descriptor";

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  ::close(pipe_fds[1]);
  const InputText piped = ReadWholeDescriptor(pipe_fds[0], "standard input", &info);
  ::close(pipe_fds[0]);
  EXPECT_EQ(piped.view(), kText);
  EXPECT_FALSE(piped.mapped());
  EXPECT_NO_THROW(piped.CheckUnchanged());
}

// Points TMPDIR at `dir` for its lifetime, then puts it back.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirSetting() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TmpdirSetting(const TmpdirSetting&) = delete;
  TmpdirSetting& operator=(const TmpdirSetting&) = delete;

 private:
  std::optional<std::string> old_;
};

// A pipe whose write end a thread fills with `bytes` and closes, as a
// command before natjoin in a pipeline would.
class FilledPipe {
 public:
  explicit FilledPipe(const std::string& bytes) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    writer_ = std::thread([this, &bytes] {
      // A reader that stops early makes the writes fail, not the tests die.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fds_[1], bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader stopped early
        done += static_cast<size_t>(n);
      }
      ::close(fds_[1]);
    });
  }
  ~FilledPipe() {
    ::close(fds_[0]);
    writer_.join();
  }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;

  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// Bytes that differ from one offset to the next.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) % 251);
  return bytes;
}

TEST(InputFileTest, LargeInputIsCopiedToATemporaryFileAndMapped) {
  const size_t kChunk = size_t{1} << 16;  // the first read of a pipe
  const struct {
    const char* label;
    size_t size;
    uint64_t spool_above;
    bool spooled;
  } cases[] = {
      {"no limit", 3 << 20, UINT64_MAX, false},
      {"empty, threshold 0", 0, 0, false},
      {"one byte, threshold 0", 1, 0, true},
      {"exactly at the threshold", 100'000, 100'000, false},
      {"one byte past the threshold", 100'000, 99'999, true},
      {"past the first read", kChunk + 1, kChunk, true},
      {"within the first read", kChunk, kChunk - 1, true},
      {"large, after the buffer grew", (3 << 20) + 17, 1 << 20, true},
      {"below a large threshold", 3 << 20, 4 << 20, false},
  };
  // Standard input as a pipe or as a file read part-way, and a named pipe
  // opened by its path (a FIFO, or /dev/fd/N of a shell's <(...)).
  enum class Source { kPipe, kFilePartWay, kNamedPipe };
  const struct {
    Source source;
    const char* label;
  } sources[] = {
      {Source::kPipe, "pipe, "},
      {Source::kFilePartWay, "file part-way, "},
      {Source::kNamedPipe, "named pipe, "},
  };
  for (const auto& s : sources) {
    for (const auto& c : cases) {
      SCOPED_TRACE(s.label + std::string(c.label));
      const ScratchDir temp_dir;
      const TmpdirSetting setting(temp_dir.path());
      const std::string bytes = Pattern(c.size);
      struct stat info;
      std::optional<InputText> text;
      if (s.source == Source::kNamedPipe) {
        const ScratchDir dir;
        const NamedPipeFeeder feeder(dir / "in.rel", bytes);
        text.emplace(ReadWholeFile(dir / "in.rel", &info, c.spool_above));
      } else if (s.source == Source::kFilePartWay) {
        // A regular file that standard input has already read a line of.
        const ScratchDir dir;
        dir.Write("in.rel", "skipped\n" + bytes);
        const int fd = ::open((dir / "in.rel").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
        text.emplace(ReadWholeDescriptor(fd, "standard input", &info, c.spool_above));
        ::close(fd);
      } else {
        const FilledPipe pipe(bytes);
        text.emplace(ReadWholeDescriptor(pipe.fd(), "standard input", &info, c.spool_above));
      }
      EXPECT_TRUE(text->view() == bytes) << "the bytes differ";
      EXPECT_EQ(text->mapped(), c.spooled);
      EXPECT_NO_THROW(text->CheckUnchanged());
      EXPECT_TRUE(temp_dir.Snapshot().empty()) << "the copy has a name";
      // Moved, the copy goes on being read where it is.
      const InputText moved = std::move(*text);
      text.reset();
      EXPECT_TRUE(moved.view() == bytes) << "the bytes differ after a move";
      EXPECT_EQ(moved.mapped(), c.spooled);
    }
  }
}

// Runs `body` in a child process that has a tmpfs of `size` on `dir`, in a
// mount namespace of its own. Returns what the child wrote to `report` and
// exited 0 with; a reason to skip when no such mount can be made here.
struct ChildOutcome {
  std::string skip;
  std::string report;
  int status = -1;
};
template <typename Body>
ChildOutcome WithSmallFileSystem(const std::string& dir, const char* size, Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", "", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    FILE* report = ::fdopen(fds[1], "w");
    const std::string options = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      std::fprintf(report, "cannot mount a small tmpfs here: %s", std::strerror(errno));
      std::fclose(report);
      std::_Exit(77);
    }
    body(report);
    std::fclose(report);
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  (outcome.status == 77 ? outcome.skip : outcome.report) = text;
  return outcome;
}

TEST(InputFileTest, FullDiskWhileCopyingFailsAndLeavesNothing) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "small");
  const std::string small = dir / "small";
  const ChildOutcome outcome = WithSmallFileSystem(small, "256k", [&](FILE* report) {
    const TmpdirSetting setting(small);
    const std::string bytes = Pattern(2 << 20);
    struct stat info;
    {
      const FilledPipe pipe(bytes);
      try {
        ReadWholeDescriptor(pipe.fd(), "standard input", &info, 1000);
        std::fprintf(report, "read without a failure\n");
      } catch (const std::runtime_error& e) {
        std::fprintf(report, "%s\n", e.what());
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(small)) {
      std::fprintf(report, "left behind: %s\n", entry.path().c_str());
    }
    struct statvfs space;
    if (::statvfs(small.c_str(), &space) == 0 && space.f_bfree != space.f_blocks) {
      std::fprintf(report, "space still taken: %llu blocks\n",
                   static_cast<unsigned long long>(space.f_blocks - space.f_bfree));
    }
  });
  if (!outcome.skip.empty()) GTEST_SKIP() << outcome.skip;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.report,
            "cannot write a temporary file in " + small + ": No space left on device\n");
}

TEST(InputFileTest, OpenErrorsNameThePath) {
  ScratchDir dir;
  struct stat info;
  for (const std::string& path : {dir / "missing.rel", dir.path()}) {
    try {
      ReadWholeFile(path, &info);
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(InputFileTest, ChangeToAMappedFileIsFound) {
  ScratchDir dir;
  dir.Write("in.rel", kText);
  struct stat info;
  const InputText input = ReadWholeFile(dir / "in.rel", &info);
  EXPECT_NO_THROW(input.CheckUnchanged());

  // Rewritten in place with bytes of the same length.
  std::string changed = kText;
  changed[changed.size() - 2] = '3';
  const int fd = ::open((dir / "in.rel").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
  ::close(fd);
  try {
    input.CheckUnchanged();
    ADD_FAILURE() << "the change was not seen";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        ("cannot read " + (dir / "in.rel") + ": the file changed while it was being read").c_str());
  }
}

TEST(InputFileTest, ReplacingTheFileByRenameLeavesTheMappedBytesAlone) {
  ScratchDir dir;
  dir.Write("in.rel", kText);
  dir.Write("new.rel", "something else\n");
  struct stat info;
  const InputText input = ReadWholeFile(dir / "in.rel", &info);
  std::filesystem::rename(dir / "new.rel", dir / "in.rel");
  EXPECT_EQ(input.view(), kText);
  EXPECT_NO_THROW(input.CheckUnchanged());
}

// A file cut short under its mapping faults where its bytes were; the run
// must end with a message and status 1, and leave no temporary output.
TEST(InputFileDeathTest, FileCutShortEndsTheRunCleanly) {
  // The child forks from here, so that it writes into this folder: the
  // checks below then see what it left, and the folder is removed once.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir dir;
  std::string big(1 << 16, 'x');
  dir.Write("in.rel", big);
  EXPECT_EXIT(
      {
        struct stat info;
        const InputText input = ReadWholeFile(dir / "in.rel", &info);
        // A temporary file that the run would remove if it ended now.
        const std::string temp = dir / ".natjoin-temp";
        dir.Write(".natjoin-temp", "part of an output");
        ASSERT_TRUE(WatchTemp(temp.c_str()));
        ::truncate((dir / "in.rel").c_str(), 0);
        volatile char sink = input.view()[big.size() - 1];
        (void)sink;
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "cannot read .*in.rel: the file was cut short while it was being read");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".natjoin-", 0), std::string::npos)
        << entry.path() << " was left behind";
  }
}

// Bytes of a mapped input written straight from the mapping, as a long
// echo is, fail the write with EFAULT once the file is cut short, where a
// copy of them would fault: the run must still say that the input was cut
// short, whatever the output is.
TEST(OutputBufferDeathTest, AWriteFromAMappedInputCutShortSaysSo) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchDir dir;
  dir.Write("in.rel", std::string(3 * kOutputChunk, 'x'));
  const struct {
    const char* label;
    bool to_pipe;  // else to a regular file
    off_t cut_to;  // bytes of the input left
  } cases[] = {
      {"pipe, cut to nothing", true, 0},
      {"pipe, cut part-way", true, static_cast<off_t>(kOutputChunk + 100)},
      {"file, cut part-way", false, static_cast<off_t>(kOutputChunk + 100)},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          struct stat info;
          const InputText input = ReadWholeFile(dir / "in.rel", &info);
          int fds[2];
          if (::pipe(fds) != 0) std::_Exit(2);
          // What reaches the pipe is drained, so that the write goes on
          // up to the bytes that are gone.
          std::thread([read_end = fds[0]] {
            char buffer[65536];
            while (::read(read_end, buffer, sizeof buffer) > 0) {
            }
          }).detach();
          const int fd = c.to_pipe ? fds[1]
                                   : ::open((dir / "out").c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ::truncate((dir / "in.rel").c_str(), c.cut_to) != 0) std::_Exit(2);
          OutputBuffer out(fd, c.to_pipe ? "standard output" : "out");
          out.Append(input.view());
          out.Flush();
          std::_Exit(0);
        },
        testing::ExitedWithCode(1),
        "^natjoin: cannot read .*in.rel: the file was cut short while it was being read\n$")
        << c.label;
    dir.Write("in.rel", std::string(3 * kOutputChunk, 'x'));
  }
}

}  // namespace
