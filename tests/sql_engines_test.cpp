// The engine runner the script tests stand on: what a script prints comes
// back in natjoin's CSV form on every engine, errors stop a script or not
// as asked, each database is fresh and private, a database's tables read
// back whole, a missing engine skips with a message, and a PostgreSQL
// cluster listens on no TCP port and ends with its test process.

#include "tests/sql_engines.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the SQL engine runner at three levels. CSV reading and writing is checked on fixed
// strings with no engine started, the SqlEngineRuns tests then run one by one on the engines in
// kSqlEngines, and the remaining tests look at whole processes. The skip test starts this same
// binary again with a changed environment and a filter on one SqlEngineRuns test, so that test's
// name, the instantiation prefix and the expected messages must change together. The PostgreSQL
// tests start clusters of their own and judge them through /proc and the folders left on disk.
TEST(SqlEngineCsv, ReadsRfc4180AndWritesNatjoinsForm) {
  const struct {
    std::string engine_output;
    CsvRecords records;
    // Differs from engine_output where line ends, a missing last line break or needless quotes are
    // normalised. An empty field stays bare beside others, as in ",x", but is written "" when it
    // is the whole record, since the line would otherwise be blank.
    std::string natjoin_form;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, "a,b\n1,2\n"},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, "a,b\n1,2\n"},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}, "a,b\n1,2\n"},
      // Quotes where an engine puts them and natjoin does not, and back.
      {"\"a\",\"\xc3\xa9\"\n\"\",x\n", {{"a", "\xc3\xa9"}, {"", "x"}}, "a,\xc3\xa9\n,x\n"},
      {"x\n\"\"\n\n", {{"x"}, {""}, {""}}, "x\n\"\"\n\"\"\n"},
      {"\"say \"\"hi\"\"\",\"a,b\",\"l\nf\",\"c\rr\"\n",
       {{"say \"hi\"", "a,b", "l\nf", "c\rr"}},
       "\"say \"\"hi\"\"\",\"a,b\",\"l\nf\",\"c\rr\"\n"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    // A failed read gives an empty result, so the assertion has to come before the dereferences
    // below.
    const auto records = ReadCsv(c.engine_output);
    ASSERT_TRUE(records) << c.engine_output;
    EXPECT_EQ(*records, c.records) << c.engine_output;
    EXPECT_EQ(WriteCsv(*records), c.natjoin_form) << c.engine_output;
  }
  // The first input never closes its quote, the second has text after the closing quote.
  for (const std::string broken : {"\"open\n", "\"a\"b\n"}) {
    EXPECT_FALSE(ReadCsv(broken)) << broken;
  }
}

class SqlEngineRuns : public SqlEngineTest {};

TEST_P(SqlEngineRuns, PrintsWhatTheScriptSelectsInNatjoinsCsvForm) {
  // Statements that return no rows (a table made and filled) print
  // nothing; the values are those an engine's own CSV quotes differently.
  const SqlRun run = db_->Run(
      "CREATE TABLE t (k VARCHAR, v VARCHAR, w VARCHAR);\n"
      "INSERT INTO t VALUES ('1', 'a,b', 'say \"hi\"'), ('2', '', 'l\nf'),\n"
      "  ('3', '\xc3\xa9t\xc3\xa9', 'c\rr'), ('4', NULL, ' x ');\n"
      "SELECT k AS \"K\", v AS \"v;1\", w FROM t ORDER BY k;\n"
      "SELECT v FROM t WHERE k = '2';\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // Each SELECT prints its own header, and the two results follow each other with nothing between.
  // Row 2's empty v is bare among three columns but "" when selected alone, while row 4's NULL is
  // \N, so the two stay distinct.
  EXPECT_EQ(run.csv,
            "K,v;1,w\n"
            "1,\"a,b\",\"say \"\"hi\"\"\"\n"
            "2,,\"l\nf\"\n"
            "3,\xc3\xa9t\xc3\xa9,\"c\rr\"\n"
            "4,\\N, x \n"
            "v\n"
            "\"\"\n")
      << "as printed:\n"
      << run.out;
}

TEST_P(SqlEngineRuns, AFailingStatementStopsTheScriptOrNotAsAsked) {
  const struct {
    SqlErrors errors;
    std::string rows;  // what t holds afterwards
  } cases[] = {
      {SqlErrors::kStop, "a\n1\n"},
      {SqlErrors::kContinue, "a\n1\n2\n"},
  };
  for (const auto& c : cases) {
    const bool stop = c.errors == SqlErrors::kStop;
    SCOPED_TRACE(stop ? "stop" : "continue");
    // Each case needs its own database, because both scripts create a table t.
    const auto database = NewDatabase();
    ASSERT_TRUE(database);
    const SqlRun run = database->Run(
        "CREATE TABLE t (a VARCHAR);\n"
        "INSERT INTO t VALUES ('1');\n"
        "SELECT * FROM no_such_table;\n"
        "INSERT INTO t VALUES ('2');\n",
        c.errors);
    // Holds in both modes: a script that carried on past an error still reports it in its status.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("no_such_table"), std::string::npos) << run.err;
    // A second Run on the same database sees the tables the first one left, even after an error.
    const SqlRun after = database->Run("SELECT a FROM t ORDER BY a;\n");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.csv, c.rows);
  }
}

