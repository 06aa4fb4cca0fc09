// Joins on several threads against the same join on one: random files,
// morsels down to a single row, and buffers small enough that threads must
// wait for their turn; the bytes, the step counts and the order of the
// events must not depend on the threads.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "base/parallel.h"
#include "engine/index_ahead.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/run_listener.h"
#include "tests/binary_run.h"
#include "tests/deadline.h"
#include "tests/output_difference.h"
#include "tests/xorshift.h"

namespace {

// A relation file of 1 to 4 relations over the columns A..D, with few key
// values so that rows match several others. `first_rows` rows in relation
// 0; the others get 0 to 30. A relation on column E alone makes a product.
std::string RandomFile(Xorshift& random, size_t first_rows) {
  const size_t count = 1 + random.Below(4);
  std::string text = "JOIN(";
  for (size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + ("R" + std::to_string(i));
  text += ")\n\n";
  static const char* const kShapes[] = {"A int, B char(3)", "B char(3), C int",
                                        "C int, A int",     "E int",
                                        "D char(2), A int", "B char(3)"};
  for (size_t i = 0; i < count; ++i) {
    const std::string shape = kShapes[random.Below(6)];
    text += "R" + std::to_string(i) + "(" + shape + ")\n";
    // Which columns hold text: those declared char(...).
    std::vector<bool> quoted;
    for (size_t from = 0;;) {
      const size_t comma = shape.find(',', from);
      quoted.push_back(shape.substr(from, comma - from).find("char") != std::string::npos);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    const size_t rows = i == 0 ? first_rows : random.Below(8) == 0 ? 0 : 1 + random.Below(30);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < quoted.size(); ++c) {
        std::string value = std::to_string(random.Below(4));
        // Now and then a value too long for the column: it is kept as it is.
        if (quoted[c]) value = "'" + value + std::string(random.Below(20) == 0 ? 40 : 0, 'x') + "'";
        text += (c > 0 ? "," : "") + value;
      }
      text += "\n";
    }
    if (i + 1 < count) text += "\n";
  }
  return text;
}

// Records what a run tells its listener.
class Recorder : public RunListener {
 public:
  void Indexing(size_t k, size_t n) override {
    events += "index " + std::to_string(k) + "/" + std::to_string(n) + ";";
  }
  void RowsWritten(uint64_t written, uint64_t /*outer_row*/) override {
    if (written <= last_written) events += "rows went back;";
    last_written = written;
  }
  void Finished(const StepCounts& done) override { counts = done; }

