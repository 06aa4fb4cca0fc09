#include "run/output/result_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/output_buffer.h"
#include "relation/packed_view.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "tests/far_rows.h"
#include "tests/output_difference.h"
#include "tests/test_relations.h"

namespace {

// The output of `text` without the echo, in `format`, joined the way
// `path` names: in memory on one thread, in memory by morsels of one row
// on three, or by parts in a budget that spills. Written through a buffer
// that hands on small chunks, as a thread's own buffer does.
std::string Output(const std::string& text, OutputFormat format, const std::string& path,
                   uint64_t* rows) {
  const OutputForm form{format, /*echo=*/false};
  RelationFile file = ReadRelationFile(text, "t.rel", ReadSettings(/*stream_first=*/true));
  JoinSettings how = JoinSettings::InMemory({1}, form);
  const std::filesystem::path temp_dir = std::filesystem::temp_directory_path();
  if (path == "threads") how = JoinSettings::InMemory({3, 1}, form);
  if (path == "by parts") {
    StreamAll(file);
    how = JoinSettings::ByParts({kMinSpillBudget, temp_dir.string()}, form);
  }
  std::string output;
  OutputBuffer out([&](std::string_view bytes) { output += bytes; });
  *rows = WriteJoinOutput(text, file, how, out);
  return output;
}

// Every way of joining writes its rows through the same writer of the
// format: the same bytes, for rows the fast path copies whole, for rows
// that need quotes or are longer than a buffer's chunk.
TEST(WriteChainResult, EveryPathWritesTheSameBytes) {
  const std::string wide(OutputBuffer::kSinkChunk + 17, 'w');
  const struct {
    const char* what;
    std::string text;
    uint64_t rows;
    std::string relation;  // the result block
    std::string csv;
  } cases[] = {
      {"int and char columns, a row of the first matching two",
       "JOIN(R,S)\n\nR(K int, A char(3))\n1,ab\n2,''\n3,c\n\nS(K int, B int)\n1,7\n3,8\n1,9\n", 3,
       "result(A char(3), B int, K int)\n'ab',7,1\n'ab',9,1\n'c',8,3\n",
       "A,B,K\nab,7,1\nab,9,1\nc,8,3\n"},
      {"values CSV quotes", "JOIN(R)\n\nR(Q char(9), P char(9))\nsay \"hi\",x\n\"\",\"\n", 2,
       "result(P char(9), Q char(9))\n'x','say \"hi\"'\n'\"','\"\"'\n",
       "P,Q\nx,\"say \"\"hi\"\"\"\n\"\"\"\",\"\"\"\"\"\"\n"},
      {"one column, its values empty among others", "JOIN(R)\n\nR(A char(1))\nx\n''\ny\n", 3,
       "result(A char(1))\n'x'\n''\n'y'\n", "A\nx\n\"\"\ny\n"},
      {"a row line longer than a chunk",
       "JOIN(R,S)\n\nR(K int, W char(99999))\n1," + wide + "\n2,v\n\nS(K int)\n2\n1\n", 2,
       "result(K int, W char(99999))\n1,'" + wide + "'\n2,'v'\n", "K,W\n1," + wide + "\n2,v\n"},
  };
  for (const auto& c : cases) {
    for (const OutputFormat format : {OutputFormat::kRelation, OutputFormat::kCsv}) {
      const std::string& want = format == OutputFormat::kCsv ? c.csv : c.relation;
      for (const std::string path : {"one thread", "threads", "by parts"}) {
        uint64_t rows = 0;
        const std::string output = Output(c.text, format, path, &rows);
        const std::string label = std::string(c.what) + ", " + path +
                                  (format == OutputFormat::kCsv ? ", csv" : ", relation");
        EXPECT_EQ(DescribeDifference(output, want), "") << label;
        EXPECT_EQ(rows, c.rows) << label;
      }
    }
  }
}

// Result rows from rows of relation 0 on both sides of 2^32, in either
// format: each line holds its own row's values, and the hook after
// kRowsPerHook rows names the row the last of them came from.
TEST(WriteChainResult, RowsPast32BitsWriteTheirOwnValues) {
  using far_rows::k32;
  constexpr uint64_t kHalf = kRowsPerHook / 2;
  const PackedRelation first = far_rows::FarRelation(k32 - kHalf, k32 + kHalf + 3);
  const PackedRelation letters = PackedView(test_relations::Rel(
      {"k", {"v", 'S', "1"}}, {{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}, {"4", "e"}}));
  const std::vector<const PackedRelation*> relations{&first, &letters};
  const JoinChain chain = JoinChain(relations).WithFirstRows(k32 - kHalf, k32 + kHalf);
  const struct {
    OutputFormat format;
    const char* header;
    const char* quote;
  } cases[] = {{OutputFormat::kRelation, "result(k int, v char(1), x int)\n", "'"},
               {OutputFormat::kCsv, "k,v,x\n", ""}};
  for (const auto& c : cases) {
    std::string want = c.header;
    for (uint64_t r = k32 - kHalf; r < k32 + kHalf; ++r) {
      want += std::to_string(r % 5) + "," + c.quote + "abcde"[r % 5] + c.quote + "," +
              std::to_string(r) + "\n";
    }
    std::string text;
    std::vector<std::pair<uint64_t, uint64_t>> hooks;
    {
      OutputBuffer out(&text);
      const uint64_t rows = WriteChainResult(
          chain, relations, c.format, {1}, out, nullptr,
          [&](uint64_t written, uint64_t outer_row) { hooks.emplace_back(written, outer_row); });
      out.Flush();
      EXPECT_EQ(rows, kRowsPerHook) << c.header;
    }
    EXPECT_TRUE(text == want) << c.header << text.substr(0, 200);
    const std::vector<std::pair<uint64_t, uint64_t>> want_hooks{{kRowsPerHook, k32 + kHalf - 1}};
    EXPECT_EQ(hooks, want_hooks) << c.header;
  }
}

}  // namespace
