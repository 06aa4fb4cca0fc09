// The whole input as one piece of memory: mapped regular files, read pipes
// and descriptors part-way through, and a mapped file that changes or is
// cut short while the run uses it.

#include "run/input/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "run/platform/signals.h"
#include "tests/binary_run.h"

namespace {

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

}  // namespace
