// Twenty thousand small relations, run by the binary within an address
// space that a run of a few hundred of them fits. Every part of a run on
// their path (the reader, the plan, the indexes, the join in memory and by
// parts, --explain, the SQL script) must take memory that grows with the
// number of relations, not with its square: planned afresh for each step,
// these runs take gigabytes. One thread, so that thread stacks do not make
// the limit depend on the core count.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/binary_run.h"

namespace {

constexpr size_t kRelations = 20000;

// Whether this build runs under ThreadSanitizer, which cannot start within
// an address-space limit either.
constexpr bool BuiltWithThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

// A relation file of kRelations relations named R0, R1, ..., the block of
// relation k given by `block(k)`.
template <typename Block>
std::string RelationFile(Block&& block) {
  std::string text = "JOIN(";
  for (size_t k = 0; k < kRelations; ++k) text += (k > 0 ? ",R" : "R") + std::to_string(k);
  text += ")\n\n";
  for (size_t k = 0; k < kRelations; ++k) text += block(k) + "\n";
  return text;
}

// The result block of `rows` rows over the columns `names` (C... a
// char(4), any other an int), in byte order, row r's value of a column
// `value(name, r)`.
template <typename Value>
std::string ResultBlock(std::vector<std::string> names, Value&& value, size_t rows) {
  std::sort(names.begin(), names.end());
  std::string block = "result(";
  for (size_t c = 0; c < names.size(); ++c) {
    block += (c > 0 ? ", " : "") + names[c] + (names[c][0] == 'C' ? " char(4)" : " int");
  }
  block += ")\n";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < names.size(); ++c) block += (c > 0 ? "," : "") + value(names[c], r);
    block += "\n";
  }
  return block;
}

TEST(ManyRelations, RunInMemoryThatGrowsWithTheirNumber) {
  if (BuiltWithAddressSanitizer() || BuiltWithThreadSanitizer()) {
    GTEST_SKIP() << "a sanitizer's own memory makes an address-space limit meaningless";
  }
  // A chain: relation k is R(Ak int, Ak+1 int) with the rows 1,1 and 2,2,
  // so that each step shares one column and the result has two rows.
  const std::string chain = RelationFile([](size_t k) {
    return "R" + std::to_string(k) + "(A" + std::to_string(k) + " int, A" + std::to_string(k + 1) +
           " int)\n1,1\n2,2\n";
  });
  std::vector<std::string> chain_names;
  for (size_t k = 0; k <= kRelations; ++k) chain_names.push_back("A" + std::to_string(k));
  const std::string chain_result = ResultBlock(
      chain_names, [](const std::string&, size_t r) { return std::to_string(r + 1); }, 2);
  // Relations that share nothing, of one row each: the result is their
  // product, one row of every column.
  const std::string apart = RelationFile([](size_t k) {
    const std::string n = std::to_string(k);
    return "R" + n + "(B" + n + " int, C" + n + " char(4))\n" + n + ",'x'\n";
  });
  std::vector<std::string> apart_names;
  for (size_t k = 0; k < kRelations; ++k) {
    apart_names.push_back("B" + std::to_string(k));
    apart_names.push_back("C" + std::to_string(k));
  }
  const std::string apart_result = ResultBlock(
      apart_names,
      [](const std::string& name, size_t) {
        return name[0] == 'C' ? std::string("'x'") : name.substr(1);
      },
      1);

  const struct {
    const char* what;
    const std::string& input;
    std::vector<std::string> options;
    const std::string& result;
    size_t report_lines;  // on standard error
  } cases[] = {
      {"a chain held in memory", chain, {}, chain_result, 0},
      {"a chain joined by parts", chain, {"--memory-limit=256K"}, chain_result, 0},
      // A line for each step and one for the pass, then the times of the
      // phases: reading, indexing, the echo, joining and writing,
      // committing and the whole run.
      {"a chain explained", chain, {"--explain"}, chain_result, kRelations + 6},
      {"relations sharing nothing, under --memory-limit=64M",
       apart,
       {"--memory-limit=64M"},
       apart_result,
       0},
      {"relations sharing nothing, joined by parts",
       apart,
       {"--memory-limit=256K", "--explain"},
       apart_result,
       // Reading, joining by parts and writing, committing, the whole run.
       kRelations + 4},
  };
  const ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("in.rel", c.input);
    std::vector<std::string> args = {"--threads=1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"in.rel", "out"});
    const RunResult run = RunNatjoin(dir.path(), args, AddressSpaceLimit(kAddressSpace));
    ASSERT_EQ(run.status, 0) << run.err.substr(0, 400);
    EXPECT_EQ(static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')),
              c.report_lines);
    const std::string out = dir.Read("out");
    EXPECT_TRUE(out == c.input + "\n" + c.result)
        << out.size() << " bytes of output against " << c.input.size() + 1 + c.result.size();
  }

  // A script of 20,000 relations would list more columns than PostgreSQL
  // takes in one SELECT: it is refused, within the same memory, before
  // anything is written.
  dir.Write("in.rel", chain);
  std::filesystem::remove(dir.path() + "/out");
  const RunResult script = RunNatjoin(dir.path(), {"--threads=1", "--format=sql", "in.rel", "out"},
                                      AddressSpaceLimit(kAddressSpace));
  EXPECT_EQ(script.status, 1) << script.err.substr(0, 400);
  EXPECT_NE(script.err.find("PostgreSQL takes at most 1664"), std::string::npos)
      << script.err.substr(0, 400);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"));
}

}  // namespace