TEST_P(SqlEngineRuns, EachDatabaseIsFreshAndPrivate) {
  ASSERT_EQ(db_->Run("CREATE TABLE t (a VARCHAR); INSERT INTO t VALUES ('x');\n").status, 0);
  // Shows that Tables does report t here, so that the empty maps below mean something.
  ASSERT_EQ(db_->Tables().count("t"), 1u);
  {
    // Made while db_ still holds t, and gone at the end of this block, before db_ is.
    const auto beside = NewDatabase();
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->Tables(), (std::map<std::string, std::string>{}));
    // The same name made again in another database is no clash.
    EXPECT_EQ(beside->Run("CREATE TABLE t (b VARCHAR);\n").status, 0);
  }
  // Ends the fixture's own database, so db_ must not be used below. The next database then shows
  // whether anything of t outlived it.
  db_.reset();
  const auto after = NewDatabase();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Tables(), (std::map<std::string, std::string>{}));
}

TEST_P(SqlEngineRuns, TablesReadsBackEveryTableAndViewWithItsRowsSorted) {
  std::string script =
      "CREATE TABLE \"b q\" (x VARCHAR, \"y\"\"z\" VARCHAR);\n"
      "INSERT INTO \"b q\" VALUES ('2', 'q'), ('1', 'p,'), ('3', NULL);\n"
      "CREATE TABLE e (k VARCHAR);\n"
      "CREATE VIEW v AS SELECT x FROM \"b q\" WHERE x < '3';\n";
  // Keys are plain names without SQL quotes, values are CSV with a header. The rows of "b q" go in
  // as 2, 1, 3 and are expected as 1, 2, 3, and the empty table e still gives its header line.
  std::map<std::string, std::string> expected = {
      {"b q", "x,\"y\"\"z\"\n1,\"p,\"\n2,q\n3,\\N\n"},
      {"e", "k\n"},
      {"v", "x\n1\n2\n"},
  };
  if (GetParam() != SqlEngine::kSqlite) {
    // SQLite has no schemas in one database file.
    script += "CREATE SCHEMA s; CREATE TABLE s.t (a VARCHAR); INSERT INTO s.t VALUES ('z');\n";
    // A table outside the default schema is keyed with its schema's name in front.
    expected["s.t"] = "a\nz\n";
  }
  const SqlRun run = db_->Run(script);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db_->Tables(), expected);
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlEngineRuns, ::testing::ValuesIn(kSqlEngines),
                         SqlEngineTestName);

// Runs this test binary on one test of each engine (or of those that
// `engines` matches) with `environment`.
ProgramRun RunEngineTests(const std::vector<std::string>& environment,
                          const std::string& engines = "*") {
  ProgramOptions options;
  options.environment = environment;
  return RunProgram({"/proc/self/exe",
                     "--gtest_filter=Engines/SqlEngineRuns.PrintsWhatTheScriptSelects*/" + engines},
                    options);
}

