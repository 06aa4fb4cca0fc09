#include "run/explain.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "run/command_line.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/run_listener.h"
#include "run/run_plan.h"
#include "tests/output_difference.h"

namespace {

// The report of a whole join pass over the relation file `text`, with its
// durations, which vary from run to run, replaced by TIME.
std::string ReportOf(const std::string& text, uint64_t index_bytes = 0) {
  const RelationFile file = ReadRelationFile(text, "t.rel");
  Explain explain(file);
  std::string output;
  OutputBuffer out(&output);
  JoinSettings how;
  how.index_bytes = index_bytes;
  WriteJoinOutput(text, file, how, out, &explain);
  static const std::regex kTime("[0-9.]+ (us|ms|s)\\b");
  return std::regex_replace(explain.Report(), kTime, "TIME");
}

TEST(Explain, OneLinePerJoinStepThenTheStreamingPass) {
  const struct {
    const char* name;
    std::string input;
    std::string report;
  } cases[] = {
      {"one relation", "JOIN(A)\n\nA(X int)\n1\n2\n",
       "natjoin: one relation, nothing to join: A (2 rows)\n"
       "natjoin: streaming pass: 2 rows written in TIME\n"},
      {"two shared columns, no matching row",
       "JOIN(A,B)\n\nA(X int, Y int)\n1,2\n3,4\n\nB(Y int, X int)\n3,1\n",
       "natjoin: join 1 of 1: A (2 rows) with B (1 row) on Y, X -> 0 rows; index built in TIME\n"
       "natjoin: streaming pass: 0 rows written in TIME\n"},
      // The mistake --explain exists for: names that differ only in case
      // share nothing, so the join becomes a product.
      {"names differing in case", "JOIN(A,B)\n\nA(Store int)\n1\n2\n\nB(store int)\n1\n2\n",
       "natjoin: join 1 of 1: A (2 rows) with B (2 rows), no shared column: Cartesian product "
       "-> 4 rows; index built in TIME\n"
       "natjoin: note: column Store of A and column store of B differ only in case, so they "
       "are not joined\n"
       "natjoin: streaming pass: 4 rows written in TIME\n"},
      // A name like several before it is noted with each, in byte order of
      // theirs, each with the relation it came from.
      {"several names differing in case",
       "JOIN(A,B,C)\n\nA(Store int)\n1\n\nB(STORE int)\n2\n\nC(store int)\n3\n",
       "natjoin: join 1 of 2: A (1 row) with B (1 row), no shared column: Cartesian product "
       "-> 1 row; index built in TIME\n"
       "natjoin: note: column Store of A and column STORE of B differ only in case, so they "
       "are not joined\n"
       "natjoin: join 2 of 2: previous result (1 row) with C (1 row), no shared column: "
       "Cartesian product -> 1 row; index built in TIME\n"
       "natjoin: note: column STORE of B and column store of C differ only in case, so they "
       "are not joined\n"
       "natjoin: note: column Store of A and column store of C differ only in case, so they "
       "are not joined\n"
       "natjoin: streaming pass, all 2 joins at once: 1 row written in TIME\n"},
      // The third relation meets a column of the first, carried through
      // the previous result; names that could run into the text are quoted.
      {"column of an earlier relation, odd names",
       "JOIN(A,B,C)\n\nMy T(X int)\n1\n2\n\nB(Y int,Z int)\n5,6\n\nC(X int)\n2\n",
       "natjoin: join 1 of 2: 'My T' (2 rows) with B (1 row), no shared column: Cartesian "
       "product -> 2 rows; index built in TIME\n"
       "natjoin: join 2 of 2: previous result (2 rows) with C (1 row) on X -> 1 row; index "
       "built in TIME\n"
       "natjoin: streaming pass, all 2 joins at once: 1 row written in TIME\n"},
      // Names reach the terminal as text: an escape sequence would clear it.
      {"control bytes in names",
       "JOIN(A,B)\n\nA\x1b[2J(K\x1b[31m int)\n1\n\nB\x9b"
       "2J(K\x1b[31m int, k\x1b[31m int)\n1,2\n",
       "natjoin: join 1 of 1: A\\033[2J (1 row) with B\\2332J (1 row) on K\\033[31m -> 1 row; "
       "index built in TIME\n"
       "natjoin: note: column K\\033[31m of A\\033[2J and column k\\033[31m of B\\2332J "
       "differ only in case, so they are not joined\n"
       "natjoin: streaming pass: 1 row written in TIME\n"},
      {"empty column name shared", "JOIN(A,B)\n\nA(Y int,Z int)\n1,2\n\nB(Y int,Z int)\n1,3\n",
       "natjoin: join 1 of 1: A (1 row) with B (1 row) on Y, '' -> 0 rows; index built in "
       "TIME\n"
       "natjoin: streaming pass: 0 rows written in TIME\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportOf(c.input), c.report) << c.name;
}

// A triangle whose second relation has a group of 40 rows, of which the
// third matches one: the step before the cycle closes is narrowed, and
// says how many rows that matched it left out; they never reach the next.
TEST(Explain, SaysWhichRelationTheGroupsBeforeACycleAreNarrowedTo) {
  std::string text = "JOIN(R,S,T)\n\nR(A int, B int)\n1,0\n2,0\n\nS(B int, C int)\n";
  for (int c = 0; c < 40; ++c) text += "0," + std::to_string(c) + "\n";
  text += "\nT(C int, A int)\n7,1\n8,3\n";
  EXPECT_EQ(ReportOf(text, UINT64_MAX),
            "natjoin: join 1 of 2: R (2 rows) with S (40 rows) on B -> 1 row; index built in "
            "TIME; large groups narrowed to the rows T can match, 79 rows left out\n"
            "natjoin: join 2 of 2: previous result (1 row) with T (2 rows) on C, A -> 1 row; "
            "index built in TIME\n"
            "natjoin: streaming pass, all 2 joins at once: 1 row written in TIME\n");
  // Without room for the indexes it needs, nothing is narrowed.
  EXPECT_EQ(ReportOf(text),
            "natjoin: join 1 of 2: R (2 rows) with S (40 rows) on B -> 80 rows; index built in "
            "TIME\n"
            "natjoin: join 2 of 2: previous result (80 rows) with T (2 rows) on C, A -> 1 row; "
            "index built in TIME\n"
            "natjoin: streaming pass, all 2 joins at once: 1 row written in TIME\n");
}

// A product with a step on relation 0 after it: the rows of A that C has
// no row for are dropped before they meet B, and the report says how many
// looked B up. A relation with no row leaves every step unrun.
TEST(Explain, SaysHowManyRowsLookedUpAStepWhereSomeWereDroppedBefore) {
  const struct {
    const char* name;
    std::string input;
    std::string report;
  } cases[] = {
      {"dropped before a product",
       "JOIN(A,B,C)\n\nA(X int)\n1\n2\n3\n4\n\nB(Y int)\n7\n8\n\nC(X int, Z int)\n3,30\n"
       "1,10\n3,31\n",
       "natjoin: join 1 of 2: A (4 rows, 2 looked up) with B (2 rows), no shared column: "
       "Cartesian product -> 4 rows; index built in TIME\n"
       "natjoin: join 2 of 2: previous result (4 rows) with C (3 rows) on X -> 6 rows; index "
       "built in TIME\n"
       "natjoin: streaming pass, all 2 joins at once: 6 rows written in TIME\n"},
      {"an empty relation", "JOIN(A,B,C)\n\nA(X int)\n1\n2\n\nB(Y int)\n\nC(X int)\n1\n",
       "natjoin: join 1 of 2: A (2 rows, 0 looked up) with B (0 rows), no shared column: "
       "Cartesian product -> 0 rows; index built in TIME\n"
       "natjoin: join 2 of 2: previous result (0 rows) with C (1 row) on X -> 0 rows; index "
       "built in TIME\n"
       "natjoin: streaming pass, all 2 joins at once: 0 rows written in TIME\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportOf(c.input), c.report) << c.name;
}

TEST(FormatDuration, PicksAReadableUnit) {
  using std::chrono::nanoseconds;
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0 us"},
      {850'000, "850 us"},
      {999'400, "999 us"},
      {999'600, "1.0 ms"},
      {12'540'000, "12.5 ms"},
      {999'960'000, "1.00 s"},
      {3'254'000'000, "3.25 s"},
      {125'000'000'000, "125.00 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace

namespace {

TEST(Explain, AJoinByPartsSaysSoInsteadOfIndexTimes) {
  const std::string text = "JOIN(A,B)\n\nA(X int, Y int)\n1,2\n3,4\n\nB(Y int, Z int)\n4,5\n";
  // A budget of nothing: every relation is streamed and joined by parts.
  const RelationFile file =
      ReadRelationFile(text, "t.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  Explain explain(file);
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, file, JoinSettings::ByParts({1000, ""}), out, &explain);
  static const std::regex kTime("[0-9.]+ (us|ms|s)\\b");
  EXPECT_EQ(std::regex_replace(explain.Report(), kTime, "TIME"),
            "natjoin: join 1 of 1: A (2 rows) with B (1 row) on Y -> 1 row\n"
            "natjoin: the relations do not fit the memory budget of 1000 bytes: joined step by "
            "step, by parts in temporary files: 1 row written in TIME\n");
}

}  // namespace

namespace {

// What a run tells a listener that is not the report: the counts the
// engine hands every listener, and whether it joined by parts.
class CountsHeard : public RunListener {
 public:
  void JoiningByParts(uint64_t /*budget*/) override { by_parts = true; }
  void Finished(const StepCounts& done) override { counts = done; }
  StepCounts counts;
  bool by_parts = false;
};

struct Observed {
  std::string output;
  StepCounts counts;
  bool by_parts = false;
  std::string report;  // with --explain only
};

// Reads, plans and joins `text` as natjoin run with `options` does, on
// `threads` (morsels of `morsel_rows`, 0 for the default), explained or
// not: the counts come from the engine through a listener that every run
// has, not from the report.
Observed Observe(const std::string& text, const std::vector<std::string_view>& options,
                 unsigned threads, size_t morsel_rows, bool explained) {
  std::vector<std::string_view> args = options;
  const std::string threads_option = "--threads=" + std::to_string(threads);
  args.insert(args.end(), {threads_option, "t.rel", "out.rel"});
  RunPlan plan = PlanRun(ParseCommandLine(args), {threads, uint64_t{1} << 30, ""});
  plan.reading = PlanReading(plan, 0);
  // Explained as a whole run is, from reading to the end.
  Explain explain(threads);
  if (explained) explain.Reading("t.rel");
  RelationFile file = ReadRelationFile(text, "t.rel", plan.reading);
  plan.join = PlanJoin(plan, file);
  if (plan.join.mode == JoinMode::kByParts) StreamAll(file);
  plan.join.threads.morsel_rows = morsel_rows;
  CountsHeard heard;
  RunListeners listeners;
  listeners.Add(&heard);
  listeners.Add(explained ? &explain : nullptr);
  Observed observed;
  {
    OutputBuffer out(&observed.output);
    WriteJoinOutput(text, file, plan.join, out, &listeners);
  }
  observed.counts = heard.counts;
  observed.by_parts = heard.by_parts;
  if (explained) {
    explain.Ended();
    observed.report = explain.Report() + explain.Times();
  }
  return observed;
}

std::string Lines(const char* header, int from, int to, int step,
                  const std::function<std::string(int)>& row) {
  std::string text = std::string(header) + "\n";
  for (int i = from; i < to; i += step) text += row(i) + "\n";
  return text;
}

// An explained run does the work of one that is not: the same bytes, and
// the same counts of each step's rows looked up, put out and left out, on
// one thread or several and joined by parts. The files take every way a
// run has to skip work: tuples dropped early, groups narrowed, and a join
// by parts.
TEST(Explain, AnExplainedRunDoesTheWorkOfOneThatIsNot) {
  const auto n = [](int i) { return std::to_string(i); };
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string_view> options;
    // Which way of skipping work the file takes; checked on the counts of
    // the run that is not explained.
    enum { kDropsEarly, kNarrows, kNone, kByParts } skips;
  };
  const Case cases[] = {
      // D and E are checked as soon as A and B are joined, before the
      // products with B and C multiply what they would drop.
      {"a chain with steps checked early",
       "JOIN(A,B,C,D,E)\n\n" + Lines("A(x int)", 0, 600, 1, n) + "\n" +
           Lines("B(y int)", 0, 20, 1, n) + "\n" + Lines("C(z int)", 5, 7, 1, n) + "\n" +
           Lines("D(x int)", 0, 600, 7, n) + "\n" + Lines("E(y int)", 2, 3, 1, n),
       {},
       Case::kDropsEarly},
      // S's group for each B holds 150 rows, of which T matches one.
      {"a skewed cycle",
       "JOIN(R,S,T)\n\n" +
           Lines("R(A int, B int)", 0, 300, 1,
                 [](int i) { return std::to_string(i) + "," + std::to_string(i % 2); }) +
           "\n" +
           Lines("S(B int, C int)", 0, 300, 1,
                 [](int i) { return std::to_string(i % 2) + "," + std::to_string(i); }) +
           "\n" +
           Lines("T(C int, A int)", 0, 300, 3,
                 [](int i) { return std::to_string((i * 7) % 300) + "," + std::to_string(i); }),
       {},
       Case::kNarrows},
      {"a product",
       "JOIN(A,B)\n\n" + Lines("A(x int)", 0, 50, 1, n) + "\n" + Lines("B(y int)", 0, 40, 1, n),
       {},
       Case::kNone},
      // Far past 64 KiB: every relation streamed, each step done by parts.
      {"a join by parts in 64 KiB",
       "JOIN(R,S,T)\n\n" +
           Lines("R(A int, B char(12))", 0, 4000, 1,
                 [](int i) { return std::to_string(i) + ",'b" + std::to_string(i % 97) + "'"; }) +
           "\n" +
           Lines("S(B char(12), C int)", 0, 4000, 1,
                 [](int i) { return "'b" + std::to_string(i % 89) + "'," + std::to_string(i); }) +
           "\n" +
           Lines("T(C int, A int)", 0, 4000, 5,
                 [](int i) { return std::to_string(i) + "," + std::to_string((i * 3) % 4000); }),
       {"--memory-limit=64K"},
       Case::kByParts},
  };
  const struct {
    unsigned threads;
    size_t morsel_rows;
  } kThreads[] = {{1, 0}, {3, 0}, {3, 7}};
  for (const Case& c : cases) {
    const Observed plain = Observe(c.text, c.options, 1, 0, /*explained=*/false);
    ASSERT_FALSE(plain.counts.empty()) << c.what;
    bool dropped = false;
    uint64_t narrowed = 0;
    for (size_t k = 1; k < plain.counts.size(); ++k) {
      dropped = dropped || plain.counts[k].probed < plain.counts[k - 1].produced;
      narrowed += plain.counts[k].narrowed;
    }
    EXPECT_EQ(dropped, c.skips == Case::kDropsEarly) << c.what;
    EXPECT_EQ(narrowed > 0, c.skips == Case::kNarrows) << c.what;
    EXPECT_EQ(plain.by_parts, c.skips == Case::kByParts) << c.what;
    EXPECT_GT(plain.counts.back().produced, 0u) << c.what;
    for (const auto& threads : kThreads) {
      for (const bool explained : {false, true}) {
        const Observed run =
            Observe(c.text, c.options, threads.threads, threads.morsel_rows, explained);
        const std::string where = std::string(c.what) + " on " + std::to_string(threads.threads) +
                                  " threads, morsels of " + std::to_string(threads.morsel_rows) +
                                  (explained ? ", explained" : "");
        EXPECT_EQ(DescribeDifference(run.output, plain.output), "") << where;
        EXPECT_EQ(run.counts, plain.counts) << where;
        EXPECT_EQ(run.report.empty(), !explained) << where;
      }
    }
  }
}

// The times of a run's phases come in the order the run goes through
// them, a line each, then the whole run's, each with its wall time, its CPU
// time in user and system time, and how busy the run's threads were: for a
// join in memory on one thread or several, in CSV, by parts, and for a SQL
// script.
TEST(Explain, TimesEachPhaseOfTheRunInTheOrderItGoes) {
  const auto n = [](int i) { return std::to_string(i); };
  const std::string text =
      "JOIN(A,B)\n\n" + Lines("A(x int)", 0, 8000, 1, n) + "\n" + Lines("B(x int)", 0, 8000, 2, n);
  const std::vector<std::string> in_memory = {
      "reading", "indexing", "the echo", "joining and writing", "committing", "the whole run"};
  const struct {
    std::vector<std::string_view> options;
    unsigned threads;
    std::vector<std::string> phases;
  } cases[] = {
      {{}, 1, in_memory},
      {{}, 3, in_memory},
      {{"--format=csv"}, 3, in_memory},
      {{"--memory-limit=64K"},
       1,
       {"reading", "joining by parts and writing", "committing", "the whole run"}},
      {{"--format=sql"}, 2, {"reading", "writing the script", "committing", "the whole run"}},
  };
  static const std::regex kLine(
      "natjoin: time of ([a-z ]+): ([0-9.]+ (us|ms|s)) wall, ([0-9.]+ (us|ms|s)) CPU \\(([0-9.]+ "
      "(us|ms|s)) user, ([0-9.]+ (us|ms|s)) system\\): [0-9]+% of ([0-9]+) threads? busy");
  for (const auto& c : cases) {
    std::string where = std::to_string(c.threads) + " threads";
    for (std::string_view option : c.options) where += " " + std::string(option);
    std::string report = Observe(text, c.options, c.threads, 0, /*explained=*/true).report;
    std::vector<std::string> phases;
    std::smatch match;
    for (size_t at; (at = report.find("natjoin: time of ")) != std::string::npos;) {
      report.erase(0, at);
      const std::string line = report.substr(0, report.find('\n'));
      report.erase(0, line.size() + 1);
      ASSERT_TRUE(std::regex_match(line, match, kLine)) << where << ": " << line;
      phases.push_back(match[1]);
      EXPECT_EQ(match[10], std::to_string(c.threads)) << where << ": " << line;
    }
    EXPECT_EQ(phases, c.phases) << where;
  }
}

// A report of a pass alone, with no run around it, has no times.
TEST(Explain, APassAloneHasNoTimes) {
  const std::string text = "JOIN(A,B)\n\nA(X int)\n1\n\nB(X int)\n1\n";
  const RelationFile file = ReadRelationFile(text, "t.rel");
  Explain explain(file);
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, file, {}, out, &explain);
  EXPECT_EQ(explain.Times(), "");
  EXPECT_NE(explain.Report(), "");
}

}  // namespace
