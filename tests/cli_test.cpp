// End-to-end tests of the natjoin command line: the built binary runs in a
// temporary folder, and its output file, standard output, standard error and
// exit status are compared whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "tests/binary_run.h"
#include "tests/output_difference.h"

namespace {

namespace fs = std::filesystem;

// Three relations: a join on Store, then a Cartesian product with Size.
const char kThree[] =
    "JOIN(Item,Store,Size)\n"
    "\n"
    "Item(No int, Store int)\n"
    "1,7\n"
    "2,9\n"
    "\n"
    "Store(Store int, Town char(5))\n"
    "7,'north'\n"
    "9,'south'\n"
    "\n"
    "Size(Size char(1))\n"
    "'S'\n"
    "'M'\n"
    "'L'";

// The input (the last line has no line break, so the echo ends with its
// one), then the result block.
const std::string kThreeOutput = std::string(kThree) + "\n" +
                                 "result(No int, Size char(1), Store int, Town char(5))\n"
                                 "1,'S',7,'north'\n"
                                 "1,'M',7,'north'\n"
                                 "2,'S',9,'south'\n"
                                 "2,'M',9,'south'\n";

// What a run on kThree says of its last line, which it does not read.
const char kThreeWarning[] =
    "natjoin: warning: in.rel:14: the last line has no line break after it, so it is not read "
    "as a row of Size\n"
    "  14 | 'L'\n";

// This follows the message whenever the exit status is 2. Failures of a well-formed call exit with
// 1 and print a single line without it, so the tests for those compare against their message
// alone.
const char kHint[] =
    "Usage: natjoin [OPTION]... INPUT OUTPUT\n"
    "Try 'natjoin --help' for more information.\n";

// Durations vary from run to run; the report's shape does not.
// The --explain report without its times, which differ from run to run,
// nor the times of its phases, which differ with the machine too: only
// their names are left.
std::string WithoutTimes(const std::string& report) {
  static const std::regex kPhase("(natjoin: time of [^:\n]+): [^\n]*");
  static const std::regex kTime("[0-9.]+ (us|ms|s)\\b");
  return std::regex_replace(std::regex_replace(report, kPhase, "$1"), kTime, "TIME");
}

// GoogleTest builds a new fixture for each TEST_F, so tests share no files. The cases looped over
// inside one test do share the directory, which is why those loops rewrite or remove files before
// a run.
class Cli : public BinaryTest {};

// An output large enough to go past the page cache comes out whole and
// exact, in place of the old file.
TEST_F(Cli, LargeOutputIsWrittenWholeAndExact) {
  // A Cartesian product of 3,000 x 3,000 rows: 9 M result lines of 28
  // bytes, some 250 MB.
  constexpr int kRows = 3000;
  std::vector<std::string> a_values, b_values;
  std::string input = "JOIN(A,B)\n\nA(a int)\n";
  for (int i = 0; i < kRows; ++i) {
    a_values.push_back(std::to_string(1000 + i));
    input += a_values.back() + "\n";
  }
  input += "\nB(b char(20))\n";
  for (int j = 0; j < kRows; ++j) {
    b_values.push_back("'" + std::string(16, 'v') + std::to_string(1000 + j) + "'");
    input += b_values.back() + "\n";
  }
  Write("in.rel", input);
  Write("out.rel", "old content that must go\n");

  const RunResult run = Natjoin({"in.rel", "out.rel"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::string expected = input + "\nresult(a int, b char(20))\n";
  expected.reserve(expected.size() + size_t{kRows} * kRows * 28);
  for (const std::string& a : a_values) {
    for (const std::string& b : b_values) {
      expected += a;
      expected += ',';
      expected += b;
      expected += '\n';
    }
  }
  ASSERT_GT(expected.size(), size_t{192} << 20) << "too small to leave the page cache";
  EXPECT_EQ(DescribeDifference(Read("out.rel"), expected), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "out.rel"})) << "a file left behind";
}

TEST_F(Cli, TwoArgumentRunWritesTheOutputFileAndNothingElse) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
    std::string err;
  } cases[] = {
      {"worked example", kItems, kItemsOutput, ""},
      {"three relations, last line without a line break", kThree, kThreeOutput, kThreeWarning},
  };
  for (const auto& c : cases) {
    Write("in.rel", c.input);
    // Longer than the new output: none of it may remain at the end.
    Write("out.rel", std::string(10000, 'o') + "\n");
    const RunResult run = Natjoin({"in.rel", "out.rel"});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(Read("out.rel"), c.output) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "out.rel"})) << c.name;
  }
}

