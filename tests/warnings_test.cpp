// Warnings: a file that the rules read otherwise than its text suggests is
// read by the rules all the same, and the user is told where and what was
// made of it; --strict fails such a run, -q silences the warnings.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/input/input_error.h"
#include "run/input/reader.h"
#include "tests/binary_run.h"

namespace {

namespace fs = std::filesystem;

// What --strict says of `warned`, the warnings of a run: the same lines as
// errors, then why they fail the run.
std::string AsErrors(const std::string& warned, size_t count) {
  const std::string lead = "natjoin: warning: ";
  std::string errors;
  for (size_t at = 0; at < warned.size();) {
    const size_t end = warned.find('\n', at) + 1;
    std::string line = warned.substr(at, end - at);
    if (line.rfind(lead, 0) == 0) line = "natjoin: " + line.substr(lead.size());
    errors += line;
    at = end;
  }
  return errors + "natjoin: " + std::to_string(count) + (count == 1 ? " warning" : " warnings") +
         ", and --strict makes them errors: nothing was written\n";
}

const std::string kTail = "\nC(Id int)\n1\n";

class Warnings : public BinaryTest {};

// One small file for each kind: the warning, the output the same bytes as
// without it; --strict fails the run and leaves the old output; -q says
// nothing.
TEST_F(Warnings, EachKindWarnsFailsWithStrictAndIsSilencedByQuiet) {
  const struct {
    const char* kind;
    std::string input;
    std::string warned;
    std::vector<std::string> extra_args = {};
  } cases[] = {
      {"no space after a comma in a header",
       "JOIN(S,C)\n\nS(Id int,Name char(9))\n1,'Ana'\n" + kTail,
       "natjoin: warning: in.rel:3:11: no space after the comma: the next column is read as "
       "'ame'\n"
       "  3 | S(Id int,Name char(9))\n"
       "    |           ^\n"},
      {"a type that is neither int nor char",
       "JOIN(S,C)\n\nS(Id INT, Name char(9))\n1,'Ana'\n" + kTail,
       "natjoin: warning: in.rel:3:6: type 'INT' begins with neither a lowercase i (int) nor c "
       "(char): column 'Id' is read as text, its values quoted in the result\n"
       "  3 | S(Id INT, Name char(9))\n"
       "    |      ^\n"},
      {"a quote inside a value",
       "JOIN(S,C)\n\nS(Id int, Name char(9), Town char(9))\n1,O'Brien\n" + kTail,
       "natjoin: warning: in.rel:4:4: a single quote inside a value ends it, and the character "
       "after the quote is dropped: the line is read as '1', 'O', 'rien'\n"
       "  4 | 1,O'Brien\n"
       "    |    ^\n"},
      {"a tab before a quote", "JOIN(S,C)\n\nS(Id int, Name char(9))\n1\t'Ana'\n" + kTail,
       "natjoin: warning: in.rel:4:3: a tab is no separator: the quote after it ends the value, "
       "and the character after the quote is dropped: the line is read as '1\\011', 'na'\n"
       "  4 | 1\\011'Ana'\n"
       "    |      ^\n"},
      {"a comma between quotes",
       "JOIN(S,C)\n\nS(Id int, Name char(9), Town char(9))\n1,'Ana,Bo'\n" + kTail,
       "natjoin: warning: in.rel:4:7: a comma between quotes still ends the value: the line is "
       "read as '1', 'Ana', 'Bo'\n"
       "  4 | 1,'Ana,Bo'\n"
       "    |       ^\n"},
      {"a comma at the end of a row", "JOIN(S,C)\n\nS(Id int, Name char(9))\n1,'Ana',\n" + kTail,
       "natjoin: warning: in.rel:4:8: a comma at the end of a line adds no value: the row is "
       "read as 2 values (an empty value is written '')\n"
       "  4 | 1,'Ana',\n"
       "    |        ^\n"},
      {"a header with no empty line before it",
       "JOIN(S,T)\n\nS(Id int, Name char(9))\n1,'Ana'\nC(Id int, Room int)\n1,2\n\nT(Id int)\n1\n",
       "natjoin: warning: in.rel:5: this line looks like a relation header, but it is read as a "
       "row of S: an empty line must come before a header\n"
       "  5 | C(Id int, Room int)\n"},
      {"a last line without a line break",
       "JOIN(S,C)\n\nS(Id int, Name char(9))\n1,'Ana'\n\nC(Id int)\n1\n2",
       "natjoin: warning: in.rel:8: the last line has no line break after it, so it is not read "
       "as a row of C\n"
       "  8 | 2\n"},
      {"more blocks than the first line names",
       "JOIN(S,C)\n\nS(Id int, Name char(9))\n1,'Ana'\n" + kTail + "\nE(Id int)\n1\n",
       "natjoin: warning: in.rel:9: the first line names 2 relations, so this line and the rest "
       "of the file are not read\n"
       "  9 | E(Id int)\n"},
      {"names that differ only in case",
       "JOIN(S,C)\n\nS(CustId int, Name char(9))\n1,'Ana'\n\nC(custid int, Room int)\n1,7\n",
       "natjoin: warning: in.rel:6:3: column 'custid' of C and column 'CustId' of S (line 3) "
       "differ only in case, so they are not joined\n"
       "  6 | C(custid int, Room int)\n"
       "    |   ^\n"},
      {"a path after OUTPUT",
       "JOIN(S,C)\n\nS(Id int, Name char(9))\n1,'Ana'\n" + kTail,
       "natjoin: warning: 'x.rel' is ignored: only the first two paths count, INPUT 'in.rel' "
       "and OUTPUT 'out.rel'\n",
       {"x.rel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Write("in.rel", c.input);
    const auto run = [&](std::vector<std::string> options) {
      options.insert(options.end(), {"in.rel", "out.rel"});
      options.insert(options.end(), c.extra_args.begin(), c.extra_args.end());
      return Natjoin(options);
    };
    fs::remove(dir_ / "out.rel");
    const RunResult quiet = run({"-q"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const std::string output = Read("out.rel");
    EXPECT_EQ(output.rfind(c.input, 0), 0u) << "the echo first";

    Write("out.rel", "old\n");
    const RunResult warned = run({});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err, c.warned);
    EXPECT_EQ(Read("out.rel"), output) << "the same bytes, warned or not";

    Write("out.rel", "old\n");
    for (const char* strict : {"--strict", "--strict -q"}) {
      const RunResult failed =
          strict == std::string("--strict") ? run({"--strict"}) : run({"--strict", "--quiet"});
      EXPECT_EQ(failed.status, 1) << strict;
      // Errors are shown, -q or not.
      EXPECT_EQ(failed.err, AsErrors(c.warned, 1)) << strict;
      EXPECT_EQ(Read("out.rel"), "old\n") << strict;
      EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "out.rel"})) << strict;
    }
  }
}

// A few of each kind are shown, in file order, then a count of the rest.
TEST_F(Warnings, AFewOfEachKindThenACount) {
  std::string input = "JOIN(S,C)\n\nS(Id int, Name char(9), Town char(9))\n";
  for (int i = 0; i < 10; ++i) input += std::to_string(i) + ",O'Brien\n";
  input += "10,'Ana','Bo',\n" + kTail;
  Write("in.rel", input);
  const RunResult run = Natjoin({"in.rel", "out.rel"});
  EXPECT_EQ(run.status, 0);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    expected += "natjoin: warning: in.rel:" + std::to_string(4 + i) +
                ":4: a single quote inside a value ends it, and the character after the quote "
                "is dropped: the line is read as '" +
                std::to_string(i) + "', 'O', 'rien'\n  " + std::to_string(4 + i) + " | " +
                std::to_string(i) + ",O'Brien\n    |    ^\n";
  }
  expected +=
      "natjoin: warning: in.rel:14:14: a comma at the end of a line adds no value: the row is "
      "read as 3 values (an empty value is written '')\n"
      "  14 | 10,'Ana','Bo',\n"
      "     |              ^\n"
      "natjoin: warning: in.rel: 7 more with a quote inside a value (10 in all)\n";
  EXPECT_EQ(run.err, expected);
}

