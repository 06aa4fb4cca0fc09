#ifndef NATJOIN_TESTS_SQL_ENGINES_H_
#define NATJOIN_TESTS_SQL_ENGINES_H_

// Running SQL scripts on real engines, for the tests: SQLite, DuckDB and
// PostgreSQL, each in a fresh database of its own, with what a script
// printed read back as CSV in natjoin's own form, so that it compares with
// `natjoin --format=csv` byte for byte.
//
// Where the engines come from (an engine that is not there is skipped, with
// a message that says what is missing and how to get it):
// - SQLite: the sqlite3 shell on PATH, or the one NATJOIN_SQLITE3 names; a
//   database file in a scratch folder.
// - DuckDB: node on PATH (or NATJOIN_NODE) with the @duckdb/node-api
//   package in NATJOIN_DUCKDB_MODULES, by default <build>/duckdb/node_modules
//   (`npm install --prefix <build>/duckdb` with tests/duckdb/package.json
//   there puts it in place); tests/duckdb/run.mjs runs each script on a
//   database file in a scratch folder.
// - PostgreSQL: initdb, postgres and psql from NATJOIN_PG_BINDIR, else from
//   `pg_config --bindir`, else from the newest /usr/lib/postgresql/N/bin. A
//   test process starts a private cluster at its first PostgreSQL database:
//   a data folder and a Unix socket in <build>/postgres (under /tmp when the
//   user that runs the server cannot reach the build folder), no TCP port.
//   It is stopped when the process ends, and ends with it however the
//   process dies. The server refuses to run as root: a root test runs it as
//   the user postgres (made by Debian's package), else nobody. Each database
//   is one CREATE DATABASE of its own, dropped afterwards.
// - The grammars of Spark SQL and Trino (a check that a script parses, not
//   a run): node with the dt-sql-parser package in NATJOIN_SQL_GRAMMAR_MODULES,
//   by default <build>/sql_grammar/node_modules (tests/sql_grammar/package.json
//   installed with npm as for DuckDB); tests/sql_grammar/check.mjs parses.
// With NATJOIN_REQUIRE_ENGINES=1 in the environment (CI sets it), a
// missing engine or grammar fails the test instead of skipping it.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/binary_run.h"

enum class SqlEngine { kSqlite, kDuckDb, kPostgres };

/// The three engines, for INSTANTIATE_TEST_SUITE_P.
inline const std::vector<SqlEngine> kSqlEngines = {SqlEngine::kSqlite, SqlEngine::kDuckDb,
                                                   SqlEngine::kPostgres};

/// "sqlite", "duckdb" or "postgresql".
inline std::string SqlEngineName(SqlEngine engine) {
  switch (engine) {
    case SqlEngine::kSqlite:
      return "sqlite";
    case SqlEngine::kDuckDb:
      return "duckdb";
    case SqlEngine::kPostgres:
      return "postgresql";
  }
  return "unknown";
}

/// Prints an engine by its name, in gtest's messages.
inline void PrintTo(SqlEngine engine, std::ostream* out) { *out << SqlEngineName(engine); }

/// Names a parameterized test by its engine: Suite.Test/sqlite.
inline std::string SqlEngineTestName(const ::testing::TestParamInfo<SqlEngine>& info) {
  return SqlEngineName(info.param);
}

/// The pinned DuckDB package, as tests/duckdb/package.json names it.
inline constexpr char kDuckDbPackage[] = "@duckdb/node-api@1.5.6-r.1";
/// The pinned grammars, as tests/sql_grammar/package.json names them.
inline constexpr char kSqlGrammarPackage[] = "dt-sql-parser@4.5.1";

// ---------------------------------------------------------------------------
// CSV

using CsvRecords = std::vector<std::vector<std::string>>;