// Operands after OUTPUT are ignored: the run is the two-operand run, byte
// for byte, and the extra names are neither read nor written.
TEST_F(Cli, OperandsAfterTheOutputAreIgnored) {
  const std::vector<std::string> cases[] = {
      {"in.rel", "out.rel", "more.rel"},
      {"in.rel", "out.rel", "absent.rel", "more.rel", "in.rel"},
      {"in.rel", "out.rel", "-"},
      {"in.rel", "out.rel", "more.rel", "--explain"},
      {"in.rel", "out.rel", "--", "--bogus", "-x"},
      {"in.rel", "-", "more.rel"},
  };
  const std::string more = "JOIN(M)\n\nM(m int)\n5\n";
  for (const auto& args : cases) {
    std::string what;
    for (const std::string& arg : args) what += " " + arg;
    const std::vector<std::string> two = {args[0], args[1]};
    const bool explain = std::find(args.begin(), args.end(), "--explain") != args.end();
    std::vector<std::string> control_args = two;
    if (explain) control_args.insert(control_args.begin(), "--explain");

    Write("in.rel", kThree);
    Write("more.rel", more);
    fs::remove(dir_ / "out.rel");
    const RunResult control = Natjoin(control_args);
    const std::string control_output = Read("out.rel");
    fs::remove(dir_ / "out.rel");

    const RunResult run = Natjoin(args);
    EXPECT_EQ(run.status, 0) << what << ": " << run.err;
    EXPECT_EQ(run.status, control.status) << what;
    EXPECT_EQ(run.out, control.out) << what;
    // Each path ignored is warned of, before what the run says.
    std::string ignored;
    for (size_t k = 2; k < args.size(); ++k) {
      if (args[k] == "--explain" || args[k] == "--") continue;
      ignored += "natjoin: warning: '" + args[k] +
                 "' is ignored: only the first two paths "
                 "count, INPUT 'in.rel' and OUTPUT '" +
                 args[1] + "'\n";
    }
    EXPECT_EQ(WithoutTimes(run.err), ignored + WithoutTimes(control.err)) << what;
    EXPECT_EQ(Read("out.rel"), control_output) << what;
    EXPECT_EQ(args[1] == "-" ? run.out : Read("out.rel"), kThreeOutput) << what;
    EXPECT_EQ(Read("more.rel"), more) << what;
    EXPECT_EQ(Read("in.rel"), kThree) << what;
    EXPECT_FALSE(Exists("absent.rel")) << what;
  }
}

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
  // The expected text comes from HelpText() and NATJOIN_VERSION, so rewording the help needs no
  // change here. In the third case --help wins over a call that is otherwise complete: in.rel is
  // valid, so out.rel would appear if the join ran.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, HelpText()},
      {{"-h"}, HelpText()},
      {{"in.rel", "out.rel", "--help"}, HelpText()},
      {{"--version"}, std::string("natjoin ") + NATJOIN_VERSION + "\n"},
  };
  Write("in.rel", kItems);
  for (const auto& c : cases) {
    const RunResult run = Natjoin(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, "") << c.args[0];
  }
  // --help and --version only print: no output file appears.
  EXPECT_FALSE(Exists("out.rel"));
}

