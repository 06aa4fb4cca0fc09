#include "run/explain.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/output_buffer.h"
#include "run/input/reader.h"
#include "run/join_pass.h"

namespace {

// The report of a whole join pass over the relation file `text`, with its
// durations, which vary from run to run, replaced by TIME.
std::string ReportOf(const std::string& text, const SpillSettings& spill = {}) {
  const RelationFile file = ReadRelationFile(text, "t.rel");
  Explain explain(file);
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, file, out, &explain, {}, {}, spill);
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
// third matches one: the step before the cycle closes is narrowed, and the
// counts are those of every path.
TEST(Explain, SaysWhichRelationTheGroupsBeforeACycleAreNarrowedTo) {
  std::string text = "JOIN(R,S,T)\n\nR(A int, B int)\n1,0\n2,0\n\nS(B int, C int)\n";
  for (int c = 0; c < 40; ++c) text += "0," + std::to_string(c) + "\n";
  text += "\nT(C int, A int)\n7,1\n8,3\n";
  const std::string report =
      "natjoin: join 1 of 2: R (2 rows) with S (40 rows) on B -> 80 rows; index built in TIME; "
      "large groups narrowed to the rows T can match\n"
      "natjoin: join 2 of 2: previous result (80 rows) with T (2 rows) on C, A -> 1 row; index "
      "built in TIME\n"
      "natjoin: streaming pass, all 2 joins at once: 1 row written in TIME\n";
  EXPECT_EQ(ReportOf(text, {UINT64_MAX, ""}), report);
  // Without room for the indexes it needs, nothing is narrowed.
  std::string plain = report;
  plain.erase(plain.find("; large"), plain.find('\n') - plain.find("; large"));
  EXPECT_EQ(ReportOf(text), plain);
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
  const RelationFile file = ReadRelationFile(text, "t.rel", true, 1, /*hold_budget=*/0);
  Explain explain(file);
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, file, out, &explain, {}, {}, {1000, ""});
  static const std::regex kTime("[0-9.]+ (us|ms|s)\\b");
  EXPECT_EQ(std::regex_replace(explain.Report(), kTime, "TIME"),
            "natjoin: join 1 of 1: A (2 rows) with B (1 row) on Y -> 1 row\n"
            "natjoin: the relations do not fit the memory budget of 1000 bytes: joined step by "
            "step, by parts in temporary files: 1 row written in TIME\n");
}

}  // namespace
