#include "run/command_line.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/memory_limit.h"

namespace {

/// What an option does, as getopt_long returns it. Short options use their
/// letter; options with only a long name use values above any character.
enum OptionId : int {
  kOperand = 1,  // getopt_long's code for an operand, given "-" first in the short options
  kHelp = 'h',
  kExplain = 256,
  kDataDir,
  kDataLocation,
  kFormat,
  kMemoryLimit,
  kNoEcho,
  kSqlDialect,
  kThreads,
  kVersion,
  // Warnings.
  kQuiet = 'q',
  kStrict = 512,
};

/// One row per option. A new option is one row here and one case in
/// ApplyOption; `has_arg` is getopt's no_argument, required_argument or
/// optional_argument.
struct OptionSpec {
  const char* name;  // long name, without "--"
  int has_arg;
  OptionId id;
  char short_name;  // 0 when there is none
};

constexpr OptionSpec kOptions[] = {
    {"data-dir", required_argument, kDataDir, 0},
    {"data-location", required_argument, kDataLocation, 0},
    {"explain", no_argument, kExplain, 0},
    {"format", required_argument, kFormat, 0},
    {"help", no_argument, kHelp, 'h'},
    {"memory-limit", required_argument, kMemoryLimit, 0},
    {"no-echo", no_argument, kNoEcho, 0},
    {"sql-dialect", required_argument, kSqlDialect, 0},
    {"threads", required_argument, kThreads, 0},
    {"version", no_argument, kVersion, 0},
    // Warnings.
    {"quiet", no_argument, kQuiet, 'q'},
    {"strict", no_argument, kStrict, 0},
};

/// The tables getopt_long takes, made from kOptions. The short options
/// start with "-", so that operands come back in order among the options
/// (whatever POSIXLY_CORRECT says), and a ':' follows a letter that takes
/// an argument.
struct GetoptTables {
  std::vector<option> long_options;
  std::string short_options = "-";

  GetoptTables() {
    for (const OptionSpec& option_row : kOptions) {
      long_options.push_back({option_row.name, option_row.has_arg, nullptr, option_row.id});
      if (option_row.short_name != 0) {
        short_options += option_row.short_name;
        if (option_row.has_arg == required_argument) short_options += ':';
        if (option_row.has_arg == optional_argument) short_options += "::";
      }
    }
    long_options.push_back({nullptr, 0, nullptr, 0});
  }
};

/// Collects what getopt_long writes to standard error while it lives: its
/// messages are the GNU ones ("unrecognized option '--x'"), and they belong
/// in CommandLine::error rather than on the terminal.
class ErrorCapture {
 public:
  ErrorCapture() {
    std::fflush(stderr);
    capture_ = open_memstream(&text_, &size_);
    if (capture_ != nullptr) {
      saved_ = stderr;
      stderr = capture_;
    }
  }
  ~ErrorCapture() {
    Release();
    std::free(text_);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  /// The first message, without the program name and the line break.
  std::string Message() {
    Release();
    std::string message(text_ != nullptr ? text_ : "", size_);
    const std::string prefix = "natjoin: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    const size_t end = message.find('\n');
    if (end != std::string::npos) message.erase(end);
    return message;
  }

 private:
  void Release() {
    if (capture_ == nullptr) return;
    stderr = saved_;
    std::fclose(capture_);
    capture_ = nullptr;
  }

  FILE* capture_ = nullptr;
  FILE* saved_ = nullptr;
  char* text_ = nullptr;
  size_t size_ = 0;
};

/// What is wrong with the options of the sql format taken together, or
/// nothing: each needs --format=sql, the data folder a named dialect, the
/// location a data folder for Spark SQL or Trino, and Trino a location.
std::optional<std::string> SqlOptionsProblem(const CommandLine& line) {
  const SqlSettings& sql = line.sql;
  const bool any =
      sql.dialect != SqlDialect::kPortable || !sql.data_dir.empty() || !sql.data_location.empty();
  if (any && line.format != OutputFormat::kSql) {
    return std::string(!sql.data_dir.empty()        ? "'--data-dir'"
                       : !sql.data_location.empty() ? "'--data-location'"
                                                    : "'--sql-dialect'") +
           " needs '--format=sql'";
  }
  if (!sql.data_location.empty() && sql.data_dir.empty()) {
    return "'--data-location' needs '--data-dir'";
  }
  if (!sql.data_dir.empty() && sql.dialect == SqlDialect::kPortable) {
    return "'--data-dir' needs '--sql-dialect': each engine loads the files its own way";
  }
  if (!sql.data_location.empty() && !ReadsDataByUrl(sql.dialect)) {
    return "'--data-location' is for '--sql-dialect=spark' or 'trino'; " +
           std::string(SqlDialectName(sql.dialect)) + " reads the files in the data folder";
  }
  if (!sql.data_dir.empty() && sql.dialect == SqlDialect::kTrino && sql.data_location.empty()) {
    return "'--sql-dialect=trino' with '--data-dir' needs '--data-location=URL': Trino's tables "
           "name their files' folder by URL";
  }
  return std::nullopt;
}

/// The most threads --threads accepts.
constexpr unsigned kMaxThreads = 1024;

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kUsage;
  line.error = std::move(error);
  return line;
}

/// Applies the option `id`, with getopt's `optarg` where it takes one, to
/// `line`. Returns false when `line` now holds the final action.
bool ApplyOption(int id, CommandLine& line) {
  switch (id) {
    case kExplain:
      line.explain = true;
      return true;
    case kFormat: {
      const std::optional<OutputFormat> format = ParseOutputFormat(optarg);
      if (!format) {
        line = UsageError("invalid argument '" + std::string(optarg) +
                          "' for '--format'; valid arguments are relation, csv, sql");
        return false;
      }
      line.format = *format;
      return true;
    }
    case kSqlDialect: {
      const std::optional<SqlDialect> dialect = ParseSqlDialect(optarg);
      if (!dialect) {
        line = UsageError("invalid argument '" + std::string(optarg) +
                          "' for '--sql-dialect'; valid arguments are sqlite, duckdb, postgres, "
                          "spark, trino");
        return false;
      }
      line.sql.dialect = *dialect;
      return true;
    }
    case kDataDir:
    case kDataLocation:
      if (*optarg == '\0') {
        line = UsageError(std::string("'--") + (id == kDataDir ? "data-dir" : "data-location") +
                          "' needs a non-empty argument");
        return false;
      }
      (id == kDataDir ? line.sql.data_dir : line.sql.data_location) = optarg;
      return true;
    case kThreads: {
      // Digits only: no sign, no blanks, no suffix.
      const std::string_view text(optarg);
      unsigned threads = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
      if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
          error != std::errc() || end != text.data() + text.size() || threads > kMaxThreads) {
        line = UsageError("invalid argument '" + std::string(optarg) +
                          "' for '--threads'; valid arguments are 0 to " +
                          std::to_string(kMaxThreads));
        return false;
      }
      line.threads = threads;
      return true;
    }
    case kMemoryLimit: {
      const std::optional<uint64_t> limit = ParseMemorySize(optarg);
      if (!limit) {
        line = UsageError("invalid argument '" + std::string(optarg) +
                          "' for '--memory-limit'; valid arguments are a number of bytes above 0, "
                          "with an optional K, M, G or T (e.g. 512M)");
        return false;
      }
      line.memory_limit = *limit;
      return true;
    }
    case kNoEcho:
      line.echo = false;
      return true;
    // Warnings.
    case kQuiet:
      line.quiet = true;
      return true;
    case kStrict:
      line.strict = true;
      return true;
    case kHelp:
      line.action = CommandLine::Action::kHelp;
      return false;
    case kVersion:
      line.action = CommandLine::Action::kVersion;
      return false;
    default:
      return true;
  }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  static const GetoptTables tables;

