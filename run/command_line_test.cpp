/*
 * Checks the command line parser and the help text by calling ParseCommandLine and HelpText
 * directly, with no process started. Most tests are tables: each row pairs an argument list with
 * the CommandLine it must give, and one loop parses the row and compares the fields that matter
 * for its outcome. A failing comparison in such a loop prints the row's arguments through Joined,
 * since the rows have no names. The parser runs on getopt_long's global variables and resets them
 * in each call, which is what lets rows and tests follow one another in any order. Error texts are
 * compared whole, so a reworded message, GNU's own included, needs its row changed too.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Action = CommandLine::Action;

// Brackets each argument so that empty ones and blanks stay visible in a failure message:
// {"--threads= 2", ""} becomes " [--threads= 2] []".
std::string Joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (std::string_view arg : args) text.append(" [").append(arg).append("]");
  return text;
}

// Covers calls that must end in a run. The path "" is accepted because the parser counts operands
// and does not look into them; opening such a path is left to the run. "--exp" works because no
// other long option starts that way, so a new option with that prefix would make this row fail as
// ambiguous.
TEST(ParseCommandLine, PathsAndOptions) {
  const struct {
    // Views of string literals, which live as long as the program, so a row need not own its
    // arguments.
    std::vector<std::string_view> args;
    std::string input, output;
    bool explain;
  } cases[] = {
      {{"in.rel", "out.rel"}, "in.rel", "out.rel", false},
      {{"--explain", "in.rel", "out.rel"}, "in.rel", "out.rel", true},
      // Options may follow or stand between the paths, as in GNU tools.
      {{"in.rel", "out.rel", "--explain"}, "in.rel", "out.rel", true},
      {{"in.rel", "--explain", "out.rel"}, "in.rel", "out.rel", true},
      {{"--exp", "in.rel", "out.rel"}, "in.rel", "out.rel", true},
      {{"--explain", "--explain", "in.rel", "out.rel"}, "in.rel", "out.rel", true},
      // A lone "-" is a path: standard input or standard output.
      {{"-", "-"}, "-", "-", false},
      {{"-", "out.rel"}, "-", "out.rel", false},
      // "--" ends the options, so that paths may begin with "-".
      {{"--", "-in.rel", "--explain"}, "-in.rel", "--explain", false},
      {{"--explain", "--", "-", "--"}, "-", "--", true},
      {{"", "out.rel"}, "", "out.rel", false},
      // Operands after OUTPUT are ignored, wherever the options stand.
      {{"in.rel", "out.rel", "third.rel"}, "in.rel", "out.rel", false},
      {{"in.rel", "out.rel", "a", "b", "--explain"}, "in.rel", "out.rel", true},
      {{"in.rel", "--", "out.rel", "-x", "--bogus"}, "in.rel", "out.rel", false},
      {{"-", "-", "-"}, "-", "-", false},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    // An unexpected usage error carries its reason in `error`, so it is printed beside the
    // arguments.
    EXPECT_EQ(line.action, Action::kRun) << Joined(c.args) << ": " << line.error;
    EXPECT_EQ(line.input, c.input) << Joined(c.args);
    EXPECT_EQ(line.output, c.output) << Joined(c.args);
    EXPECT_EQ(line.explain, c.explain) << Joined(c.args);
  }
}

// Covers calls that end without a run. Parsing returns at the first deciding option, so "-hx" is
// help because x is not reached, while "-xh" fails on x. Missing operands are found only after all
// options are read, which is why "--explain" alone reports "missing operand". For a shortened
// option with an unwanted argument, getopt_long names the full option: "--he=1" is reported as
// '--help'.
TEST(ParseCommandLine, HelpVersionAndWrongCalls) {
  const struct {
    std::vector<std::string_view> args;
    Action action;
    std::string error;
  } cases[] = {
      {{"--help"}, Action::kHelp, ""},
      {{"-h"}, Action::kHelp, ""},
      {{"--h"}, Action::kHelp, ""},
      {{"in.rel", "out.rel", "extra", "--help"}, Action::kHelp, ""},
      {{"-hx"}, Action::kHelp, ""},
      {{"--version"}, Action::kVersion, ""},
      {{"--v", "in.rel"}, Action::kVersion, ""},
      // The first of --help, --version or a wrong option decides.
      {{"--version", "--help"}, Action::kVersion, ""},
      {{"--bogus", "--help"}, Action::kUsage, "unrecognized option '--bogus'"},
      {{"--help", "--bogus"}, Action::kHelp, ""},
      {{}, Action::kUsage, "missing operand"},
      {{"--explain"}, Action::kUsage, "missing operand"},
      {{"in.rel"}, Action::kUsage, "missing OUTPUT operand after 'in.rel'"},
      // An unknown option stays a wrong call, after the operands too.
      {{"in.rel", "out.rel", "third.rel", "--bogus"},
       Action::kUsage,
       "unrecognized option '--bogus'"},
      {{"in.rel", "out.rel", "third.rel", "-x"}, Action::kUsage, "invalid option -- 'x'"},
      {{"-x", "in.rel", "out.rel"}, Action::kUsage, "invalid option -- 'x'"},
      {{"-xh"}, Action::kUsage, "invalid option -- 'x'"},
      {{"in.rel", "-out.rel"}, Action::kUsage, "invalid option -- 'o'"},
      {{"---explain", "a", "b"}, Action::kUsage, "unrecognized option '---explain'"},
      {{"--explainx", "a", "b"}, Action::kUsage, "unrecognized option '--explainx'"},
      {{"--explain=yes", "a", "b"}, Action::kUsage, "option '--explain' doesn't allow an argument"},
      {{"--he=1"}, Action::kUsage, "option '--help' doesn't allow an argument"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << Joined(c.args);
    // Help and version rows expect an empty error: those actions only set `action`, and just a
    // usage error fills in the text.
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
  }
}

// Each call starts afresh: what an earlier call left half-read (the rest of
// a group of short options, the operands it passed over) does not leak into
// the next one.
TEST(ParseCommandLine, EachCallStartsAfresh) {
  // Each row makes two calls, and the expected values describe the second. In the "--help" row the
  // first call stops with getopt's next index at 3. The second call has just three entries, the
  // program name, "p" and "q", so going on from 3 would find no operand at all.
  const struct {
    std::vector<std::string_view> first, second;
    Action action;
    std::string input;
  } cases[] = {
      // "-hx" stops after h; a later call must not go on with "x".
      {{"-hx"}, {"a", "b"}, Action::kRun, "a"},
      {{"-xh"}, {"a", "b"}, Action::kRun, "a"},
      // An earlier call stopped after two of five arguments.
      {{"a", "--help", "c", "d", "e"}, {"p", "q"}, Action::kRun, "p"},
      {{"--", "a", "b"}, {"--version", "a", "b"}, Action::kVersion, ""},
  };
  for (const auto& c : cases) {
    // The result is dropped on purpose: this call is made only for the getopt state it leaves
    // behind.
    ParseCommandLine(c.first);
    const CommandLine line = ParseCommandLine(c.second);
    EXPECT_EQ(line.action, c.action) << Joined(c.first) << " then" << Joined(c.second);
    // For the --version row the input stays empty, since the parser returns before it stores any
    // operand.
    EXPECT_EQ(line.input, c.input) << Joined(c.first) << " then" << Joined(c.second);
    EXPECT_EQ(line.error, "") << Joined(c.first) << " then" << Joined(c.second);
  }
}

TEST(HelpText, FitsOneScreenAndShowsTheFormat) {
  const std::string help = HelpText();
  // rfind from position 0 can match only at the start, so this tests that the help begins with the
  // usage line.
  EXPECT_EQ(help.rfind(UsageLine(), 0), 0u);
  std::istringstream lines(help);
  std::string line;
  // The text now fills the limit below exactly: the usage line, the summary, twelve option lines
  // and eleven lines on the file format and exit status make 25. One more option therefore needs a
  // line saved elsewhere.
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // getline has removed the line break, so the 79 characters are those shown on the screen.
    EXPECT_LE(line.size(), 79u) << line;
  }
  // The options and the example on one screen of 27 lines, with the
  // command above them and the prompt below.
  EXPECT_LE(count, 25);
  for (const char* part : {"--explain", "--help", "--version", "JOIN(Item,Store)",
                           "Store(Store int, Town char(5))", "7,'north'", "Exit status"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

// An option line is "  -x, --long=ARG" or "      --long=ARG", then at least
// two spaces and its description; every description starts in one column,
// whatever the length of its option.
TEST(HelpText, OptionDescriptionsShareOneColumn) {
  std::istringstream lines(HelpText());
  std::string line;
  std::vector<std::pair<std::string, size_t>> options;
  while (std::getline(lines, line)) {
    // Keeps the option lines only. The example's lines are indented by two spaces as well, but a
    // letter or digit follows there instead of "-".
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
    // The search starts at the first "-" to pass over the indent, and the single space in "-q,
    // --quiet" does not count as a gap. For "      --data-location=URL  where ..." the "-" is at
    // 6, the gap at 25 and the description at 27. With that column, an option and its argument can
    // take at most 19 characters after the six spaces.
    const size_t gap = line.find("  ", line.find('-'));
    ASSERT_NE(gap, std::string::npos) << line;
    options.emplace_back(line, line.find_first_not_of(' ', gap));
  }
  // Without this, a filter that matched nothing would let the loop below pass without checking a
  // line.
  ASSERT_GE(options.size(), 7u);
  for (const auto& [text, column] : options) {
    EXPECT_EQ(column, options.front().second) << text;
  }
}

// Covers the choice of format and the copy of the input. A repeated --format is not an error: the
// last one wins. "--format=" does reach the format parser, as an empty name, whereas a final
// "--format" without a value is refused by getopt_long itself. Names are case-sensitive, so "CSV"
// is refused.
TEST(ParseCommandLine, OutputFormatAndEcho) {
  const struct {
    std::vector<std::string_view> args;
    Action action;
    OutputFormat format;
    bool echo;
    std::string error;
  } cases[] = {
      {{"in", "out"}, Action::kRun, OutputFormat::kRelation, true, ""},
      {{"--format=csv", "in", "out"}, Action::kRun, OutputFormat::kCsv, true, ""},
      {{"in", "out", "--format=sql"}, Action::kRun, OutputFormat::kSql, true, ""},
      {{"--form=relation", "in", "out"}, Action::kRun, OutputFormat::kRelation, true, ""},
      {{"--format=sql", "--format=csv", "in", "out"}, Action::kRun, OutputFormat::kCsv, true, ""},
      {{"--no-echo", "in", "out"}, Action::kRun, OutputFormat::kRelation, false, ""},
      {{"--no", "in", "out"}, Action::kRun, OutputFormat::kRelation, false, ""},
      {{"--format", "csv", "in", "out"}, Action::kRun, OutputFormat::kCsv, true, ""},
      {{"in", "out", "--format"},
       Action::kUsage,
       OutputFormat::kRelation,
       true,
       "option '--format' requires an argument"},
      {{"--format=", "in", "out"},
       Action::kUsage,
       OutputFormat::kRelation,
       true,
       "invalid argument '' for '--format'; valid arguments are relation, csv, sql"},
      {{"--format=CSV", "in", "out"},
       Action::kUsage,
       OutputFormat::kRelation,
       true,
       "invalid argument 'CSV' for '--format'; valid arguments are relation, csv, sql"},
      {{"--no-echo=yes", "in", "out"},
       Action::kUsage,
       OutputFormat::kRelation,
       true,
       "option '--no-echo' doesn't allow an argument"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << Joined(c.args) << ": " << line.error;
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
    // A usage error is built from a fresh CommandLine, so format and echo hold only their defaults
    // there.
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(line.format, c.format) << Joined(c.args);
    EXPECT_EQ(line.echo, c.echo) << Joined(c.args);
  }
  for (const char* option : {"--format=FMT", "--no-echo"}) {
    EXPECT_NE(HelpText().find(option), std::string::npos) << option;
  }
}

// Tests both sides of the limit, 1024 and 1025, and each way a number can be malformed. "2x" fails
// because the conversion stops before the end of the text, and the twenty nines because they
// overflow unsigned. An explicit 0 gives the same value as leaving the option out.
TEST(ParseCommandLine, Threads) {
  const std::string range = "; valid arguments are 0 to 1024";
  const struct {
    std::vector<std::string_view> args;
    unsigned threads;  // unused with an error: a usage error
    std::string error;
  } cases[] = {
      {{"in", "out"}, 0, ""},  // one per CPU
      {{"--threads=1", "in", "out"}, 1, ""},
      {{"in", "--threads", "4", "out"}, 4, ""},
      {{"--thr=2", "in", "out"}, 2, ""},
      {{"--threads=1024", "in", "out"}, 1024, ""},
      {{"--threads=0", "in", "out"}, 0, ""},
      {{"--threads=1025", "in", "out"}, 0, "invalid argument '1025' for '--threads'" + range},
      {{"--threads=", "in", "out"}, 0, "invalid argument '' for '--threads'" + range},
      {{"--threads=2x", "in", "out"}, 0, "invalid argument '2x' for '--threads'" + range},
      {{"--threads=+2", "in", "out"}, 0, "invalid argument '+2' for '--threads'" + range},
      {{"--threads=-1", "in", "out"}, 0, "invalid argument '-1' for '--threads'" + range},
      {{"--threads= 2", "in", "out"}, 0, "invalid argument ' 2' for '--threads'" + range},
      {{"--threads=99999999999999999999", "in", "out"},
       0,
       "invalid argument '99999999999999999999' for '--threads'" + range},
      {{"in", "out", "--threads"}, 0, "option '--threads' requires an argument"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
    EXPECT_EQ(line.action, c.error.empty() ? Action::kRun : Action::kUsage) << Joined(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(line.threads, c.threads) << Joined(c.args);
    }
  }
  EXPECT_NE(HelpText().find("--threads=N"), std::string::npos);
}

// Suffixes are powers of 1024: 64M is 64 << 20, or 67108864 bytes. In the result 0 means "not
// given", so a typed 0 has to be an error. In the last row the bad size comes before --help and
// decides the outcome.
TEST(ParseCommandLine, MemoryLimit) {
  const std::string valid =
      "; valid arguments are a number of bytes above 0, with an optional K, M, G or T (e.g. 512M)";
  const struct {
    std::vector<std::string_view> args;
    uint64_t memory_limit;  // unused with an error: a usage error
    std::string error;
  } cases[] = {
      {{"in", "out"}, 0, ""},
      {{"--memory-limit=64M", "in", "out"}, uint64_t{64} << 20, ""},
      {{"in", "--memory-limit", "1G", "out"}, uint64_t{1} << 30, ""},
      {{"--mem=512KiB", "in", "out"}, uint64_t{512} << 10, ""},
      {{"in", "out", "--memory-limit=4096"}, 4096, ""},
      {{"--memory-limit=1G", "--memory-limit=2M", "in", "out"}, uint64_t{2} << 20, ""},
      {{"--memory-limit=0", "in", "out"}, 0, "invalid argument '0' for '--memory-limit'" + valid},
      {{"--memory-limit=", "in", "out"}, 0, "invalid argument '' for '--memory-limit'" + valid},
      {{"--memory-limit=1.5G", "in", "out"},
       0,
       "invalid argument '1.5G' for '--memory-limit'" + valid},
      {{"--memory-limit", "64Q", "in", "out"},
       0,
       "invalid argument '64Q' for '--memory-limit'" + valid},
      {{"--memory-limit=-1", "in", "out"}, 0, "invalid argument '-1' for '--memory-limit'" + valid},
      {{"in", "out", "--memory-limit"}, 0, "option '--memory-limit' requires an argument"},
      {{"--memory-limit=lots", "--help"},
       0,
       "invalid argument 'lots' for '--memory-limit'" + valid},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
    EXPECT_EQ(line.action, c.error.empty() ? Action::kRun : Action::kUsage) << Joined(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(line.memory_limit, c.memory_limit) << Joined(c.args);
    }
  }
  EXPECT_NE(HelpText().find("--memory-limit=SIZE"), std::string::npos);
}

// Ignored paths are gathered on both sides of an option, so "x -q y" leaves x and y and still sets
// quiet. After "--" the same "-q" is just another ignored path.
TEST(ParseCommandLine, WarningsQuietStrictAndIgnoredPaths) {
  const struct {
    std::vector<std::string_view> args;
    bool quiet;
    bool strict;
    std::vector<std::string> ignored;
    std::string error;
  } cases[] = {
      {{"in", "out"}, false, false, {}, ""},
      {{"-q", "in", "out"}, true, false, {}, ""},
      {{"in", "--quiet", "out"}, true, false, {}, ""},
      {{"--qu", "in", "out"}, true, false, {}, ""},
      {{"in", "out", "--strict"}, false, true, {}, ""},
      {{"--str", "-q", "in", "out"}, true, true, {}, ""},
      {{"-qh"}, false, false, {}, ""},  // -h after -q: the help
      {{"in", "out", "x", "-q", "y"}, true, false, {"x", "y"}, ""},
      {{"in", "out", "--", "-q"}, false, false, {"-q"}, ""},
      {{"--strict=yes", "in", "out"},
       false,
       false,
       {},
       "option '--strict' doesn't allow an argument"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
    // Skips the "-qh" row as well: it has no error but asks for help, so its flags are not
    // compared.
    if (!c.error.empty() || line.action != Action::kRun) continue;
    EXPECT_EQ(line.quiet, c.quiet) << Joined(c.args);
    EXPECT_EQ(line.strict, c.strict) << Joined(c.args);
    EXPECT_EQ(line.ignored, c.ignored) << Joined(c.args);
  }
  // Shows that h is still read after q in one group, which the loop above does not check.
  EXPECT_EQ(ParseCommandLine({"-qh"}).action, Action::kHelp);
}

// The SQL options are checked together once all are read, so their order is free: the postgres row
// names its dialect before the format. When several rules are broken, one is reported: the csv row
// breaks the format rule with both options, and --data-dir is named first. A bad dialect name or
// an empty folder is refused earlier, while options are being read. Trino needs a location only
// together with a data folder.
TEST(ParseCommandLine, SqlDialectAndDataFolder) {
  const struct {
    std::vector<std::string_view> args;
    SqlDialect dialect;
    std::string data_dir;
    std::string data_location;
    std::string error;  // a usage error when not empty
  } cases[] = {
      {{"--format=sql", "in", "out"}, SqlDialect::kPortable, "", "", ""},
      {{"--format=sql", "--sql-dialect=duckdb", "in", "out"}, SqlDialect::kDuckDb, "", "", ""},
      {{"--sql-d", "postgres", "--format=sql", "--data-dir", "d/", "in", "out"},
       SqlDialect::kPostgres,
       "d/",
       "",
       ""},
      {{"--format=sql", "--sql-dialect=spark", "--data-dir=d", "--data-location=s3://b/p", "in",
        "out"},
       SqlDialect::kSpark,
       "d",
       "s3://b/p",
       ""},
      {{"--format=sql", "--sql-dialect=trino", "--data-dir=d", "--data-location=s3://b/", "in",
        "out"},
       SqlDialect::kTrino,
       "d",
       "s3://b/",
       ""},
      {{"--format=sql", "--sql-dialect=trino", "in", "out"}, SqlDialect::kTrino, "", "", ""},
      {{"--format=sql", "--sql-dialect=MySQL", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "invalid argument 'MySQL' for '--sql-dialect'; valid arguments are sqlite, duckdb, "
       "postgres, spark, trino"},
      {{"--sql-dialect=sqlite", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--sql-dialect' needs '--format=sql'"},
      {{"--format=csv", "--sql-dialect=sqlite", "--data-dir=d", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--data-dir' needs '--format=sql'"},
      {{"--format=sql", "--data-dir=d", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--data-dir' needs '--sql-dialect': each engine loads the files its own way"},
      {{"--format=sql", "--data-dir=", "--sql-dialect=sqlite", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--data-dir' needs a non-empty argument"},
      {{"--format=sql", "--sql-dialect=spark", "--data-location=s3://b/", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--data-location' needs '--data-dir'"},
      {{"--format=sql", "--sql-dialect=duckdb", "--data-dir=d", "--data-location=s3://b/", "in",
        "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--data-location' is for '--sql-dialect=spark' or 'trino'; duckdb reads the files in the "
       "data folder"},
      {{"--format=sql", "--sql-dialect=trino", "--data-dir=d", "in", "out"},
       SqlDialect::kPortable,
       "",
       "",
       "'--sql-dialect=trino' with '--data-dir' needs '--data-location=URL': Trino's tables name "
       "their files' folder by URL"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, c.error) << Joined(c.args);
    EXPECT_EQ(line.action, c.error.empty() ? Action::kRun : Action::kUsage) << Joined(c.args);
    // In rows with an error the dialect and the two paths are fillers, not expectations.
    if (!c.error.empty()) continue;
    EXPECT_EQ(line.sql.dialect, c.dialect) << Joined(c.args);
    EXPECT_EQ(line.sql.data_dir, c.data_dir) << Joined(c.args);
    // The location must come back exactly as typed, with or without a final slash.
    EXPECT_EQ(line.sql.data_location, c.data_location) << Joined(c.args);
  }
}

}  // namespace