/// Reads RFC 4180 CSV: a field between double quotes may hold commas, line
/// breaks and doubled double quotes; a record ends at LF or CRLF, and the
/// last one may end without. Nothing when the text is not CSV (a quote left
/// open, text after a closing quote).
inline std::optional<CsvRecords> ReadCsv(std::string_view text) {
  CsvRecords records;
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  bool any = false;  // whether the record under way has begun
  while (i < text.size()) {
    any = true;
    const char c = text[i];
    if (c == '"' && field.empty()) {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      }
      ++i;  // the closing quote
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text.compare(i, 2, "\r\n") != 0) {
        return std::nullopt;
      }
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (c == '\n' || text.compare(i, 2, "\r\n") == 0) {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      any = false;
      i += c == '\n' ? 1 : 2;
    } else {
      field += c;
      ++i;
    }
  }
  if (any) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

/// Writes records as natjoin's --format=csv does: a field goes between
/// double quotes (doubled inside) when it holds a double quote, a comma, a
/// carriage return or a line feed, or when it is the only field of its
/// record and empty; each record ends with a line feed.
inline std::string WriteCsv(const CsvRecords& records) {
  std::string text;
  for (const auto& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      const std::string& field = record[i];
      if (i > 0) text += ',';
      const bool quote = field.find_first_of("\",\r\n") != std::string::npos ||
                         (field.empty() && record.size() == 1);
      if (!quote) {
        text += field;
        continue;
      }
      text += '"';
      for (const char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += '\n';
  }
  return text;
}

// ---------------------------------------------------------------------------
// Running programs

struct ProgramRun {
  int status = -1;  // the exit status; 128 + the signal when one ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProgramOptions {
  /// Standard input: this file when named, else /dev/null.
  std::string stdin_file;
  /// Variables added to the environment, each as NAME=value.
  std::vector<std::string> environment;
  /// When set, the program runs as this user and group (the caller is root).
  std::optional<std::pair<uid_t, gid_t>> user;
  /// When named, the folder it runs in.
  std::string directory;
};

/// Runs `argv` (argv[0] looked up on PATH when it has no slash) and collects
/// what it prints. An argv[0] that cannot be run gives status 127.
inline ProgramRun RunProgram(const std::vector<std::string>& argv,
                             const ProgramOptions& options = {}) {
  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (std::string& s : strings) args.push_back(s.data());
  args.push_back(nullptr);
  std::vector<std::string> variables = options.environment;
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  for (char** v = environ; *v != nullptr; ++v) envp.push_back(*v);
  envp.push_back(nullptr);
  const std::string stdin_file = options.stdin_file.empty() ? "/dev/null" : options.stdin_file;

  ProgramRun result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                         ::setuid(options.user->first) != 0)) {
      ::_exit(126);
    }
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  ReadBothToTheEnd(out_pipe[0], err_pipe[0], result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

namespace sql_engines_internal {

/// The value of the environment variable `name`, or nothing when unset or empty.
inline std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

/// The folder the tests were built in, which holds the natjoin binary.
inline std::filesystem::path BuildDir() {
  return std::filesystem::path(NATJOIN_BINARY).parent_path();
}

inline bool IsExecutable(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

/// The last `lines` lines of `text`, for an error message.
inline std::string Tail(const std::string& text, int lines = 12) {
  size_t from = text.size();
  for (int n = 0; n <= lines && from > 0; ++n) {
    from = text.rfind('\n', from - 1);
    if (from == std::string::npos) return text;
  }
  return text.substr(from + 1);
}

/// A double-quoted SQL identifier.
inline std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

/// A single-quoted SQL string.
inline std::string Literal(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

inline std::string SqliteShell() { return Variable("NATJOIN_SQLITE3").value_or("sqlite3"); }
inline std::string Node() { return Variable("NATJOIN_NODE").value_or("node"); }
inline std::filesystem::path DuckDbModules() {
  return Variable("NATJOIN_DUCKDB_MODULES").value_or((BuildDir() / "duckdb/node_modules").string());
}

inline std::filesystem::path SqlGrammarModules() {
  return Variable("NATJOIN_SQL_GRAMMAR_MODULES")
      .value_or((BuildDir() / "sql_grammar/node_modules").string());
}

/// The folder with PostgreSQL's initdb, postgres and psql, or nothing.
inline std::optional<std::filesystem::path> PostgresBinDir() {
  const auto complete = [](const std::filesystem::path& dir) {
    return IsExecutable(dir / "initdb") && IsExecutable(dir / "postgres") &&
           IsExecutable(dir / "psql");
  };
  if (const auto named = Variable("NATJOIN_PG_BINDIR")) {
    if (complete(*named)) return std::filesystem::path(*named);
    return std::nullopt;
  }
  ProgramRun config = RunProgram({"pg_config", "--bindir"});
  while (!config.out.empty() && (config.out.back() == '\n' || config.out.back() == '\r')) {
    config.out.pop_back();
  }
  if (config.status == 0 && complete(config.out)) return std::filesystem::path(config.out);
  // Debian keeps the server's programs off PATH, in a folder per version.
  std::optional<std::filesystem::path> newest;
  long newest_version = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long version = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || version <= newest_version || !complete(entry.path() / "bin")) {
      continue;
    }
    newest = entry.path() / "bin";
    newest_version = version;
  }
  return newest;
}

/// The user a root process runs the PostgreSQL server as: postgres, else nobody.
inline std::pair<uid_t, gid_t> PostgresServerUser(std::string* name) {
  if (const passwd* user = ::getpwnam("postgres")) {
    *name = "postgres";
    return {user->pw_uid, user->pw_gid};
  }
  *name = "nobody";
  return {kNobody, kNobody};
}

/// A private PostgreSQL cluster: its data folder and socket in one folder
/// of its own, a server that listens on that socket alone.
class PostgresCluster {
 public:
  /// The process's cluster, started at the first call. Nothing when it
  /// cannot be started, with `*problem` saying why.
  static PostgresCluster* Get(std::string* problem) {
    static std::mutex mutex;
    static std::unique_ptr<PostgresCluster> cluster;
    static std::string failure;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!cluster && failure.empty()) {
      auto started = std::make_unique<PostgresCluster>();
      failure = started->Start();
      if (failure.empty()) cluster = std::move(started);
    }
    *problem = failure;
    return cluster.get();
  }

  PostgresCluster() = default;
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;
  ~PostgresCluster() { Stop(); }

  /// psql's command line for `database`, up to the script's options.
  std::vector<std::string> Psql(const std::string& database) const {
    return {(bin_ / "psql").string(),
            "-X",
            "-q",
            "-w",
            "--csv",
            "-P",
            "null=\\N",
            "-h",
            folder_,
            "-U",
            kSuperuser,
            "-d",
            database};
  }

  /// What a note on where the cluster lives says, when it is not where the
  /// build folder would have it; empty otherwise.
  const std::string& note() const { return note_; }

  static constexpr char kSuperuser[] = "natjoin";

  /// Makes the cluster's folder, initializes the cluster and starts its
  /// server; returns what went wrong, or nothing. Called once.
  std::string Start() {
    const auto bin = PostgresBinDir();
    if (!bin) return "PostgreSQL's initdb, postgres and psql were not found";
    bin_ = *bin;
    if (::geteuid() == 0) user_ = PostgresServerUser(&user_name_);

    const std::filesystem::path in_build = BuildDir() / "postgres";
    std::error_code error;
    std::filesystem::create_directories(in_build, error);
    RemoveLeftovers(in_build);
    std::string why_not_build;
    if (!MakeFolder(in_build.string() + "/cluster-" + std::to_string(::getpid()) + "-XXXXXX",
                    &why_not_build)) {
      // The build folder may lie in a home folder the server's user cannot
      // enter; a folder of its own under /tmp always can be reached.
      if (!MakeFolder("/tmp/natjoin-postgres-" + std::to_string(::getpid()) + "-XXXXXX", &note_)) {
        return "no folder for a PostgreSQL cluster: " + why_not_build + "; " + note_;
      }
      note_ = "the PostgreSQL cluster lives in " + folder_ + ": " + why_not_build;
    }

    const ProgramRun init =
        RunProgram({(bin_ / "initdb").string(), "-D", folder_ + "/data", "-U", kSuperuser,
                    "--auth=trust", "-E", "UTF8", "--no-locale", "--no-sync", "--no-instructions"},
                   ServerOptions());
    if (init.status != 0) {
      return "initdb failed with status " + std::to_string(init.status) + ":\n" + Tail(init.err);
    }
    return RunServer();
  }

  /// The folder that holds the data folder and the socket.
  const std::string& folder() const { return folder_; }
  /// The server's process, a child of this one; -1 when it is not running.
  pid_t server() const { return server_; }

 private:
  // Makes a folder from the mkdtemp `pattern` for the cluster, owned by the
  // server's user and reachable by it with its socket path short enough.
  bool MakeFolder(std::string pattern, std::string* why_not) {
    // A Unix socket's path has room for 107 bytes.
    if (pattern.size() + std::strlen("/.s.PGSQL.5432") > 107) {
      *why_not = "the path " + pattern + " is too long for a socket";
      return false;
    }
    if (::mkdtemp(pattern.data()) == nullptr) {
      *why_not = "cannot make " + pattern + ": " + std::strerror(errno);
      return false;
    }
    if (user_ && ::chown(pattern.c_str(), user_->first, user_->second) != 0) {
      *why_not = "cannot hand " + pattern + " to the server's user: " + std::strerror(errno);
      std::filesystem::remove(pattern);
      return false;
    }
    ProgramOptions as_server = ServerOptions();
    if (RunProgram({"test", "-w", pattern, "-a", "-x", pattern}, as_server).status != 0) {
      *why_not = "the server's user" + (user_name_.empty() ? "" : " (" + user_name_ + ")") +
                 " cannot reach " + pattern;
      std::filesystem::remove(pattern);
      return false;
    }
    folder_ = pattern;
    return true;
  }

  // Removes the folders of clusters whose test process is gone (killed
  // before it could remove its own): "cluster-PID-..." in `dir`, and
  // "natjoin-postgres-PID-..." in /tmp.
  static void RemoveLeftovers(const std::filesystem::path& dir) {
    const std::pair<std::filesystem::path, std::string> places[] = {{dir, "cluster-"},
                                                                    {"/tmp", "natjoin-postgres-"}};
    for (const auto& [place, prefix] : places) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // A process of another user answers EPERM, and its folder stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
          std::filesystem::remove_all(entry.path(), error);
        }
      }
    }
  }

  ProgramOptions ServerOptions() const {
    ProgramOptions options;
    options.user = user_;
    options.environment = {"LC_ALL=C"};
    // The tests' own folder may be closed to the server's user.
    options.directory = "/";
    return options;
  }

  // Starts the server as a child of this process that gets SIGINT (a fast
  // shutdown) when this process ends, and waits until it takes connections.
  std::string RunServer() {
    const std::string data = folder_ + "/data";
    const std::string log = folder_ + "/server.log";
    std::vector<std::string> strings = {(bin_ / "postgres").string(),
                                        "-D",
                                        data,
                                        "-c",
                                        "listen_addresses=",
                                        "-c",
                                        "unix_socket_directories=" + folder_,
                                        "-c",
                                        "unix_socket_permissions=0700",
                                        "-c",
                                        "fsync=off",
                                        "-c",
                                        "synchronous_commit=off",
                                        "-c",
                                        "full_page_writes=off",
                                        "-c",
                                        "shared_buffers=16MB",
                                        "-c",
                                        "autovacuum=off"};
    std::vector<char*> args;
    for (std::string& s : strings) args.push_back(s.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        ::_exit(126);
      }
      if (::chdir("/") != 0) ::_exit(126);
      // Its own session, so that a ^C to the tests reaches it only through
      // the death of this process.
      ::setsid();
      for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (user_ && (::setgroups(0, nullptr) != 0 || ::setgid(user_->second) != 0 ||
                    ::setuid(user_->first) != 0)) {
        ::_exit(126);
      }
      // Set after the change of user, which clears it.
      if (::prctl(PR_SET_PDEATHSIG, SIGINT) != 0 || ::getppid() != parent) ::_exit(126);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    server_ = pid;
    // The server marks its lock file "ready" once it takes connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        return "the PostgreSQL server stopped at once:\n" +
               Tail(ReadFile(log).value_or("(no log)"));
      }
      const std::string lock = ReadFile(data + "/postmaster.pid").value_or("");
      if (lock.find("\nready") != std::string::npos) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the PostgreSQL server did not start within 60 s:\n" +
           Tail(ReadFile(log).value_or("(no log)"));
  }

  void Stop() {
    if (server_ > 0) {
      ::kill(server_, SIGINT);
      while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
      }
      server_ = -1;
    }
    if (!folder_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
    }
  }

  std::filesystem::path bin_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  std::string user_name_;  // when the server runs as another user
  std::string folder_;
  std::string note_;
  pid_t server_ = -1;
};

}  // namespace sql_engines_internal

