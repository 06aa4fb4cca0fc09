#ifndef NATJOIN_RUN_COMMAND_LINE_H_
#define NATJOIN_RUN_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/output/output_format.h"
#include "run/output/sql_dialect.h"

/// What the command line asks for.
struct CommandLine {
  enum class Action {
    kRun,      ///< join `input` into `output`
    kHelp,     ///< print the help text to standard output
    kVersion,  ///< print the version to standard output
    kUsage,    ///< a wrong call: print `error`, the usage line and a hint
  };
  Action action = Action::kRun;
  /// Paths as given; "-" stands for standard input or standard output.
  std::string input;
  std::string output;
  /// --explain: describe each join step on standard error after the run.
  bool explain = false;
  /// --format=FMT: relation (the default), csv or sql.
  OutputFormat format = OutputFormat::kRelation;
  /// --sql-dialect=ENGINE, --data-dir=DIR and --data-location=URL: how the
  /// sql format is written (see SqlSettings); files stays null.
  SqlSettings sql;
  /// Cleared by --no-echo: the relation format's output leaves the copy of
  /// the input out.
  bool echo = true;
  /// --threads=N: threads to join with; 0, the default, asks for as many as
  /// the process may run on.
  unsigned threads = 0;
  /// --memory-limit=SIZE: the bytes the run may hold in memory; 0 when not
  /// given, for the default budget.
  uint64_t memory_limit = 0;
  /// -q, --quiet: no warnings on standard error.
  bool quiet = false;
  /// --strict: a warning fails the run, as an error, before anything is
  /// written.
  bool strict = false;
  /// The paths after OUTPUT, which are ignored (and warned of).
  std::vector<std::string> ignored;
  /// For kUsage, what is wrong, e.g. "unrecognized option '--x'".
  std::string error;
};

/// Parses the arguments after the program name with getopt_long: options
/// may stand before, between or after the paths; "--" ends the options; a
/// lone "-" is a path; a long option may be shortened to any prefix that
/// names only it. The first of --help, --version or a wrong option decides
/// the action; a missing path is a usage error, paths after the second are
/// ignored. May be called any number of times.
CommandLine ParseCommandLine(const std::vector<std::string_view>& args);

/// "Usage: natjoin [OPTION]... INPUT OUTPUT" and a line break.
std::string UsageLine();

/// The --help text: usage, the relation file format with an example, the
/// options and the exit statuses. Each line fits in 80 columns and the
/// whole in 22 lines.
std::string HelpText();

/// The --version text: name and version.
std::string VersionText();

#endif  // NATJOIN_RUN_COMMAND_LINE_H_
