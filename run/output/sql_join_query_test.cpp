#include "run/output/sql_join_query.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::vector<std::string>>;

// The tables t1, t2, ... with the relations' names as their column names.
std::vector<SqlTable> Tables(const Names& names) {
  std::vector<SqlTable> tables;
  for (size_t k = 0; k < names.size(); ++k) {
    tables.push_back({"t" + std::to_string(k + 1), names[k]});
  }
  return tables;
}

std::vector<std::vector<std::string_view>> Views(const Names& names) {
  std::vector<std::vector<std::string_view>> views;
  for (const auto& relation : names) views.emplace_back(relation.begin(), relation.end());
  return views;
}

// The query for `names` as the engine's plan of them joins them.
std::string Query(const std::vector<SqlTable>& tables, const Names& names,
                  const SqlQueryStyle& style = {}) {
  return JoinQuery(tables, Views(names), PlanJoinChain(Views(names)), style);
}

// A fact relation F(K0, ..., K{n-2}) and n - 1 relations D_i(K_i, V_i).
Names Star(size_t relations) {
  Names names(1);
  for (size_t i = 0; i + 1 < relations; ++i) {
    names[0].push_back("K" + std::to_string(i));
    names.push_back({"K" + std::to_string(i), "V" + std::to_string(i)});
  }
  return names;
}

TEST(JoinQuery, OneSelectWithTheChainsConditionsAndOrder) {
  // R(A, A, B) times S(C), a product, then T(B, C): the product keeps both
  // A columns, so the step with T checks that they agree.
  const Names names = {{"A", "A", "B"}, {"C"}, {"B", "C"}};
  std::vector<SqlTable> tables = Tables(names);
  tables[0].columns[1] = "A_2";
  EXPECT_EQ(Query(tables, names),
            "SELECT\n"
            "  r1.\"A\" AS \"A\",\n"
            "  r1.\"B\" AS \"B\",\n"
            "  r2.\"C\" AS \"C\"\n"
            "FROM \"t1\" AS r1\n"
            "CROSS JOIN \"t2\" AS r2\n"
            "JOIN \"t3\" AS r3 ON r1.\"A\" = r1.\"A_2\" AND r1.\"B\" = r3.\"B\" AND "
            "r2.\"C\" = r3.\"C\"\n"
            "ORDER BY r1.\"natjoin_row\", r2.\"natjoin_row\", r3.\"natjoin_row\";\n");
}

// The query joins as the plan it is given says, not as the names would
// have it: one plan a run, the engine's.
TEST(JoinQuery, JoinsAsThePlanItIsGivenSays) {
  const Names names = {{"K", "A"}, {"K", "B"}};
  JoinChainPlan product;
  product.steps.resize(1);
  product.columns = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  EXPECT_EQ(JoinQuery(Tables(names), Views(names), product),
            "SELECT\n"
            "  r1.\"A\" AS \"A\",\n"
            "  r2.\"B\" AS \"B\",\n"
            "  r1.\"K\" AS \"K\",\n"
            "  r2.\"K\" AS \"K\"\n"
            "FROM \"t1\" AS r1\n"
            "CROSS JOIN \"t2\" AS r2\n"
            "ORDER BY r1.\"natjoin_row\", r2.\"natjoin_row\";\n");
  EXPECT_NE(Query(Tables(names), names).find("JOIN \"t2\" AS r2 ON r1.\"K\" = r2.\"K\"\n"),
            std::string::npos);
}

// Spark SQL quotes with backticks and takes no LIMIT past an INT; Trino
// reads row numbers held as text as BIGINT.
TEST(JoinQuery, WritesEachDialectsNamesLimitsAndRowNumbers) {
  const Names names = Star(66);
  SqlQueryStyle spark;
  spark.dialect = SqlDialect::kSpark;
  std::vector<SqlTable> tables = Tables(names);
  tables[0].columns[0] = "a`b";
  const std::string spark_query = Query(tables, names, spark);
  EXPECT_EQ(spark_query.find('"'), std::string::npos);
  EXPECT_EQ(spark_query.find("LIMIT"), std::string::npos);
  EXPECT_NE(spark_query.find("r1.`a``b`"), std::string::npos);
  EXPECT_NE(Query(tables, names).find("LIMIT 9223372036854775807"), std::string::npos);
  SqlQueryStyle trino;
  trino.dialect = SqlDialect::kTrino;
  trino.rows_as_text = true;
  const std::string trino_query = Query(Tables(names), names, trino);
  EXPECT_EQ(trino_query.find("LIMIT"), std::string::npos);
  EXPECT_NE(trino_query.find("CAST(r1.\"natjoin_row\" AS BIGINT) AS \"r1_row\""),
            std::string::npos);
  EXPECT_NE(trino_query.find("ORDER BY s.\"r1_row\""), std::string::npos);
}

TEST(JoinQuery, NoSelectJoinsMoreThanSixtyFourTables) {
  const struct {
    size_t relations;
    size_t steps;  // WITH queries before the last SELECT
  } cases[] = {{64, 0}, {65, 1}, {127, 1}, {128, 2}, {300, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.relations) + " relations");
    const Names names = Star(c.relations);
    const std::string query = Query(Tables(names), names);
    // Each SELECT begins a line; its FROM items are the lines that begin
    // with FROM, JOIN or CROSS JOIN until the next.
    std::istringstream lines(query);
    std::set<std::string> tables;
    size_t selects = 0, items = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "SELECT") {
        ++selects;
        items = 0;
      }
      for (const std::string head : {"FROM ", "JOIN ", "CROSS JOIN "}) {
        if (line.rfind(head, 0) != 0) continue;
        ++items;
        const size_t open = line.find('"');
        tables.insert(line.substr(open, line.find('"', open + 1) - open + 1));
        EXPECT_LE(items, kSqlTablesPerSelect) << line;
      }
    }
    EXPECT_EQ(selects, c.steps + 1);
    // Every relation's table, and every step.
    EXPECT_EQ(tables.size(), c.relations + c.steps);
  }
}

TEST(MostSelectEntries, TheLongestListOfColumnsAndOrderByKeys) {
  // A relation with 50 names twice each, 63 products with relations of a
  // name of their own, then T with the 50 names: the step before T passes
  // on both columns of each name, which T's step compares, where the
  // result keeps one.
  Names pairs(1);
  std::vector<std::string> once;
  for (int i = 1; i <= 50; ++i) {
    pairs[0].insert(pairs[0].end(), 2, "A" + std::to_string(i));
    once.push_back("A" + std::to_string(i));
  }
  for (int i = 1; i <= 63; ++i) pairs.push_back({"B" + std::to_string(i)});
  pairs.push_back(once);
  const struct {
    std::string shape;
    Names names;
    size_t entries;
  } cases[] = {
      {"R(A, B) and S(B, C)", {{"A", "B"}, {"B", "C"}}, 3 + 2},
      {"one relation", {{"X", "X", "Y"}}, 3 + 1},
      // The result, 69 K and 69 V columns, and 70 row numbers; the step
      // passes on 64 row numbers and 132 columns.
      {"a star of 70", Star(70), 138 + 70},
      // The first step: 64 row numbers, 100 A columns and B1 to B63; the
      // result: 50 A and 63 B columns, and 65 row numbers.
      {"repeated names", pairs, 64 + 100 + 63},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MostSelectEntries(PlanJoinChain(Views(c.names)), c.names.size()), c.entries)
        << c.shape;
}

}  // namespace