/// What is missing for `engine` to run here and how to get it, or nothing
/// when it is at hand.
inline std::optional<std::string> SqlEngineMissing(SqlEngine engine) {
  namespace in = sql_engines_internal;
  switch (engine) {
    case SqlEngine::kSqlite: {
      const std::string shell = in::SqliteShell();
      if (RunProgram({shell, "-version"}).status == 0) return std::nullopt;
      return "SQLite's shell `" + shell +
             "` cannot be run (Debian: apt-get install sqlite3; or name one with NATJOIN_SQLITE3)";
    }
    case SqlEngine::kDuckDb: {
      const std::string node = in::Node();
      if (RunProgram({node, "--version"}).status != 0) {
        return "`" + node +
               "` cannot be run, which DuckDB's tests need (Debian: apt-get install nodejs npm; "
               "or name it with NATJOIN_NODE)";
      }
      const std::filesystem::path modules = in::DuckDbModules();
      if (!std::filesystem::exists(modules / "@duckdb/node-api/package.json")) {
        return "DuckDB's Node package is not in " + modules.string() + " (install it with `" +
               "mkdir -p " + (in::BuildDir() / "duckdb").string() + " && cp " + NATJOIN_SOURCE_DIR +
               "/tests/duckdb/package.json " + (in::BuildDir() / "duckdb").string() +
               " && npm install --prefix " + (in::BuildDir() / "duckdb").string() +
               " --no-package-lock`, which brings " + kDuckDbPackage +
               "; or name a node_modules folder with NATJOIN_DUCKDB_MODULES)";
      }
      return std::nullopt;
    }
    case SqlEngine::kPostgres: {
      if (in::PostgresBinDir()) return std::nullopt;
      if (const auto named = in::Variable("NATJOIN_PG_BINDIR")) {
        return "NATJOIN_PG_BINDIR (" + *named + ") holds no initdb, postgres and psql";
      }
      return std::string(
          "PostgreSQL is not installed: no initdb, postgres and psql in `pg_config --bindir` or "
          "/usr/lib/postgresql/N/bin (Debian: apt-get install postgresql; or name the folder "
          "with NATJOIN_PG_BINDIR)");
    }
  }
  return "unknown engine";
}