// Warnings found before an error are shown before it: they may say why.
TEST_F(Warnings, ComeBeforeAnErrorTheyExplain) {
  Write("in.rel", "JOIN(S,C)\n\nS(Id int, Name char(9))\n1,'Ana'\nC(Id int, Room int)\n1,2\n");
  const RunResult run = Natjoin({"in.rel", "out.rel"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "natjoin: warning: in.rel:5: this line looks like a relation header, but it is read "
            "as a row of S: an empty line must come before a header\n"
            "  5 | C(Id int, Room int)\n"
            "natjoin: in.rel:7: the file ends after 1 relation block, but its first line names 2 "
            "relations\n");
  EXPECT_FALSE(Exists("out.rel"));
  EXPECT_EQ(Natjoin({"-q", "in.rel", "out.rel"}).err,
            "natjoin: in.rel:7: the file ends after 1 relation block, but its first line names 2 "
            "relations\n");
}

// A block long enough to be split on several threads gives the same
// warnings, in file order, whatever the thread count.
TEST_F(Warnings, TheSameWhateverTheThreadCount) {
  std::string input = "JOIN(S,C)\n\nS(Id int, Name char(9), Town char(9))\n";
  for (int i = 0; i < 300000; ++i) {
    input += std::to_string(i) + (i % 50000 == 49999 ? ",O'Brien\n" : ",'Ana','Porto'\n");
  }
  input += kTail;
  Write("in.rel", input);
  const RunResult one = Natjoin({"--threads=1", "--no-echo", "in.rel", "out.rel"});
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(MessageLines(one.err), 4u) << one.err;
  EXPECT_EQ(one.err.rfind("natjoin: warning: in.rel:50003:", 0), 0u) << one.err;
  for (const char* threads : {"--threads=2", "--threads=4"}) {
    const RunResult run = Natjoin({threads, "--no-echo", "in.rel", "out.rel"});
    EXPECT_EQ(run.status, 0) << threads;
    EXPECT_EQ(run.err, one.err) << threads;
  }
}

// The kinds of warning that reading `text` gives, by number.
std::set<int> KindsOf(const std::string& text) {
  InputWarnings warnings;
  ReadSettings how;
  how.warnings = &warnings;
  try {
    ReadRelationFile(text, "f.rel", how);
  } catch (const InputError&) {
    // Some of the files are malformed on purpose: their warnings count.
  }
  std::set<int> kinds;
  for (int k = 0; k < static_cast<int>(WarningKind::kCount); ++k) {
    if (warnings.count(static_cast<WarningKind>(k)) > 0) kinds.insert(k);
  }
  return kinds;
}

// Well-formed files warn of nothing: the examples, as the binary runs them.
TEST_F(Warnings, NoneForTheExamples) {
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(NATJOIN_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() != ".rel") continue;
    ++files;
    for (const char* threads : {"--threads=1", "--threads=3"}) {
      const RunResult run = Natjoin({threads, entry.path().string(), "out.rel"});
      EXPECT_EQ(run.status, 0) << entry.path();
      EXPECT_EQ(run.err, "") << entry.path();
    }
  }
  EXPECT_GT(files, 5u);
}

// The fuzz seeds hold edge cases of the rules on purpose: each warns of
// just the kinds it holds, the others of none.
TEST(WarningsOfTheFuzzSeeds, JustTheKindsEachHolds) {
  using K = WarningKind;
  const std::map<std::string, std::set<K>> planted = {
      {"early-checks-two-levels", {K::kTypeWord}},            // "(b t)": a type word t
      {"no_final_break.rel", {K::kLastLineUnread}},           // its last row, "1"
      {"odd_header.rel", {K::kHeaderSpacing, K::kTypeWord}},  // "A int,B int", varchar
      {"three.rel", {K::kTypeWord}},                          // Z float
  };
  size_t files = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(NATJOIN_SOURCE_DIR) / "tests" / "fuzz_corpus" / "natjoin")) {
    ++files;
    const std::string name = entry.path().filename().string();
    const auto found = planted.find(name);
    std::set<int> expected;
    if (found != planted.end()) {
      for (K kind : found->second) expected.insert(static_cast<int>(kind));
    }
    EXPECT_EQ(KindsOf(ReadFile(entry.path()).value()), expected) << name;
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