  std::string events;
  uint64_t last_written = 0;
  StepCounts counts;
};

struct Outcome {
  std::string output;
  uint64_t rows = 0;
  StepCounts counts;
  std::string events;
};

Outcome JoinInMemory(const std::string& input, OutputFormat format, const JoinThreads& threads) {
  const Deadline deadline("a join on " + std::to_string(threads.threads) + " threads, morsels of " +
                          std::to_string(threads.morsel_rows) + " rows");
  const RelationFile file = ReadRelationFile(input, "in.rel", ReadSettings(/*stream_first=*/true));
  Outcome outcome;
  Recorder recorder;
  {
    OutputBuffer out(&outcome.output);
    outcome.rows = WriteJoinOutput(input, file, JoinSettings::InMemory(threads, {format, true}),
                                   out, &recorder);
  }
  outcome.counts = recorder.counts;
  outcome.events = recorder.events;
  return outcome;
}

TEST(Threads, MorselsGiveTheBytesAndCountsOfOneThread) {
  struct Case {
    const char* label;
    unsigned threads;
    size_t morsel_rows;  // 0: the default size
    size_t held_bytes;
  };
  const Case cases[] = {
      {"two threads, default morsels", 2, 0, size_t{4} << 20},
      {"two threads, one-row morsels", 2, 1, size_t{4} << 20},
      {"three threads, morsels of 7, nothing held", 3, 7, 0},
      {"four threads, morsels of 2, little held", 4, 2, 64},
      {"more threads than morsels", 4, 1000, size_t{4} << 20},
  };
  Xorshift random(20261215);
  int joined = 0;  // files whose result has rows
  for (int file = 0; file < 50; ++file) {
    static const size_t kFirstRows[] = {0, 1, 2, 5, 17, 64, 300, 700};
    const std::string input = RandomFile(random, kFirstRows[random.Below(8)]);
    for (OutputFormat format : {OutputFormat::kRelation, OutputFormat::kCsv}) {
      const Outcome one = JoinInMemory(input, format, {});
      joined += one.rows > 0 && format == OutputFormat::kCsv ? 1 : 0;
      for (const Case& c : cases) {
        const Outcome many = JoinInMemory(input, format, {c.threads, c.morsel_rows, c.held_bytes});
        const std::string where = std::string(c.label) + " on file " + std::to_string(file) +
                                  (format == OutputFormat::kCsv ? " as csv" : "") + ":\n" + input;
        ASSERT_EQ(DescribeDifference(many.output, one.output), "") << where;
        EXPECT_EQ(many.rows, one.rows) << where;
        EXPECT_EQ(many.counts, one.counts) << where;
        EXPECT_EQ(many.events, one.events) << where;
      }
    }
  }
  // Most files must join to something, or the bytes compared say little.
  EXPECT_GT(joined, 25);
}

// A morsel whose rows make megabytes of output is held past the first
// huge page of what a thread holds, and past what it may hold at all:
// every byte must still come out once, in order.
TEST(Threads, AMorselHeldPastAHugePageComesOutWhole) {
  // Each row of R0 joins with every row of R1: about 3.5 MB of result.
  std::string input = "JOIN(R0,R1)\n\nR0(A int)\n1\n2\n3\n\nR1(B int)\n";
  for (int b = 0; b < 300000; ++b) input += std::to_string(1000000 + b) + "\n";
  const Outcome one = JoinInMemory(input, OutputFormat::kRelation, {});
  ASSERT_EQ(one.rows, 900000u);
  for (const size_t held : {size_t{4} << 20, size_t{16} << 20}) {
    const Outcome two = JoinInMemory(input, OutputFormat::kRelation, {2, 1, held});
    EXPECT_EQ(DescribeDifference(two.output, one.output), "")
        << "holding up to " << held << " bytes";
  }
}

// The --explain report without its times, which differ from run to run,
// nor the times of its phases, which differ with the thread count too:
// only their names are left.
std::string WithoutTimes(const std::string& report) {
  static const std::regex kPhase(R"((natjoin: time of [^:\n]+): [^\n]*)");
  static const std::regex kTime(R"( [0-9.]+ (ns|us|ms|s)\b)");
  return std::regex_replace(std::regex_replace(report, kPhase, "$1"), kTime, " T");
}

TEST(Threads, BinaryOutputIsTheSameWhateverTheThreadCount) {
  Xorshift random(7);
  ScratchDir dir;
  for (int file = 0; file < 3; ++file) {
    WriteFile(std::filesystem::path(dir.path()) / "in.rel",
              RandomFile(random, 3000 + random.Below(3000)));
    for (const char* format : {"--format=relation", "--format=csv"}) {
      const RunResult one =
          RunNatjoin(dir.path(), {"--threads=1", "--explain", format, "in.rel", "-"});
      ASSERT_EQ(one.status, 0) << one.err;
      for (const char* threads : {"--threads=2", "--threads=3", "--threads=4"}) {
        const RunResult many =
            RunNatjoin(dir.path(), {threads, "--explain", format, "in.rel", "-"});
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(DescribeDifference(many.out, one.out), "")
            << threads << " " << format << " on file " << file;
        EXPECT_EQ(WithoutTimes(many.err), WithoutTimes(one.err))
            << threads << " " << format << " on file " << file;
      }
    }
  }
}

// A failure inside a thread that joins ends the run as on one thread: the
// same error, and a file whose rows no longer split as when they were read
// is never joined as it stands now.
TEST(Threads, AChangedRowFailsTheJoinWhicheverThreadMeetsIt) {
  std::string original = "JOIN(R0,R1)\n\nR0(A int, B int)\n";
  const size_t rows_start = original.size();
  for (int r = 0; r < 500; ++r) original += std::to_string(r) + "," + std::to_string(r % 4) + "\n";
  original += "\nR1(B int, C int)\n0,1\n1,2\n1,3\n3,4\n";
  for (size_t changed_row : {size_t{0}, size_t{250}, size_t{499}}) {
    for (const JoinThreads threads :
         {JoinThreads{1, 0, size_t{4} << 20}, JoinThreads{2, 0, size_t{4} << 20},
          JoinThreads{2, 1, 0}, JoinThreads{4, 7, 64}}) {
      std::string text = original;
      const RelationFile file =
          ReadRelationFile(text, "in.rel", ReadSettings(/*stream_first=*/true));
      // The row's comma becomes a digit: it holds one value fewer.
      size_t at = rows_start;
      for (size_t r = 0; r < changed_row; ++r) at = text.find('\n', at) + 1;
      text[text.find(',', at)] = '9';
      std::string output;
      OutputBuffer out(&output);
      const Deadline deadline("a join of a changed file on " + std::to_string(threads.threads) +
                              " threads");
      EXPECT_THROW(WriteJoinOutput(text, file, JoinSettings::InMemory(threads), out), TextChanged)
          << "row " << changed_row << " on " << threads.threads << " threads, morsels of "
          << threads.morsel_rows;
    }
  }
}

TEST(Threads, AFailedWriteEndsTheRunAsOnOneThread) {
  // The output is cut short by the file size limit in the middle of the
  // result, whichever thread's morsel is being written then.
  ScratchDir dir;
  Xorshift random(5);
  dir.Write("in.rel", RandomFile(random, 20000));
  for (const char* echo : {"--no-echo", "--format=relation"}) {
    const RunResult free_run = RunNatjoin(dir.path(), {"--threads=1", echo, "in.rel", "-"});
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    const RunOptions limit = FileSizeLimit(free_run.out.size() / 2);
    std::string one_thread_error;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=4"}) {
      dir.Write("out.rel", "the previous output\n");
      const auto before = dir.Snapshot();
      const RunResult run = RunNatjoin(dir.path(), {threads, echo, "in.rel", "out.rel"}, limit);
      EXPECT_EQ(run.status, 1) << threads << " " << echo;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      if (one_thread_error.empty()) one_thread_error = run.err;
      EXPECT_EQ(run.err, one_thread_error) << threads << " " << echo;
      EXPECT_EQ(dir.Snapshot(), before) << threads << " " << echo << ": nothing changed or left";
    }
  }
}

