#include "run/output/sql_data_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/join_chain.h"
#include "relation/packed_view.h"
#include "run/output/sql_script.h"
#include "tests/binary_run.h"
#include "tests/test_relations.h"

namespace {

namespace fs = std::filesystem;

SqlSettings Settings(SqlDialect dialect, const std::string& dir, const std::string& location = "") {
  SqlSettings sql;
  sql.dialect = dialect;
  sql.data_dir = dir;
  sql.data_location = location;
  return sql;
}

// The files under `folder`, each with its content ("(folder)" for one).
std::map<std::string, std::string> Content(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(entry.path(), folder).string()] =
        entry.is_directory() ? "(folder)" : ReadFile(entry.path()).value_or("");
  }
  return files;
}

TEST(SqlDataPathProblem, WhatAScriptOrItsReaderCannotName) {
  const struct {
    SqlSettings sql;
    bool refused;
  } cases[] = {
      {Settings(SqlDialect::kSqlite, "data 'q' \"d\" \\ \xc3\xa9 [1]*?"), false},
      {Settings(SqlDialect::kSqlite, "d\tx"), true},
      {Settings(SqlDialect::kPostgres, "d\x7f"), true},
      {Settings(SqlDialect::kPostgres, "d\xc3"), true},
      {Settings(SqlDialect::kDuckDb, "a?b"), true},
      {Settings(SqlDialect::kDuckDb, "a{b}"), false},
      {Settings(SqlDialect::kSpark, "a{b}"), true},
      {Settings(SqlDialect::kSpark, "a*b", "s3://b/c/"), false},
      {Settings(SqlDialect::kSpark, "d", "s3://b/\\c"), true},
      {Settings(SqlDialect::kTrino, "d", "s3://b/[c]"), false},
      {Settings(SqlDialect::kTrino, "d", "s3://b/\nc"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SqlDataPathProblem(c.sql).has_value(), c.refused)
        << c.sql.data_dir << " " << c.sql.data_location;
  }
}

// A folder made for the run goes with the files and folders made in it
// when the run fails; kept, they stay.
TEST(SqlDataDir, FailedRunsTakeBackWhatTheyMade) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "failed");
    const ScratchDir dir;
    const std::string path = dir / "data";
    {
      SqlDataDir data(Settings(SqlDialect::kTrino, path, "s3://b/"));
      EXPECT_EQ(data.PathOf("x.csv"), path + "/x.csv");
      data.MakeFolder("t");
      data.Create("t/a.csv").Append("a\n");
      data.CommitFile();
      data.Create("b.csv").Append("b\n");
      data.CommitFile();
      // Written but not committed: never seen under its name.
      data.Create("c.csv").Append("c\n");
      EXPECT_FALSE(fs::exists(path + "/c.csv"));
      if (keep) data.Keep();
    }
    if (keep) {
      EXPECT_EQ(Content(path), (std::map<std::string, std::string>{
                                   {"t", "(folder)"}, {"t/a.csv", "a\n"}, {"b.csv", "b\n"}}));
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// A folder that was there stays, empty again, and one that holds anything
// is refused before anything is made.
TEST(SqlDataDir, TakesAnEmptyFolderAndRefusesAnyOther) {
  const ScratchDir dir;
  const std::string path = dir / "data";
  fs::create_directory(path);
  {
    SqlDataDir data(Settings(SqlDialect::kDuckDb, path + "/"));
    EXPECT_EQ(data.PathOf("x.csv"), path + "/x.csv");
    data.Create("a.csv").Append("a\n");
    data.CommitFile();
  }
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_empty(path));
  dir.Write("data/mine", "mine");
  EXPECT_THROW(SqlDataDir(Settings(SqlDialect::kDuckDb, path)), std::runtime_error);
  EXPECT_EQ(ReadFile(path + "/mine"), std::optional<std::string>("mine"));
  EXPECT_THROW(SqlDataDir(Settings(SqlDialect::kDuckDb, path + "/mine")), std::runtime_error);
  EXPECT_THROW(SqlDataDir(Settings(SqlDialect::kDuckDb, dir / "no/such")), std::runtime_error);
}

// Trino's data files, which its CSV reader reads with a backslash as an
// escape: each backslash doubled, a quote doubled inside quotes, an empty
// value quoted, each relation in a folder of its own.
TEST(SqlDataDir, TrinoFilesDoubleBackslashes) {
  const ScratchDir dir;
  const std::string path = dir / "data";
  PackedRelation relation = PackedView(
      test_relations::Rel({{"K", 'S', "5"}, {"V", 'S', "5"}}, {{"a\\b", ""}, {"x\"y", "c\\"}}));
  relation.nev = "R";
  std::vector<const PackedRelation*> relations = {&relation};
  const JoinChainPlan plan = PlanJoinChain({ColumnNames(relation)});
  SqlSettings sql = Settings(SqlDialect::kTrino, path, "s3://b/p");
  SqlDataDir data(sql);
  sql.files = &data;
  std::string script;
  OutputBuffer out(&script);
  WriteSqlScript(relations, plan, sql, out);
  out.Flush();
  data.Keep();
  EXPECT_EQ(Content(path), (std::map<std::string, std::string>{
                               {"natjoin_1_R", "(folder)"},
                               {"natjoin_1_R/natjoin_1_R.csv",
                                "natjoin_row,K,V\n1,a\\\\b,\"\"\n2,\"x\"\"y\",c\\\\\n"}}));
  EXPECT_NE(script.find("external_location = 's3://b/p/natjoin_1_R/'"), std::string::npos)
      << script;
}

}  // namespace
