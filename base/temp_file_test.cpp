// Temporary files: what is appended reads back, the file never shows in its
// directory, it goes with its object, and every failure names the directory.

#include "base/temp_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/binary_run.h"

namespace {

using Naming = TempFile::Naming;

// Holds TempFile to the same results whether its file is made unnamed or under a name removed at
// once, by running most cases once per entry of this table. Contents are checked through ReadAt,
// and the state of the file through its raw descriptor with fstat, fcntl and /proc. Two pieces of
// process-wide state are touched: TMPDIR, which TmpdirSetting puts back at the end of its scope,
// and the file size limit, which is lowered only in a child process.
const struct {
  const char* label;
  Naming naming;
} kNamings[] = {
    {"unnamed first", Naming::kUnnamedFirst},
    {"named only", Naming::kNamedOnly},
};

// Sets TMPDIR for its lifetime (unsets it for nullopt), then puts it back.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::optional<std::string>& value) {
    // The old value is copied before anything changes, because the pointer from getenv may not
    // survive the setenv or unsetenv below. If TMPDIR was unset, old_ stays empty and the
    // destructor unsets it again.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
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

// Bytes that differ from one offset to the next, so that a piece read from
// the wrong place shows.
std::string Pattern(size_t size, size_t seed) {
  std::string bytes(size, '\0');
  // With seed 0 the bytes run 0, 131, 11 (262 - 251), and seed 1 starts at 7. As 131 and 251 share
  // no factor, a piece repeats only after 251 bytes, which does not divide a 4096-byte page, so a
  // shift by one page shows too.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

// What /proc says the descriptor `fd` is open on.
std::string OpenPath(int fd) {
  std::vector<char> buffer(4096);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the result is empty, and a search in it finds nothing.
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  return n < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(n));
}

// This tells about the number, not the file: once closed, the same number may be given to the next
// file opened, so ask before opening anything else.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(TempFileTest, AppendedBytesReadBack) {
  const struct {
    const char* label;
    std::vector<size_t> pieces;  // sizes appended one after another
  } cases[] = {
      {"nothing", {}},
      {"an empty piece", {0}},
      {"one byte", {1}},
      {"pieces around a page", {4095, 1, 4097, 0, 3}},
      {"one large piece", {(size_t{3} << 20) + 5}},
      {"many small pieces", std::vector<size_t>(1000, 37)},
  };
  for (const auto& n : kNamings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(n.label) + ", " + c.label);
      const ScratchDir dir;
      TempFile file(dir.path(), n.naming);
      std::string all;
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        // The index as seed makes neighbouring pieces of equal size differ, so two of the 37-byte
        // pieces swapped would show.
        const std::string piece = Pattern(c.pieces[i], i);
        file.Append(piece.data(), piece.size());
        all += piece;
        EXPECT_EQ(file.size(), all.size());
      }
      struct stat info;
      ASSERT_EQ(::fstat(file.fd(), &info), 0);
      EXPECT_EQ(static_cast<uint64_t>(info.st_size), all.size());

      // Ten bytes more than the file holds are asked for, so the read has to stop at the end; for
      // an empty file it must return 0.
      std::string whole(all.size() + 10, '?');
      ASSERT_EQ(file.ReadAt(0, whole.data(), whole.size()), all.size()) << "short only at the end";
      whole.resize(all.size());
      EXPECT_TRUE(whole == all);
      // A read from the middle gives the bytes at that offset.
      if (all.size() > 2) {
        // For the pieces around a page, 8196 bytes in all, the offset is 4098, two bytes into the
        // third piece.
        const size_t offset = all.size() / 2;
        std::string middle(all.size() - offset, '?');
        ASSERT_EQ(file.ReadAt(offset, middle.data(), middle.size()), middle.size());
        EXPECT_TRUE(middle == all.substr(offset));
      }
      char past;
      EXPECT_EQ(file.ReadAt(all.size() + 1, &past, 1), 0u);
    }
  }
}

TEST(TempFileTest, NeverNamedInItsDirectoryAndGoneWithItsObject) {
  for (const auto& n : kNamings) {
    SCOPED_TRACE(n.label);
    const ScratchDir dir;
    dir.Write("other", "stays");
    const auto before = dir.Snapshot();
    int fd = -1;
    {
      TempFile file(dir.path(), n.naming);
      fd = file.fd();
      file.Append("some bytes", 10);
      EXPECT_EQ(dir.Snapshot(), before) << "the file shows in its directory";
      struct stat info;
      ASSERT_EQ(::fstat(fd, &info), 0);
      EXPECT_EQ(info.st_nlink, 0u) << "the file has a name";
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "others may read the file";
      // The forced way is really the named one.
      if (n.naming == Naming::kNamedOnly) {
        EXPECT_NE(OpenPath(fd).find("/.natjoin-spill-"), std::string::npos) << OpenPath(fd);
      }
    }
    // Asked before the next Snapshot, which could open descriptors of its own and take over the
    // number.
    EXPECT_FALSE(IsOpen(fd)) << "the descriptor outlived its object";
    EXPECT_EQ(dir.Snapshot(), before);
  }
}