/// What is missing for the grammars of Spark SQL and Trino and how to get
/// it, or nothing when they are at hand.
inline std::optional<std::string> SqlGrammarMissing() {
  namespace in = sql_engines_internal;
  const std::string node = in::Node();
  if (RunProgram({node, "--version"}).status != 0) {
    return "`" + node +
           "` cannot be run, which the grammar checks need (Debian: apt-get install nodejs npm; "
           "or name it with NATJOIN_NODE)";
  }
  const std::filesystem::path modules = in::SqlGrammarModules();
  if (!std::filesystem::exists(modules / "dt-sql-parser/package.json")) {
    const std::string folder = (in::BuildDir() / "sql_grammar").string();
    return "the grammars' package dt-sql-parser is not in " + modules.string() +
           " (install it with `mkdir -p " + folder + " && cp " + NATJOIN_SOURCE_DIR +
           "/tests/sql_grammar/package.json " + folder + " && npm install --prefix " + folder +
           " --no-package-lock`, which brings " + kSqlGrammarPackage +
           "; or name a node_modules folder with NATJOIN_SQL_GRAMMAR_MODULES)";
  }
  return std::nullopt;
}

/// Parses each of `files` with the grammar of `dialect` ("spark" or
/// "trino"), all in one run of the parser. Returns what the parser said of
/// the files that do not parse (empty when all do), or nothing when it
/// could not be run, with `*problem` saying why.
inline std::optional<std::string> SqlGrammarErrors(const std::string& dialect,
                                                   const std::vector<std::string>& files,
                                                   std::string* problem) {
  namespace in = sql_engines_internal;
  std::vector<std::string> command = {
      in::Node(), std::string(NATJOIN_SOURCE_DIR) + "/tests/sql_grammar/check.mjs",
      in::SqlGrammarModules().string(), dialect};
  command.insert(command.end(), files.begin(), files.end());
  const ProgramRun run = RunProgram(command);
  if (run.status == 0) return std::string();
  if (run.status == 1) return run.out;
  *problem = "the grammar check failed with status " + std::to_string(run.status) + ": " +
             in::Tail(run.err);
  return std::nullopt;
}