// A device that is full fails the write of whichever thread hands the
// first bytes on: the message names the device and the cause, as on one
// thread, and does not blame the input.
TEST(Threads, AFullDeviceIsTheFailureReportedOnEveryThreadCount) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // Each row of R0 joins every row of R1: megabytes of result, more than
  // one write's worth.
  std::string input = "JOIN(R0,R1)\n\nR0(A int)\n1\n2\n3\n\nR1(B int)\n";
  for (int b = 0; b < 300000; ++b) input += std::to_string(1000000 + b) + "\n";
  ScratchDir dir;
  dir.Write("in.rel", input);
  for (const char* threads : {"--threads=1", "--threads=2", "--threads=4"}) {
    const RunResult run = RunNatjoin(dir.path(), {threads, "--no-echo", "in.rel", "/dev/full"});
    EXPECT_EQ(run.status, 1) << threads;
    EXPECT_EQ(run.err, "natjoin: cannot write /dev/full: No space left on device\n") << threads;
  }
}

// With more threads the output is made, and the echo written to it, while
// the input is read. A malformed input must still be the one failure
// reported, as on one thread, whatever the output: one that cannot be made
// yet, or an old file that would be rewritten in place (which must not be
// touched before the input is known to be good).
TEST(Threads, AnEchoWrittenWhileReadingLeavesTheFailuresOfOneThread) {
  const struct {
    const char* label;
    const char* input;
    const char* output;
    bool in_place;  // in a directory where no file may be made
    const char* message;
  } cases[] = {
      {"output directory missing", "bad.rel", "nodir/out", false, "bad.rel:9"},
      {"old output rewritten in place", "bad.rel", "ro/out", true, "bad.rel:9"},
      {"good input, output directory missing", "good.rel", "nodir/out", false,
       "cannot create nodir/out"},
  };
  const std::string why_not_unprivileged = WhyNotUnprivileged();
  for (const auto& c : cases) {
    if (c.in_place && !why_not_unprivileged.empty()) {
      std::cout << "skipping \"" << c.label << "\": " << why_not_unprivileged << "\n";
      continue;
    }
    std::string one_thread_error;
    for (const char* threads : {"--threads=1", "--threads=2"}) {
      const std::string label = std::string(c.label) + ", " + threads;
      const ScratchDir dir;
      dir.Write("bad.rel", "JOIN(A,B)\n\nA(x int)\n1\n2\n\nB(x int, y int)\n1,2\n3\n\n");
      dir.Write("good.rel", "JOIN(A)\n\nA(x int)\n1\n\n");
      std::filesystem::create_directory(dir / "ro");
      dir.Write("ro/out", "the previous output\n");
      ASSERT_EQ(::chmod((dir / "ro/out").c_str(), 0666), 0);
      ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
      const auto before = dir.Snapshot();
      const RunResult run = RunNatjoin(dir.path(), {threads, c.input, c.output},
                                       c.in_place ? Unprivileged() : RunOptions());
      ASSERT_EQ(::chmod((dir / "ro").c_str(), 0755), 0);
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.err.rfind(std::string("natjoin: ") + c.message, 0), 0u) << label << run.err;
      EXPECT_EQ(MessageLines(run.err), 1u) << label << run.err;
      if (one_thread_error.empty()) one_thread_error = run.err;
      EXPECT_EQ(run.err, one_thread_error) << label;
      EXPECT_EQ(dir.Snapshot(), before) << label << ": nothing changed or left";
    }
  }
}