TEST(SqlEngineMissing, SkipsWithWhatIsMissingAndHowToGetIt) {
  // NATJOIN_REQUIRE_ENGINES must stay last, as the required run below replaces the last entry.
  const std::vector<std::string> hidden = {
      "NATJOIN_SQLITE3=/nonexistent/sqlite3", "NATJOIN_NODE=/nonexistent/node",
      "NATJOIN_PG_BINDIR=/nonexistent", "NATJOIN_REQUIRE_ENGINES=0"};
  const ProgramRun skipped = RunEngineTests(hidden);
  // GoogleTest exits with 0 when tests are skipped.
  EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
  for (const std::string message :
       {"[  SKIPPED ] Engines/SqlEngineRuns.PrintsWhatTheScriptSelectsInNatjoinsCsvForm/sqlite",
        "[  SKIPPED ] Engines/SqlEngineRuns.PrintsWhatTheScriptSelectsInNatjoinsCsvForm/duckdb",
        "[  SKIPPED ] Engines/SqlEngineRuns.PrintsWhatTheScriptSelectsInNatjoinsCsvForm/postgresql",
        "SQLite's shell `/nonexistent/sqlite3` cannot be run (Debian: apt-get install sqlite3",
        "`/nonexistent/node` cannot be run, which DuckDB's tests need (Debian: apt-get install "
        "nodejs npm",
        "NATJOIN_PG_BINDIR (/nonexistent) holds no initdb, postgres and psql"}) {
    EXPECT_NE(skipped.out.find(message), std::string::npos) << message << "\n" << skipped.out;
  }

  // Node without the package names the command that installs it.
  const ProgramRun no_package = RunEngineTests(
      {"NATJOIN_DUCKDB_MODULES=/nonexistent/node_modules", "NATJOIN_REQUIRE_ENGINES=0"}, "duckdb");
  EXPECT_EQ(no_package.status, 0) << no_package.out << no_package.err;
  // The package can only be reported missing where Node itself runs. If DuckDB is unavailable here
  // for another reason, the child names that reason instead and these checks do not apply.
  if (!SqlEngineMissing(SqlEngine::kDuckDb) ||
      SqlEngineMissing(SqlEngine::kDuckDb)->find("node_modules") != std::string::npos) {
    EXPECT_NE(no_package.out.find("DuckDB's Node package is not in /nonexistent/node_modules"),
              std::string::npos)
        << no_package.out;
    EXPECT_NE(no_package.out.find(std::string("npm install --prefix ")), std::string::npos)
        << no_package.out;
    EXPECT_NE(no_package.out.find(kDuckDbPackage), std::string::npos) << no_package.out;
  }

  // Where engines are required, as in CI, a missing one fails instead.
  std::vector<std::string> required = hidden;
  required.back() = "NATJOIN_REQUIRE_ENGINES=1";
  const ProgramRun failed = RunEngineTests(required);
  EXPECT_NE(failed.status, 0) << failed.out;
  EXPECT_NE(failed.out.find("(NATJOIN_REQUIRE_ENGINES is set)"), std::string::npos) << failed.out;
}

// Whether the process `pid` has ended (a zombie nobody reaps counts).
bool Ended(pid_t pid) {
  const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // No stat file means the process is gone altogether.
  if (!stat) return true;
  // The command name stands in parentheses and may itself contain ")", so the last one is sought.
  // In "71 (postgres) Z 1" the four characters from there are ") Z ", a zombie.
  const size_t close = stat->rfind(')');
  return close != std::string::npos && stat->compare(close, 4, ") Z ") == 0;
}