/// Whether a missing engine fails a test instead of skipping it
/// (NATJOIN_REQUIRE_ENGINES=1).
inline bool SqlEnginesRequired() {
  return sql_engines_internal::Variable("NATJOIN_REQUIRE_ENGINES").value_or("0") != "0";
}

/// What a script run printed and how it ended.
struct SqlRun {
  /// 0 when every statement ran; else the engine's exit status (psql,
  /// which exits 0 after errors it was told to go past, counts as 3).
  int status = -1;
  /// What the statements that return rows printed, each a header row and
  /// its rows, in natjoin's CSV form; a NULL reads \N. SQLite's shell
  /// prints no header for a statement that returns no rows.
  std::string csv;
  /// The engine's standard output as it came, and its error text.
  std::string out;
  std::string err;
};

/// How a script goes on past a statement that fails.
enum class SqlErrors {
  kStop,      // stop there (sqlite3 -bail, psql ON_ERROR_STOP, DuckDB's runner's default)
  kContinue,  // run the statements after it, as the shells do by default
};

namespace sql_engines_internal {

/// A script's run from what its engine printed.
inline SqlRun ReadRun(const ProgramRun& run) {
  SqlRun result;
  result.status = run.status;
  result.out = run.out;
  result.err = run.err;
  if (const auto records = ReadCsv(run.out)) {
    result.csv = WriteCsv(*records);
  } else {
    result.err += "(what the engine printed is not CSV)\n";
  }
  return result;
}

}  // namespace sql_engines_internal

