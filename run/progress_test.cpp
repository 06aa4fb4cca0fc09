#include "run/progress.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/join_chain.h"
#include "run/input/reader.h"

namespace {

using std::chrono::milliseconds;

TEST(GroupDigits, CommasEveryThreeDigitsFromTheRight) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {131072, "131,072"},
      {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupDigits(c.n), c.text) << c.n;
}

TEST(ProgressLine, ShowsTheStageHowFarItIsItsRateAndTheTimeLeft) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  ProgressSnapshot reading;
  reading.stage = "reading big.rel";
  reading.unit = ProgressUnit::kBytes;
  reading.stage_elapsed = milliseconds(3000);
  reading.elapsed = seconds(3);

  // Standard input: the bytes read so far, with no end known.
  ProgressSnapshot piped = reading;
  piped.stage = "reading standard input";
  piped.done = 136'800'000;
  ProgressSnapshot piped_fast = piped;
  piped_fast.done = 4'000'000'000;

  // A quarter of the rows in a second: three seconds to go.
  ProgressSnapshot splitting;
  splitting.stage = "step 2 of 4: splitting into 16 parts";
  splitting.unit = ProgressUnit::kRows;
  splitting.done = 1'000'000;
  splitting.total = 4'000'000;
  splitting.stage_elapsed = milliseconds(1000);
  splitting.elapsed = seconds(5);
  // Too soon after the stage began to tell a rate.
  ProgressSnapshot just_begun = splitting;
  just_begun.done = 1000;
  just_begun.stage_elapsed = kProgressSettles - milliseconds(1);
  ProgressSnapshot nothing_yet = splitting;
  nothing_yet.done = 0;
  ProgressSnapshot all_done = splitting;
  all_done.done = all_done.total;
  // A thousandth in 125 s: the rest takes 124,875 s.
  ProgressSnapshot slow = splitting;
  slow.done = 4000;
  slow.stage_elapsed = milliseconds(125'000);
  slow.elapsed = seconds(125);

  ProgressSnapshot writing;
  writing.stage = "writing the result";
  writing.writing = true;
  writing.written = 131072;
  writing.outer_row = 249;
  writing.outer_rows = 1000;
  writing.outer_name = "Item";
  writing.stage_elapsed = milliseconds(2000);
  writing.elapsed = seconds(3);
  ProgressSnapshot no_outer_rows = writing;
  no_outer_rows.outer_rows = 0;

  ProgressSnapshot accented = reading;
  accented.stage = "reading \xc3\xa9t\xc3\xa9.rel";  // "été.rel" in UTF-8

  // Names that would set the terminal's title, clear it and colour it.
  ProgressSnapshot hostile = writing;
  hostile.stage = "reading \x1b]0;owned\x07.rel";
  hostile.outer_name = "\x1b[2J\x1b[31mItem\n";

  const struct {
    const char* name;
    ProgressSnapshot snapshot;
    size_t width;
    std::string line;
  } cases[] = {
      {"reading a mapped file", reading, 80, "\rnatjoin: reading big.rel, 3 s\x1b[K"},
      {"reading standard input", piped, 80,
       "\rnatjoin: reading standard input: 136,800,000 bytes, 45.6 MB/s, 3 s\x1b[K"},
      {"reading standard input fast", piped_fast, 80,
       "\rnatjoin: reading standard input: 4,000,000,000 bytes, 1,333 MB/s, 3 s\x1b[K"},
      {"splitting", splitting, 100,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 25%, 3 s left, 1,000,000 rows/s, 5 s"
       "\x1b[K"},
      {"too soon for a rate", just_begun, 100,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 0%, 5 s\x1b[K"},
      {"nothing done yet", nothing_yet, 100,
       "\rnatjoin: step 2 of 4: splitting into 16 parts, 5 s\x1b[K"},
      {"all done", all_done, 100,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 100%, 4,000,000 rows/s, 5 s\x1b[K"},
      {"minutes and hours", slow, 100,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 0%, 34 h 41 min left, 32 rows/s, "
       "2 min 5 s\x1b[K"},
      {"writing", writing, 120,
       "\rnatjoin: writing the result: 24% through Item, 131,072 rows written, 7 s left, "
       "65,536 rows/s, 3 s\x1b[K"},
      {"writing, relation 0 empty", no_outer_rows, 120,
       "\rnatjoin: writing the result: 131,072 rows written, 65,536 rows/s, 3 s\x1b[K"},
      // Too long for the terminal: the elapsed time goes first, then the
      // rate, then the time left, and only then is the line cut.
      {"no room for the elapsed time", splitting, 83,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 25%, 3 s left, 1,000,000 rows/s"
       "\x1b[K"},
      {"no room for the rate", splitting, 78,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 25%, 3 s left\x1b[K"},
      {"no room for the time left", splitting, 60,
       "\rnatjoin: step 2 of 4: splitting into 16 parts: 25%\x1b[K"},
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
       "131,072 rows written, 7 s left, 65,536 rows/s, 3 s\x1b[K"},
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

  // Reads from the pipe until `text` has arrived after what the last call
  // found, or gives up after ten quiet seconds so that a fault fails the
  // test instead of hanging it.
  bool ReadUntil(const std::string& text) {
    for (;;) {
      if (const size_t at = received_.find(text, found_); at != std::string::npos) {
        found_ = at + text.size();
        return true;
      }
      struct pollfd poll_fd = {fds_[0], POLLIN, 0};
      if (::poll(&poll_fd, 1, 10'000) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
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
  size_t found_ = 0;  // where the text ReadUntil found last ends
};

TEST_F(ProgressOnPipe, DrawsWhatTheRunPostsAndErasesTheLineAtTheEnd) {
  const std::string text =
      "JOIN(Item,Store)\n\nItem(No int, Store int)\n1,7\n2,9\n\nStore(Store int)\n7\n";
  const RelationFile file = ReadRelationFile(text, "t.rel");
  const JoinChain chain({&file.relations[0], &file.relations[1]});
  Progress progress(fds_[1], milliseconds(0), milliseconds(5));
  progress.Reading("standard input");
  ASSERT_TRUE(ReadUntil("natjoin: reading standard input, ")) << received_;
  progress.ReadBytes(1'234'567);
  ASSERT_TRUE(ReadUntil("natjoin: reading standard input: 1,234,567 bytes")) << received_;

  progress.Joining(file);
  progress.Indexing(1, 2);
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 1: indexing Store, ")) << received_;
  progress.Indexed(chain);
  ASSERT_TRUE(ReadUntil("natjoin: copying the input to the output, ")) << received_;

  progress.Streaming();
  progress.RowsWritten(65536, 1);
  ASSERT_TRUE(ReadUntil("natjoin: writing the result: 50% through Item, 65,536 rows written"))
      << received_;
  progress.Finished({});
  ASSERT_TRUE(ReadUntil("natjoin: finishing the output, ")) << received_;

  progress.Stop();
  const std::string all = ReadRest();
  const std::string erase = "\r\x1b[K";
  ASSERT_GE(all.size(), erase.size());
  EXPECT_EQ(all.substr(all.size() - erase.size()), erase);
}

// A join by parts tells its stages; each starts its counts afresh.
TEST_F(ProgressOnPipe, NamesEachStageOfAJoinByPartsAndCountsItsOwnRows) {
  const std::string text = "JOIN(A,B,C)\n\nA(K int)\n1\n\nB(K int, L int)\n1,2\n\nC(L int)\n2\n";
  const RelationFile file = ReadRelationFile(text, "t.rel");
  Progress progress(fds_[1], milliseconds(0), milliseconds(5));
  progress.Joining(file);
  ASSERT_TRUE(ReadUntil("natjoin: copying the input to the output, ")) << received_;
  progress.JoiningByParts(1 << 16);
  progress.Streaming();  // the stages that follow say more
  ASSERT_TRUE(ReadUntil("natjoin: joining by parts in temporary files, ")) << received_;

  using Kind = JoinStage::Kind;
  progress.StageBegins({Kind::kSplitting, 1, 2, 4, 400, false});
  progress.RowsDone(100);
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 2: splitting into 4 parts: 25%")) << received_;

  progress.StageBegins({Kind::kJoiningParts, 1, 2, 4, 200, false});
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 2: joining part 1 of 4, ")) << received_;
  progress.PartDone();
  progress.PartDone();
  progress.RowsDone(100);
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 2: joining part 3 of 4: 50%")) << received_;
  // Parts joined side by side may all be done before the stage ends.
  progress.PartDone();
  progress.PartDone();
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 2: joining part 4 of 4: 50%")) << received_;

  progress.StageBegins({Kind::kMerging, 1, 2, 4, 0, false});
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 2: merging 4 parts, ")) << received_;
  progress.StageBegins({Kind::kJoining, 2, 2, 0, 10, true});
  ASSERT_TRUE(ReadUntil("natjoin: step 2 of 2: joining C into the result, ")) << received_;
  progress.StageBegins({Kind::kMerging, 2, 2, 4, 10, true});
  progress.RowsDone(5);
  ASSERT_TRUE(ReadUntil("natjoin: step 2 of 2: merging 4 parts into the result: 50%")) << received_;
}

// The rows done come from every thread of a stage at once; none is lost.
TEST_F(ProgressOnPipe, CountsRowsDoneOnManyThreadsAtOnce) {
  Progress progress(fds_[1], milliseconds(0), milliseconds(1));
  constexpr size_t kThreads = 8;
  constexpr uint64_t kCalls = 10'000;
  progress.StageBegins({JoinStage::Kind::kJoiningParts, 1, 1, kThreads, kThreads * kCalls, false});
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&progress] {
      for (uint64_t i = 0; i < kCalls; ++i) progress.RowsDone(1);
      progress.PartDone();
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(ReadUntil("natjoin: step 1 of 1: joining part 8 of 8: 100%")) << received_;
}

// The row of relation 0 that the latest rows come from is shown in full
// past 2^32, as a share of rows past 2^32 too.
TEST_F(ProgressOnPipe, ShowsHowFarThroughPast32Bits) {
  RelationFile file;
  file.relations.emplace_back().nev = "Big";
  file.relations[0].rows = uint64_t{1} << 33;
  const JoinChain chain({&file.relations[0]});
  Progress progress(fds_[1], milliseconds(0), milliseconds(5));
  progress.Joining(file);
  progress.Indexed(chain);
  progress.Streaming();
  progress.RowsWritten(65536, (uint64_t{3} << 31) + 5);
  ASSERT_TRUE(ReadUntil(" through Big, 65,536 rows written")) << received_;
  EXPECT_NE(received_.find("natjoin: writing the result: 75% through Big, 65,536 rows written"),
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
