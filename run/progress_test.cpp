#include "run/progress.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run/input/reader.h"

namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, ShowsTheStageAndWhileStreamingTheCounts) {
  ProgressSnapshot reading;
  reading.stage = "reading big.rel";
  reading.elapsed = std::chrono::seconds(3);

  ProgressSnapshot streaming = reading;
  streaming.stage = "all 2 join steps";
  streaming.streaming = true;
  streaming.written = 131072;
  streaming.outer_row = 249;
  streaming.outer_rows = 1000;
  streaming.outer_name = "Item";

  ProgressSnapshot no_outer_rows = streaming;
  no_outer_rows.outer_rows = 0;

  ProgressSnapshot accented = reading;
  accented.stage = "reading \xc3\xa9t\xc3\xa9.rel";  // "été.rel" in UTF-8

  // Names that would set the terminal's title, clear it and colour it.
  ProgressSnapshot hostile = streaming;
  hostile.stage = "reading \x1b]0;owned\x07.rel";
  hostile.outer_name = "\x1b[2J\x1b[31mItem\n";

  const struct {
    const char* name;
    ProgressSnapshot snapshot;
    size_t width;
    std::string line;
  } cases[] = {
      {"reading", reading, 80, "\rnatjoin: reading big.rel, 3 s\x1b[K"},
      {"streaming", streaming, 80,
       "\rnatjoin: all 2 join steps: 24% through Item, 131072 rows written, 3 s\x1b[K"},
      {"streaming, relation 0 empty", no_outer_rows, 80,
       "\rnatjoin: all 2 join steps: 131072 rows written, 3 s\x1b[K"},
      // Cut short of the last column, so that the terminal never wraps.
      {"narrow terminal", reading, 13, "\rnatjoin: rea\x1b[K"},
      {"no room at all", reading, 1, "\r\x1b[K"},
      // A column a character, not a byte: "natjoin: reading " is 17
      // characters, "été." four more, and the last column stays free.
      {"UTF-8 name", accented, 22, "\rnatjoin: reading \xc3\xa9t\xc3\xa9.\x1b[K"},
      {"UTF-8 name, room for all", accented, 30,
       "\rnatjoin: reading \xc3\xa9t\xc3\xa9.rel, 3 s\x1b[K"},
      {"control bytes in names", hostile, 200,
       "\rnatjoin: reading \\033]0;owned\\007.rel: 24% through \\033[2J\\033[31mItem\\012, "
       "131072 rows written, 3 s\x1b[K"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.snapshot, c.width), c.line) << c.name;
}

// A pipe standing in for the terminal.
class ProgressOnPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Reads from the pipe until `text` has arrived, or gives up after ten
  // quiet seconds so that a fault fails the test instead of hanging it.
  bool ReadUntil(const std::string& text) {
    while (received_.find(text) == std::string::npos) {
      struct pollfd poll_fd = {fds_[0], POLLIN, 0};
      if (::poll(&poll_fd, 1, 10'000) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Closes the writing end and reads whatever is left.
  std::string ReadRest() {
    ::close(fds_[1]);
    fds_[1] = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }

  int fds_[2] = {-1, -1};
  std::string received_;
};

TEST_F(ProgressOnPipe, DrawsWhatTheRunPostsAndClearsTheLineAtTheEnd) {
  const std::string text =
      "JOIN(Item,Store)\n\nItem(No int, Store int)\n1,7\n2,9\n\nStore(Store int)\n7\n";
  const RelationFile file = ReadRelationFile(text, "t.rel");
  Progress progress(fds_[1], milliseconds(0), milliseconds(5));
  progress.Reading("t.rel");
  ASSERT_TRUE(ReadUntil("natjoin: reading t.rel")) << received_;

  progress.Joining(file);
  progress.Indexing(1, 2);
  ASSERT_TRUE(ReadUntil("natjoin: join step 1 of 1: indexing Store")) << received_;

  progress.Streaming();
  progress.RowsWritten(65536, 1);
  ASSERT_TRUE(ReadUntil("natjoin: joining: 50% through Item, 65536 rows written")) << received_;

  progress.Stop();
  const std::string all = ReadRest();
  const std::string clear = "\r\x1b[K";
  ASSERT_GE(all.size(), clear.size());
  EXPECT_EQ(all.substr(all.size() - clear.size()), clear);
}

// The row of relation 0 that the latest rows come from is shown in full
// past 2^32, as a share of rows past 2^32 too.
TEST_F(ProgressOnPipe, ShowsHowFarThroughPast32Bits) {
  RelationFile file;
  file.relations.emplace_back().nev = "Big";
  file.relations[0].rows = uint64_t{1} << 33;
  Progress progress(fds_[1], milliseconds(0), milliseconds(5));
  progress.Joining(file);
  progress.Streaming();
  progress.RowsWritten(65536, (uint64_t{3} << 31) + 5);
  ASSERT_TRUE(ReadUntil(" through Big, 65536 rows written")) << received_;
  EXPECT_NE(received_.find("natjoin: joining: 75% through Big, 65536 rows written"),
            std::string::npos)
      << received_;
}

TEST_F(ProgressOnPipe, AShortRunDrawsNothing) {
  {
    Progress progress(fds_[1], milliseconds(60'000), milliseconds(5));
    progress.Reading("t.rel");
  }  // the run ends long before the delay
  EXPECT_EQ(ReadRest(), "");
}

}  // namespace