/// A fresh database of its own on one engine, dropped with the object.
class SqlDatabase {
 public:
  /// A new, empty database on `engine`, which must not be missing. Nothing
  /// when it cannot be made, with `*problem` saying why.
  static std::unique_ptr<SqlDatabase> Open(SqlEngine engine, std::string* problem) {
    auto database = std::unique_ptr<SqlDatabase>(new SqlDatabase(engine));
    problem->clear();
    if (engine != SqlEngine::kPostgres) return database;
    database->cluster_ = sql_engines_internal::PostgresCluster::Get(problem);
    if (database->cluster_ == nullptr) return nullptr;
    static int count = 0;
    database->name_ = "natjoin_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
    const SqlRun made = database->RunAdmin("CREATE DATABASE " + database->name_);
    if (made.status != 0) {
      *problem = "CREATE DATABASE failed: " + made.err;
      database->name_.clear();
      return nullptr;
    }
    return database;
  }

  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;
  ~SqlDatabase() {
    if (!name_.empty()) RunAdmin("DROP DATABASE " + name_ + " WITH (FORCE)");
  }

  SqlEngine engine() const { return engine_; }

  /// A note on where the engine runs that a test may print, or empty.
  std::string note() const { return cluster_ != nullptr ? cluster_->note() : ""; }

  /// Runs the script `sql` on the database in one session of the engine.
  SqlRun Run(const std::string& sql, SqlErrors errors = SqlErrors::kStop) {
    const std::string file = dir_ / ("script-" + std::to_string(++scripts_) + ".sql");
    WriteFile(file, sql);
    return RunFile(file, errors);
  }

