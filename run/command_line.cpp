#include "run/command_line.h"

#include <array>
#include <optional>

namespace {

struct LongOption {
  std::string_view name;
  CommandLine::Action action;  // kRun for the options that only set a field
  bool takes_value = false;    // given as --name=value
};

constexpr std::array<LongOption, 5> kLongOptions = {{
    {"explain", CommandLine::Action::kRun},
    {"format", CommandLine::Action::kRun, true},
    {"help", CommandLine::Action::kHelp},
    {"no-echo", CommandLine::Action::kRun},
    {"version", CommandLine::Action::kVersion},
}};

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kUsage;
  line.error = std::move(error);
  return line;
}

// Applies the long option `arg` ("--name" or "--name=value") to `line`.
// Returns false when `line` now holds the final action.
bool ApplyLongOption(std::string_view arg, CommandLine& line) {
  std::string_view name = arg.substr(2);
  const size_t equals = name.find('=');
  const bool has_value = equals != std::string_view::npos;
  if (has_value) name = name.substr(0, equals);

  const LongOption* match = nullptr;
  int matches = 0;
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) {
      match = &option;
      matches = 1;
      break;
    }
    if (option.name.substr(0, name.size()) == name) {
      match = &option;
      ++matches;
    }
  }
  if (matches == 0) {
    line = UsageError("unrecognized option '" + std::string(arg) + "'");
    return false;
  }
  if (matches > 1) {
    line = UsageError("option '" + std::string(arg) + "' is ambiguous");
    return false;
  }
  if (has_value && !match->takes_value) {
    line = UsageError("option '--" + std::string(match->name) + "' doesn't allow an argument");
    return false;
  }
  if (!has_value && match->takes_value) {
    line = UsageError("option '--" + std::string(match->name) + "' requires an argument");
    return false;
  }
  if (match->action != CommandLine::Action::kRun) {
    line.action = match->action;
    return false;
  }
  if (match->name == "format") {
    const std::string_view value = arg.substr(arg.find('=') + 1);
    const std::optional<OutputFormat> format = ParseOutputFormat(value);
    if (!format) {
      line = UsageError("invalid argument '" + std::string(value) +
                        "' for '--format'; valid arguments are relation, csv, sql");
      return false;
    }
    line.format = *format;
  } else if (match->name == "no-echo") {
    line.echo = false;
  } else {
    line.explain = true;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  std::vector<std::string_view> paths;
  bool options_ended = false;
  for (std::string_view arg : args) {
    if (options_ended || arg == "-" || arg.empty() || arg.front() != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg.substr(0, 2) == "--") {
      if (!ApplyLongOption(arg, line)) return line;
    } else {
      // Short options: -h is the only one, and it ends the parse, so only
      // the first letter of a group such as -hx matters.
      if (arg[1] != 'h') return UsageError(std::string("invalid option -- '") + arg[1] + "'");
      line.action = CommandLine::Action::kHelp;
      return line;
    }
  }

  if (paths.empty()) return UsageError("missing operand");
  if (paths.size() == 1) {
    return UsageError("missing OUTPUT operand after '" + std::string(paths[0]) + "'");
  }
  if (paths.size() > 2) return UsageError("extra operand '" + std::string(paths[2]) + "'");
  line.input = paths[0];
  line.output = paths[1];
  return line;
}

std::string UsageLine() { return "Usage: natjoin [OPTION]... INPUT OUTPUT\n"; }

std::string HelpText() {
  return UsageLine() +
         "Write to OUTPUT a copy of the relation file INPUT followed by the natural join\n"
         "of its relations. INPUT or OUTPUT '-' means standard input or standard output.\n"
         "\n"
         "      --explain      after the run, describe each join step on standard error\n"
         "      --format=FMT   relation (default), csv (result alone) or sql (a script)\n"
         "      --no-echo      write the result block without the copy of the input\n"
         "  -h, --help         display this help and exit\n"
         "      --version      output version information and exit\n"
         "\n"
         "Line 1 names the relations, line 2 is ignored; then each relation is a header\n"
         "NAME(COLUMN int|char(N), ...), rows of comma-separated values, an empty line:\n"
         "  JOIN(Item,Store)\n"
         "\n"
         "  Item(No int, Store int)\n"
         "  1,7\n"
         "\n"
         "  Store(Store int, Town char(5))\n"
         "  7,'north'\n"
         "Relations are joined in file order on equally named columns (case counts), or\n"
         "on all pairs of rows if they share none. Here OUTPUT ends with 1,7,'north'.\n"
         "Exit status: 0 if OK, 1 on failure (with a message), 2 for a wrong call.\n";
}

std::string VersionText() { return std::string("natjoin ") + NATJOIN_VERSION + "\n"; }