  // getopt_long wants a writable argv that ends with a null pointer.
  std::vector<std::string> strings = {"natjoin"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  CommandLine line;
  std::vector<std::string> operands;
  {
    ErrorCapture errors;
    // 0, not 1: glibc then also forgets the rest of a group such as "-hx"
    // and any state left by an earlier call.
    optind = 0;
    opterr = 1;
    int id;
    while ((id = getopt_long(argc, argv.data(), tables.short_options.c_str(),
                             tables.long_options.data(), nullptr)) != -1) {
      if (id == kOperand) {
        operands.emplace_back(optarg);
      } else if (id == '?' || id == ':') {
        return UsageError(errors.Message());
      } else if (!ApplyOption(id, line)) {
        return line;
      }
    }
  }
  // After "--", the rest are operands.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);

  if (const std::optional<std::string> problem = SqlOptionsProblem(line)) {
    return UsageError(*problem);
  }
  if (operands.empty()) return UsageError("missing operand");
  if (operands.size() == 1) {
    return UsageError("missing OUTPUT operand after '" + operands[0] + "'");
  }
  // Operands after OUTPUT are ignored.
  line.input = operands[0];
  line.output = operands[1];
  line.ignored.assign(operands.begin() + 2, operands.end());
  return line;
}

std::string UsageLine() { return "Usage: natjoin [OPTION]... INPUT OUTPUT\n"; }

std::string HelpText() {
  return UsageLine() +
         "Write INPUT, a relation file, and the natural join of its relations to OUTPUT.\n"
         "      --data-dir=DIR       for --sql-dialect, write the relations as CSV in DIR\n"
         "      --data-location=URL  where Spark SQL or Trino reads DIR's files from\n"
         "      --explain            describe each join step on standard error\n"
         "      --format=FMT         relation (default), csv, or sql (a SQL script)\n"
         "      --memory-limit=SIZE  memory budget, e.g. 512M; above it, spill to TMPDIR\n"
         "      --no-echo            write the result without the copy of the input\n"
         "  -q, --quiet              write no warnings\n"
         "      --sql-dialect=NAME   sql for sqlite, duckdb, postgres, spark or trino\n"
         "      --strict             make every warning an error: fail, writing nothing\n"
         "      --threads=N          join with N threads (0, the default: one per CPU)\n"
         "  -h, --help               display this help and exit\n"
         "      --version            output version information and exit\n"
         "Line 1 names the relations, line 2 is ignored; then each relation is a header\n"
         "NAME(COLUMN int|char(N), ...), rows of comma-separated values, an empty line:\n"
         "  JOIN(Item,Store)\n"
         "\n"
         "  Item(No int, Store int)\n"
         "  1,7\n"
         "\n"
         "  Store(Store int, Town char(5))\n"
         "  7,'north'\n"
         "Joined on equal column names in file order. Here OUTPUT ends with 1,7,'north'.\n"
         "'-' is standard input or output. Exit status: 0 if OK, 1 on failure, 2 usage.\n";
}

std::string VersionText() { return std::string("natjoin ") + NATJOIN_VERSION + "\n"; }