TEST_F(Cli, HelpOnAFullDiskFails) {
  // /dev/full opens normally and fails writes with "no space left on device". The error may
  // surface only when buffered text is flushed, so the program has to check for it before it exits
  // with success.
  const RunResult run = Natjoin({"--help"}, ">/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "natjoin: write error on standard output\n");
}

TEST_F(Cli, TheHelpExampleGivesTheResultItPromises) {
  // The example is the block of lines indented by two spaces that starts
  // with its first line, JOIN(...).
  std::istringstream help(HelpText());
  // Empty lines inside the example are kept, because they separate the relation blocks; only a
  // non-empty line without the indent ends it. Other lines lose their two spaces, so "  1,7"
  // becomes "1,7".
  std::string line;
  std::string example;
  bool inside = false;
  while (std::getline(help, line)) {
    if (line.rfind("  JOIN(", 0) == 0) inside = true;
    if (!inside) continue;
    if (!line.empty() && line.rfind("  ", 0) != 0) break;
    example += (line.empty() ? line : line.substr(2)) + "\n";
  }
  // If the help were indented differently, the loop would never find its start and the example
  // would stay empty.
  ASSERT_FALSE(example.empty());
  Write("example.rel", example);
  const RunResult run = Natjoin({"example.rel", "out.rel"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read("out.rel"), example + "\nresult(No int, Store int, Town char(5))\n1,7,'north'\n");
  // The sentence in the help is checked against the same row as the output above, so changing the
  // example means changing both expectations.
  EXPECT_NE(HelpText().find("OUTPUT ends with 1,7,'north'."), std::string::npos);
}

TEST_F(Cli, WrongCallsExplainThemselvesAndTouchNoFile) {
  // `error` is the part between "natjoin: " and the hint. In "-out.rel" the letters after the dash
  // are read as short options, so the first of them, 'o', is the one reported.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "missing operand"},
      {{"in.rel"}, "missing OUTPUT operand after 'in.rel'"},
      // Unknown options stay wrong calls, also among ignored operands.
      {{"in.rel", "out.rel", "more.rel", "--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"--frobnicate", "in.rel", "out.rel"}, "unrecognized option '--frobnicate'"},
      {{"-v", "in.rel", "out.rel"}, "invalid option -- 'v'"},
      {{"in.rel", "-out.rel"}, "invalid option -- 'o'"},
      {{"--explain=no", "in.rel", "out.rel"}, "option '--explain' doesn't allow an argument"},
  };
  // A valid input is present, so a refusal can only come from the call itself, and a run that went
  // ahead regardless would leave an output file behind.
  Write("in.rel", kItems);
  for (const auto& c : cases) {
    const RunResult run = Natjoin(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err, "natjoin: " + c.error + "\n" + kHint) << what;
    EXPECT_FALSE(Exists("out.rel")) << what;
    EXPECT_FALSE(Exists("-out.rel")) << what;
    EXPECT_EQ(Read("in.rel"), kItems) << what;
  }
}

TEST_F(Cli, DoubleDashEndsOptionsForPathsThatBeginWithDash) {
  Write("-in.rel", kItems);
  // --explain stands before "--" and still counts as an option, so standard error carries its
  // report and is used only as the failure message.
  const RunResult run = Natjoin({"--explain", "--", "-in.rel", "-out.rel"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read("-out.rel"), kItemsOutput);
}

TEST_F(Cli, DashReadsStandardInputAndWritesStandardOutput) {
  // `redirect` and `pipe_from` are passed to Natjoin; with both empty, standard input is
  // /dev/null. `to_stdout` says where the result must appear, and so also whether out.rel may
  // exist afterwards.
  const struct {
    std::vector<std::string> args;
    std::string redirect;
    std::string pipe_from;
    bool to_stdout;
  } cases[] = {
      {{"-", "out.rel"}, "<in.rel", "", false},
      {{"in.rel", "-"}, "", "", true},
      {{"-", "-"}, "<in.rel", "", true},
      // A pipe cannot be read twice; the echo and the join share one reading.
      {{"-", "out.rel"}, "", "in.rel", false},
      {{"-", "-"}, "", "in.rel", true},
  };
  for (const auto& c : cases) {
    Write("in.rel", kThree);
    fs::remove(dir_ / "out.rel");
    const RunResult run = Natjoin(c.args, c.redirect, c.pipe_from);
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.redirect + c.pipe_from;
    EXPECT_EQ(run.status, 0) << what << ": " << run.err;
    EXPECT_EQ(c.to_stdout ? run.out : Read("out.rel"), kThreeOutput) << what;
    EXPECT_EQ(Exists("out.rel"), !c.to_stdout) << what;
    if (!c.to_stdout) {
      EXPECT_EQ(run.out, "") << what;
    }
    EXPECT_EQ(Read("in.rel"), kThree) << what;
  }
}

TEST_F(Cli, StreamFailuresSayWhatWentWrong) {
  const struct {
    std::vector<std::string> args;
    std::string redirect;
    std::string err;
  } cases[] = {
      {{"-", "-"}, "<bad.rel", "natjoin: -:1: "},
      {{"-", "out.rel"}, "<.", "natjoin: cannot read standard input: it is a directory\n"},
      {{"in.rel", "-"}, ">/dev/full", "natjoin: cannot write standard output: "},
      // Writing over the input would lose it if the run failed.
      {{"in.rel", "-"},
       ">>in.rel",
       "natjoin: standard output is the input file in.rel; writing it would destroy the "
       "input\n"},
      {{"-", "in.rel"},
       "<in.rel",
       "natjoin: the output in.rel is the file on standard input; writing it would destroy "
       "the input\n"},
  };
  for (const auto& c : cases) {
    Write("in.rel", kItems);
    Write("bad.rel", "J\n");
    const RunResult run = Natjoin(c.args, c.redirect);
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.redirect;
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << what << ": " << run.err;
    EXPECT_EQ(MessageLines(run.err), 1u) << what << ": one message: " << run.err;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_FALSE(Exists("out.rel")) << what;
    EXPECT_EQ(Read("in.rel"), kItems) << what;
  }
}

TEST_F(Cli, ExplainDescribesEachStepOnStandardError) {
  const std::string report =
      "natjoin: join 1 of 2: Item (2 rows) with Store (2 rows) on Store -> 2 rows; "
      "index built in TIME\n"
      "natjoin: join 2 of 2: previous result (2 rows) with Size (2 rows), no shared "
      "column: Cartesian product -> 4 rows; index built in TIME\n"
      "natjoin: streaming pass, all 2 joins at once: 4 rows written in TIME\n"
      "natjoin: time of reading\n"
      "natjoin: time of indexing\n"
      "natjoin: time of the echo\n"
      "natjoin: time of joining and writing\n"
      "natjoin: time of committing\n"
      "natjoin: time of the whole run\n";
  Write("in.rel", kThree);
  // The report stays apart from the output, even when that goes to standard output.
  for (const std::string output : {"out.rel", "-"}) {
    // -q leaves out the warning of the last line, not the report.
    const RunResult run = Natjoin({"--explain", "-q", "in.rel", output});
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_EQ(output == "-" ? run.out : Read("out.rel"), kThreeOutput) << output;
    EXPECT_EQ(WithoutTimes(run.err), report) << output;
  }
}

TEST_F(Cli, ExplainSaysNothingAfterAFailedRun) {
  // The first line names two relations but only one block follows, so reading fails before there
  // is a join to report.
  Write("bad.rel", "JOIN(A,B)\n\nA(X int)\n1\n");
  const RunResult run = Natjoin({"--explain", "bad.rel", "out.rel"});
  EXPECT_EQ(run.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(run.err.rfind("natjoin: bad.rel:", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("join 1"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists("out.rel"));
}

TEST_F(Cli, EveryExampleGivesItsExpectedFile) {
  // The directory is scanned, so a new .rel file becomes a case by itself, provided an .expected
  // file with the same stem lies beside it.
  const fs::path examples = fs::path(NATJOIN_SOURCE_DIR) / "examples";
  std::vector<std::string> checked;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".rel") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const std::optional<std::string> expected =
        ReadFile(fs::path(entry.path()).replace_extension(".expected"));
    ASSERT_TRUE(expected.has_value()) << "no .expected file beside " << entry.path();
    // The child changes to the scratch directory first, so the input path has to be absolute; the
    // relative output name then lands in the scratch directory.
    const RunResult run = Natjoin({entry.path().string(), name + ".out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Comparing the optionals keeps a missing output distinct from an empty one, which Read would
    // not do.
    EXPECT_EQ(ReadFile(dir_ / (name + ".out")), expected);
    checked.push_back(name);
  }
  // A scan that found no examples would otherwise pass without having checked anything.
  EXPECT_NE(std::find(checked.begin(), checked.end(), "items"), checked.end())
      << "examples/items.rel was not found";
}

TEST_F(Cli, OutputIsTheEchoThenTheResultBlock) {
  const struct {
    const char* what;
    std::string input;
    std::string block;
    std::string err = "";
  } cases[] = {
      {"final line break: the echo ends with an empty line",
       "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n", "result(A int, B int)\n1,2\n"},
      {"no final line break: no empty line, and the last row is not read",
       "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2", "result(A int, B int)\n",
       "natjoin: warning: in.rel:7: the last line has no line break after it, so it is not read "
       "as a row of S\n  7 | 2\n"},
      {"empty lines inside come out in their places",
       "JOIN(R,S)\n\n\nR(A int)\n1\n\n\n\nS(B int)\n2\n\n", "result(A int, B int)\n1,2\n"},
      {"carriage returns are echoed as they are",
       "JOIN(R,S)\r\n\r\nR(A int)\r\n1\r\n\r\nS(B char(1))\r\nx\r\n",
       "result(A int, B char(1))\n1,'x'\n"},
      {"a single relation", "JOIN(R)\n\nR(Z int, A char(1))\n1,a\n",
       "result(A char(1), Z int)\n'a',1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("in.rel", c.input);
    const RunResult run = Natjoin({"in.rel", "out.rel"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Read("out.rel"), c.input + "\n" + c.block);
  }
}

// One line of message, then the line at fault, with a caret under the
// column where there is one.
TEST_F(Cli, AFailedRunReportsOneMessageAndLeavesTheOutputAlone) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"",
       "natjoin: in.rel: the file is empty; a relation file starts with a line naming the "
       "relations to join, as in JOIN(A,B)\n"},
      {"JOIN(Item,Store)\n\nItem(No int, Store int)\n1,7\n\nStore(Store int, Town char(12), "
       "Zip int)\n7,'north'\n",
       "natjoin: in.rel:7: row has 2 values but relation Store has 3 columns\n"
       "  7 | 7,'north'\n"},
      {"JOIN(A,B)\n\nA(X int)\n1\n",
       "natjoin: in.rel:5: the file ends after 1 relation block, but its first line names 2 "
       "relations\n"},
      {"JOIN(A,B\n\n",
       "natjoin: in.rel:1:6: the list of relation names on the first line has no closing ')'\n"
       "  1 | JOIN(A,B\n"
       "    |      ^\n"},
      {"JOIN(A,B)\n\nA(X int\n",
       "natjoin: in.rel:3:8: the header of relation A has no closing ')' (the declaration of "
       "column \"X\" runs to the end of the line)\n"
       "  3 | A(X int\n"
       "    |        ^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Write("in.rel", c.input);
    fs::remove(dir_ / "new.rel");
    // Into a new file: nothing is left behind.
    RunResult run = Natjoin({"in.rel", "new.rel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel"}));
    // Into an existing file: it keeps its content.
    Write("old.rel", "old content\n");
    run = Natjoin({"in.rel", "old.rel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(Read("old.rel"), "old content\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.rel", "old.rel"}));
    fs::remove(dir_ / "old.rel");
  }
}

}  // namespace