  /// Runs the script in the file at `path`, as Run does.
  SqlRun RunFile(const std::string& path, SqlErrors errors = SqlErrors::kStop) {
    namespace in = sql_engines_internal;
    const bool stop = errors == SqlErrors::kStop;
    std::vector<std::string> command;
    ProgramOptions options;
    switch (engine_) {
      case SqlEngine::kSqlite:
        command = {in::SqliteShell(), "-batch", "-init",      "/dev/null",
                   "-header",         "-csv",   "-nullvalue", "\\N"};
        if (stop) command.push_back("-bail");
        command.push_back(dir_ / "database.sqlite");
        options.stdin_file = path;
        break;
      case SqlEngine::kDuckDb:
        command = {in::Node(), std::string(NATJOIN_SOURCE_DIR) + "/tests/duckdb/run.mjs",
                   in::DuckDbModules().string(), dir_ / "database.duckdb", path};
        if (!stop) command.push_back("--continue");
        break;
      case SqlEngine::kPostgres:
        command = cluster_->Psql(name_);
        if (stop) command.insert(command.end(), {"-v", "ON_ERROR_STOP=1"});
        command.insert(command.end(), {"-f", path});
        options.environment = {"PGCLIENTENCODING=UTF8"};
        break;
    }
    ProgramRun run = RunProgram(command, options);
    if (engine_ == SqlEngine::kPostgres && run.status == 0 &&
        run.err.find("ERROR:") != std::string::npos) {
      run.status = 3;
    }
    return sql_engines_internal::ReadRun(run);
  }

  /// Every table and view the database holds, by name ("schema.name"
  /// outside the default schema), each with its content as CSV: a header
  /// row of its columns, then its rows sorted, so that two calls compare
  /// whatever order the engine keeps rows in. A test fails when the
  /// database cannot be read.
  std::map<std::string, std::string> Tables() {
    namespace in = sql_engines_internal;
    std::string listing;
    switch (engine_) {
      case SqlEngine::kSqlite:
        listing =
            "SELECT 'main' AS table_schema, name AS table_name FROM sqlite_schema "
            "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
        break;
      case SqlEngine::kDuckDb:
        listing =
            "SELECT table_schema, table_name FROM information_schema.tables "
            "WHERE table_catalog = current_database()";
        break;
      case SqlEngine::kPostgres:
        listing =
            "SELECT table_schema, table_name FROM information_schema.tables "
            "WHERE table_schema NOT IN ('pg_catalog', 'information_schema')";
        break;
    }
    std::map<std::string, std::string> tables;
    const SqlRun list = Run(listing + ";\n");
    const auto names = ReadCsv(list.csv);
    if (list.status != 0 || !names) {
      ADD_FAILURE() << SqlEngineName(engine_) << ": cannot list the tables: " << list.err;
      return tables;
    }
    for (size_t i = 1; i < names->size(); ++i) {
      const std::string& schema = (*names)[i].at(0);
      const std::string& name = (*names)[i].at(1);
      const bool default_schema = schema == "main" || schema == "public";
      const std::string qualified = in::Quoted(schema) + "." + in::Quoted(name);
      const SqlRun rows = Run("SELECT * FROM " + qualified + ";\n");
      auto records = ReadCsv(rows.csv);
      if (rows.status != 0 || !records) {
        ADD_FAILURE() << SqlEngineName(engine_) << ": cannot read " << qualified << ": "
                      << rows.err;
        continue;
      }
      if (records->empty()) {
        // SQLite's shell prints no header above no rows.
        const SqlRun columns =
            Run("SELECT name FROM pragma_table_info(" + in::Literal(name) + ");\n");
        auto column_records = ReadCsv(columns.csv).value_or(CsvRecords{});
        std::vector<std::string> header;
        for (size_t c = 1; c < column_records.size(); ++c) header.push_back(column_records[c][0]);
        records->push_back(header);
      }
      std::sort(records->begin() + 1, records->end());
      tables[default_schema ? name : schema + "." + name] = WriteCsv(*records);
    }
    return tables;
  }

 private:
  explicit SqlDatabase(SqlEngine engine) : engine_(engine) {}