// Where the system gives fewer threads than asked for, the threads that
// start, or the caller alone, do all the work: the bytes, counts and
// events are those of one thread.
TEST(Threads, FewerThreadsThanAskedForGiveTheBytesOfOneThread) {
  Xorshift random(20260102);
  for (int file = 0; file < 20; ++file) {
    const std::string input = RandomFile(random, 1 + random.Below(300));
    const Outcome one = JoinInMemory(input, OutputFormat::kRelation, {});
    for (const size_t starts : {0, 1, 2}) {
      LimitThreadStartsForTesting(starts);
      const Outcome many = JoinInMemory(input, OutputFormat::kRelation, {4, 2, 64});
      LimitThreadStartsForTesting(SIZE_MAX);
      const std::string where =
          std::to_string(starts) + " threads started, file " + std::to_string(file) + ":\n" + input;
      ASSERT_EQ(DescribeDifference(many.output, one.output), "") << where;
      EXPECT_EQ(many.counts, one.counts) << where;
      EXPECT_EQ(many.events, one.events) << where;
    }
  }
}

// Indexes built ahead while the relations are read: kept when every
// relation is held, and let go, whether built or still building, when a
// later relation does not fit and every one is streamed instead. The bytes
// are those of one thread either way.
TEST(Threads, IndexesBuiltAheadGiveTheBytesOfOneThread) {
  Xorshift random(13);
  ScratchDir dir;
  for (int file = 0; file < 60; ++file) {
    const std::string input = RandomFile(random, 1 + random.Below(400));
    const Outcome one = JoinInMemory(input, OutputFormat::kRelation, {1, 0, size_t{4} << 20});
    // Budgets that hold everything, and ones that run out after a relation
    // or two has been told of.
    for (const uint64_t budget : {uint64_t{UINT64_MAX}, HeldBytes(30, 2), HeldBytes(45, 2)}) {
      const Deadline deadline("a run of file " + std::to_string(file) + " with indexes ahead");
      RelationFile read;
      IndexesAhead ahead;
      read =
          ReadRelationFile(input, "in.rel", ReadSettings(/*stream_first=*/true, 2, budget), &ahead);
      // As a run does: relations that do not all fit are streamed, and
      // what was built ahead of them let go.
      JoinSettings how = JoinSettings::InMemory({2, 3, 64});
      how.index_bytes = budget;
      if (read.held_bytes > budget) {
        ahead.LetGo();
        StreamAll(read);
        how = JoinSettings::ByParts({budget, dir.path()});
      }
      std::string output;
      {
        OutputBuffer out(&output);
        WriteJoinOutput(input, read, how, out, nullptr, &ahead);
      }
      EXPECT_EQ(DescribeDifference(output, one.output), "")
          << "budget " << budget << " on file " << file << ":\n"
          << input;
    }
  }
}

}  // namespace