// The socket inodes the process `pid` holds open.
std::vector<std::string> SocketInodes(pid_t pid) {
  std::vector<std::string> inodes;
  // With an error code, a process that is gone or may not be inspected yields an empty list
  // instead of an exception.
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) {
      // "socket:[4711]" has 13 characters: skipping 8 and taking 13 - 9 = 4 leaves "4711".
      inodes.push_back(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

class PostgresClusterTest : public ::testing::Test {
 protected:
  // A failure or a skip here keeps the test body from running.
  void SetUp() override {
    if (const auto missing = SqlEngineMissing(SqlEngine::kPostgres)) {
      if (SqlEnginesRequired()) FAIL() << *missing << " (NATJOIN_REQUIRE_ENGINES is set)";
      GTEST_SKIP() << *missing;
    }
  }
};

TEST_F(PostgresClusterTest, ListensOnItsSocketAloneAndIsGoneWhenStopped) {
  std::string folder;
  pid_t server = -1;
  {
    // The closing brace of this block stops the cluster, so folder and server are copied out for
    // the checks after it.
    sql_engines_internal::PostgresCluster cluster;
    const std::string problem = cluster.Start();
    ASSERT_EQ(problem, "");
    folder = cluster.folder();
    server = cluster.server();
    EXPECT_TRUE(std::filesystem::exists(folder + "/.s.PGSQL.5432"));

    // None of the server's sockets is a TCP socket of this machine.
    const std::string tcp =
        ReadFile("/proc/net/tcp").value_or("") + ReadFile("/proc/net/tcp6").value_or("");
    const std::vector<std::string> sockets = SocketInodes(server);
    // With no sockets seen, the loop below would pass without checking anything.
    EXPECT_FALSE(sockets.empty()) << "cannot see the server's sockets";
    for (const std::string& inode : sockets) {
      // The spaces keep inode 12 from matching inside 4123.
      EXPECT_EQ(tcp.find(" " + inode + " "), std::string::npos) << "socket " << inode;
    }
    std::vector<std::string> psql = cluster.Psql("postgres");
    psql.insert(psql.end(), {"-c", "SHOW listen_addresses"});
    const ProgramRun shown = RunProgram(psql);
    // This is psql's raw output, not natjoin's form: an empty setting prints as a blank line.
    EXPECT_EQ(shown.out, "listen_addresses\n\n") << shown.err;
  }
  EXPECT_TRUE(Ended(server));
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST_F(PostgresClusterTest, EndsWhenItsTestProcessIsKilled) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t tests = ::fork();
  if (tests == 0) {
    // The test process: starts a cluster, says which server is its, waits.
    ::close(pipe_ends[0]);
    sql_engines_internal::PostgresCluster cluster;
    // A failed start is sent as -1, so the parent gets an answer either way and can tell the two
    // apart.
    const pid_t server = cluster.Start().empty() ? cluster.server() : -1;
    if (::write(pipe_ends[1], &server, sizeof server) != sizeof server) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  pid_t server = -1;
  // The parent has closed its own write end by now. While it held that open, a child that died
  // without writing would leave this read waiting for good.
  const bool told = ::read(pipe_ends[0], &server, sizeof server) == sizeof server;
  ::close(pipe_ends[0]);
  ::kill(tests, SIGKILL);
  ::waitpid(tests, nullptr, 0);
  // Asserted only after the child is killed and reaped, so a failure here does not leave it
  // paused.
  ASSERT_TRUE(told);
  ASSERT_GT(server, 0) << "the cluster did not start";
  // The server is not this process's child and cannot be waited for, so its end is polled for up
  // to 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Ended(server) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(Ended(server)) << "server " << server << " outlived its test process";

  // The folder it leaves goes at the next start of a cluster.
  const auto leftovers = [tests] {
    std::vector<std::string> found;
    // The dash ends the number, so process 123 does not match a folder of process 1234.
    const std::string pid = std::to_string(tests) + "-";
    // A cluster's folder may lie beside the natjoin binary or in /tmp, with a different prefix in
    // each, so both are searched.
    for (const auto& [place, prefix] :
         {std::pair<std::string, std::string>{
              std::filesystem::path(NATJOIN_BINARY).parent_path().string() + "/postgres",
              "cluster-"},
          {"/tmp", "natjoin-postgres-"}}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
        if (entry.path().filename().string().rfind(prefix + pid, 0) == 0) {
          found.push_back(entry.path().string());
        }
      }
    }
    return found;
  };
  // SIGKILL let no destructor run, so the folder must still be there. This also proves that the
  // next start has something to remove.
  EXPECT_EQ(leftovers().size(), 1u);
  sql_engines_internal::PostgresCluster next;
  ASSERT_EQ(next.Start(), "");
  // Only folders bearing the killed process's number are counted, so clusters of other test runs
  // do not disturb the result.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