  // Runs `sql` in the cluster's postgres database, to make and drop the
  // test's own.
  SqlRun RunAdmin(const std::string& sql) const {
    std::vector<std::string> command = cluster_->Psql("postgres");
    command.insert(command.end(), {"-v", "ON_ERROR_STOP=1", "-c", sql});
    const ProgramRun run = RunProgram(command);
    SqlRun result;
    result.status = run.status;
    result.out = run.out;
    result.err = run.err;
    return result;
  }

  SqlEngine engine_;
  ScratchDir dir_;
  int scripts_ = 0;
  sql_engines_internal::PostgresCluster* cluster_ = nullptr;
  std::string name_;  // the PostgreSQL database
};

/// Runs each of `scripts` on a fresh database of its own on `engine`
/// (which must not be missing), each stopping at its first failing
/// statement: what opening a database for each and running it there gives,
/// but on DuckDB, whose runner takes a while to start, in one process for
/// all. Nothing when the scripts cannot be run, with `*problem` saying why.
inline std::optional<std::vector<SqlRun>> RunEachOnAFreshDatabase(
    SqlEngine engine, const std::vector<std::string>& scripts, std::string* problem) {
  namespace in = sql_engines_internal;
  std::vector<SqlRun> runs;
  if (engine != SqlEngine::kDuckDb) {
    for (const std::string& script : scripts) {
      const auto database = SqlDatabase::Open(engine, problem);
      if (!database) return std::nullopt;
      runs.push_back(database->Run(script));
    }
    return runs;
  }
  ScratchDir dir;
  const auto base = [&dir](size_t i) {
    std::string number = std::to_string(i);
    return dir / (std::string(8 - std::min<size_t>(8, number.size()), '0') + number);
  };
  for (size_t i = 0; i < scripts.size(); ++i) WriteFile(base(i) + ".sql", scripts[i]);
  const ProgramRun batch =
      RunProgram({in::Node(), std::string(NATJOIN_SOURCE_DIR) + "/tests/duckdb/run.mjs",
                  in::DuckDbModules().string(), "--each", dir.path()});
  if (batch.status != 0) {
    *problem = "DuckDB's runner failed with status " + std::to_string(batch.status) + ": " +
               in::Tail(batch.err);
    return std::nullopt;
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    ProgramRun run;
    run.status = std::atoi(ReadFile(base(i) + ".status").value_or("-1").c_str());
    run.out = ReadFile(base(i) + ".out").value_or("");
    run.err = ReadFile(base(i) + ".err").value_or("");
    runs.push_back(in::ReadRun(run));
  }
  return runs;
}

/// A test run once on each engine: INSTANTIATE_TEST_SUITE_P(Engines, Suite,
/// ::testing::ValuesIn(kSqlEngines), SqlEngineTestName). SetUp skips the
/// test where the engine is missing and opens db_, a fresh database.
class SqlEngineTest : public ::testing::TestWithParam<SqlEngine> {
 protected:
  void SetUp() override {
    if (const auto missing = SqlEngineMissing(GetParam())) {
      if (SqlEnginesRequired()) FAIL() << *missing << " (NATJOIN_REQUIRE_ENGINES is set)";
      GTEST_SKIP() << *missing;
    }
    db_ = NewDatabase();
    ASSERT_TRUE(db_);
  }

  /// Another fresh database on the test's engine; fails the test when it
  /// cannot be made.
  std::unique_ptr<SqlDatabase> NewDatabase() {
    std::string problem;
    auto database = SqlDatabase::Open(GetParam(), &problem);
    EXPECT_TRUE(database) << SqlEngineName(GetParam()) << ": " << problem;
    if (database && !database->note().empty()) {
      static bool told = false;
      if (!told) std::cerr << "note: " << database->note() << "\n";
      told = true;
    }
    return database;
  }

  /// What `csv`, natjoin's CSV output, reads on the test's engine: the same,
  /// but on SQLite without a header when there are no rows.
  std::string ExpectedCsv(const std::string& csv) const {
    if (GetParam() == SqlEngine::kSqlite && ReadCsv(csv).value_or(CsvRecords{}).size() <= 1) {
      return "";
    }
    return csv;
  }

  std::unique_ptr<SqlDatabase> db_;
};

#endif  // NATJOIN_TESTS_SQL_ENGINES_H_
