// End-to-end runs of the built natjoin on files in a fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/binary_run.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder `work` to run in, removed afterwards with the scratch
// directory that holds it.
class NatjoinRun : public ::testing::Test {
 protected:
  // Runs take place here, not in the scratch directory itself, so a case can name the folder from
  // outside, as in "../work/in.rel".
  void SetUp() override { fs::create_directory(work_); }

  // Runs natjoin with `args` in the work folder.
  RunResult Run(const std::vector<std::string>& args) { return RunNatjoin(work_.string(), args); }

  // A path in the work folder.
  fs::path In(const std::string& name) const { return work_ / name; }

  // The names in the work folder, hidden ones included.
  std::set<std::string> Entries() const {
    // Directory iteration has no fixed order; the set sorts the names, so a test can compare the
    // whole listing and catch any stray file.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Must stay declared before work_: members are initialised in declaration order, and work_ is
  // built from this one.
  ScratchDir root_;
  fs::path work_ = root_ / "work";
};

// Each .rel file in examples is run and compared with the .expected file of the same stem, so a
// new pair is picked up without touching this test. The output name is relative, which puts the
// output in the work folder and not among the examples.
TEST_F(NatjoinRun, EveryExampleGivesItsExpectedFile) {
  const fs::path examples = fs::path(NATJOIN_SOURCE_DIR) / "examples";
  std::set<std::string> checked;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".rel") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const std::optional<std::string> expected =
        ReadFile(fs::path(entry.path()).replace_extension(".expected"));
    ASSERT_TRUE(expected.has_value()) << "no .expected file beside " << entry.path();
    const RunResult run = Run({entry.path().string(), name + ".out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Both sides are optionals and expected holds a value here, so an output that could not be
    // read counts as a mismatch instead of passing as empty text.
    EXPECT_EQ(ReadFile(In(name + ".out")), expected);
    checked.insert(name);
  }
  // With no .rel file in the folder the loop would check nothing and still pass; requiring one
  // known example prevents that.
  EXPECT_TRUE(checked.count("items")) << "examples/items.rel was not found";
}

TEST_F(NatjoinRun, OutputIsTheEchoThenTheResultBlock) {
  const struct {
    const char* what;
    std::string input;
    // R and S share no column, so their one row each combine into one, "1,2". Columns come out in
    // name order: R(Z int, A char(1)) with the row 1,a gives A first, hence 'a',1, and the char
    // value gains quotes even where the input had none.
    std::string block;
  } cases[] = {
      {"final line break: the echo ends with an empty line",
       "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n", "result(A int, B int)\n1,2\n"},
      {"no final line break: no empty line, and the last row is not read",
       "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2", "result(A int, B int)\n"},
      {"empty lines inside come out in their places",
       "JOIN(R,S)\n\n\nR(A int)\n1\n\n\n\nS(B int)\n2\n\n", "result(A int, B int)\n1,2\n"},
      {"carriage returns are echoed as they are",
       "JOIN(R,S)\r\n\r\nR(A int)\r\n1\r\n\r\nS(B char(1))\r\nx\r\n",
       "result(A int, B char(1))\n1,'x'\n"},
      {"a single relation", "JOIN(R)\n\nR(Z int, A char(1))\n1,a\n", "result(A char(1), Z int)\n'a',1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(In("in.rel"), c.input);
    const RunResult run = Run({"in.rel", "out.rel"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // One line break is added whatever the input ends with. After "2\n" it makes an empty line;
    // after a bare "2" it only ends that line, and the block follows directly.
    EXPECT_EQ(ReadFile(In("out.rel")), c.input + "\n" + c.block);
  }
}

TEST_F(NatjoinRun, AnExistingOutputIsReplacedWhole) {
  WriteFile(In("in.rel"), "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n");
  // Longer than the new output, so writing over the start without dropping the rest would leave a
  // visible tail of 'o's.
  WriteFile(In("out.rel"), std::string(10000, 'o') + "\n");
  const RunResult run = Run({"in.rel", "out.rel"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(In("out.rel")),
            "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n\nresult(A int, B int)\n1,2\n");
  EXPECT_EQ(Entries(), (std::set<std::string>{"in.rel", "out.rel"}));
}

TEST_F(NatjoinRun, AFailedRunReportsOneLineAndLeavesTheOutputAlone) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "natjoin: in.rel: the file is empty; a relation file starts with a line naming the "
           "relations to join, as in JOIN(A,B)\n"},
      {"JOIN(Item,Store)\n\nItem(No int, Store int)\n1,7\n\nStore(Store int, Town char(12), "
       "Zip int)\n7,'north'\n",
       "natjoin: in.rel:7: row has 2 values but relation Store has 3 columns\n"},
      {"JOIN(A,B)\n\nA(X int)\n1\n",
       "natjoin: in.rel:5: the file ends after 1 relation block, but its first line names 2 "
       "relations\n"},
      {"JOIN(A,B\n\n",
       "natjoin: in.rel:1:6: the list of relation names on the first line has no closing ')'\n"},
      {"JOIN(A,B)\n\nA(X int\n",
       "natjoin: in.rel:3:8: the header of relation A has no closing ')' (the declaration of "
       "column \"X\" runs to the end of the line)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFile(In("in.rel"), c.input);
    // The checks below don't stop the loop when they fail, so a new.rel wrongly written by one
    // case must not reach the next. Removing a file that isn't there is no error.
    fs::remove(In("new.rel"));
    // Into a new file: nothing is left behind.
    RunResult run = Run({"in.rel", "new.rel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.rel"}));
    // Into an existing file: it keeps its content.
    WriteFile(In("old.rel"), "old content\n");
    run = Run({"in.rel", "old.rel"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(ReadFile(In("old.rel")), "old content\n");
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.rel", "old.rel"}));
    // The next case expects in.rel alone after its first run.
    fs::remove(In("old.rel"));
  }
}

TEST_F(NatjoinRun, AMissingInputIsReported) {
  const RunResult run = Run({"missing.rel", "out.rel"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "natjoin: cannot open missing.rel: No such file or directory\n");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(NatjoinRun, FewerThanTwoArgumentsIsAUsageError) {
  WriteFile(In("in.rel"), "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"in.rel"}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 2) << args.size() << " arguments";
    EXPECT_NE(run.err.find("natjoin"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("INPUT OUTPUT"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.rel"}));
  }
}

TEST_F(NatjoinRun, TheInputIsNeverTheOutput) {
  const std::string input = "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2\n";
  WriteFile(In("in.rel"), input);
  // Needed for "sub/../in.rel": the path resolves only if sub exists.
  fs::create_directory(In("sub"));
  // The link's target is relative to the folder that holds the link, so it points at the in.rel
  // beside it.
  fs::create_symlink("in.rel", In("link.rel"));
  for (const std::string output :
       {"in.rel", "./in.rel", "sub/../in.rel", "../work/in.rel", "link.rel"}) {
    SCOPED_TRACE(output);
    const RunResult run = Run({"in.rel", output});
    EXPECT_EQ(run.status, 1);
    // The message repeats the output as it was typed, not the resolved path, so each spelling
    // gives its own text.
    EXPECT_EQ(run.err, "natjoin: the output " + output +
                           " is the input file in.rel; writing it would destroy the input\n");
    EXPECT_EQ(ReadFile(In("in.rel")), input);
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.rel", "link.rel", "sub"}));
  }
}

}  // namespace