TEST(TempFileTest, MovesHandOverTheFile) {
  const ScratchDir dir;
  TempFile first(dir.path());
  first.Append("first", 5);
  TempFile second(dir.path(), Naming::kNamedOnly);
  second.Append("second", 6);
  const int first_fd = first.fd();

  first = std::move(second);
  // The file moved in already has a descriptor of its own, so first_fd cannot have been reused by
  // it.
  EXPECT_FALSE(IsOpen(first_fd)) << "the file moved over was not closed";
  // If the source kept its descriptor, two objects would hold the same one, and closing it through
  // one would break the other.
  EXPECT_EQ(second.fd(), -1);
  EXPECT_EQ(first.size(), 6u);
  char bytes[6];
  ASSERT_EQ(first.ReadAt(0, bytes, 6), 6u);
  EXPECT_EQ(std::string(bytes, 6), "second");

  const TempFile third(std::move(first));
  EXPECT_EQ(first.fd(), -1);
  EXPECT_EQ(third.size(), 6u);
  EXPECT_EQ(third.dir(), dir.path());
}

TEST(TempFileTest, DirectoryFollowsTmpdir) {
  const struct {
    const char* label;
    std::optional<std::string> tmpdir;
    std::string want;
  } cases[] = {
      {"set", "/var/spool/somewhere", "/var/spool/somewhere"},
      {"set, relative", "scratch", "scratch"},
      {"empty", "", "/tmp"},
      {"unset", std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    const TmpdirSetting setting(c.tmpdir);
    EXPECT_EQ(TempDirectory(), c.want) << c.label;
  }
}

TEST(TempFileTest, CreateErrorsNameTheDirectory) {
  const ScratchDir dir;
  dir.Write("plain", "a file, not a directory");
  const struct {
    const char* label;
    std::string tmpdir;
    std::string error;
  } cases[] = {
      {"missing", dir / "missing", "No such file or directory"},
      {"a file", dir / "plain", "Not a directory"},
  };
  for (const auto& n : kNamings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(n.label) + ", " + c.label);
      // The path goes through TMPDIR, so the message is checked for the directory that
      // TempDirectory really hands to the constructor.
      const TmpdirSetting setting(c.tmpdir);
      try {
        const TempFile file(TempDirectory(), n.naming);
        ADD_FAILURE() << "a file was made";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot create a temporary file in " + c.tmpdir + ": " + c.error);
      }
    }
  }
}

// Appends more than RLIMIT_FSIZE lets a file hold, in a child process
// that ends here: status 1 with what Append threw, 0 when it did not.
[[noreturn]] void AppendPastSizeLimit(const std::string& dir, Naming naming) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit is 65536 bytes and the append below 131072, so the file cannot take it all. With
  // SIGXFSZ ignored, the write past the limit returns EFBIG instead of ending the process.
  const rlimit limit{1 << 16, 1 << 16};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  TempFile file(dir, naming);
  const std::string bytes(1 << 17, 'x');
  try {
    file.Append(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    // The parent matches this line on stderr; the size in it shows that a failed Append leaves
    // size() at 0, even if part of the bytes were written.
    std::fprintf(stderr, "%s (size %llu)\n", e.what(),
                 static_cast<unsigned long long>(file.size()));
    std::_Exit(1);
  }
  std::_Exit(0);
}

// A write past RLIMIT_FSIZE fails as one on a full disk does.
TEST(TempFileDeathTest, FailedWriteNamesTheDirectory) {
  // The fast style forks without running the test again from its start, so the child uses the very
  // directory whose path the parent expects in the message.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const auto& n : kNamings) {
    SCOPED_TRACE(n.label);
    const ScratchDir dir;
    EXPECT_EXIT(AppendPastSizeLimit(dir.path(), n.naming), testing::ExitedWithCode(1),
                "cannot write a temporary file in " + dir.path() + ": File too large \\(size 0\\)");
    // The child leaves through _Exit, which runs no destructors, so an empty directory shows that
    // no cleanup by ~TempFile is needed.
    EXPECT_TRUE(dir.Snapshot().empty());
  }
}

}  // namespace
