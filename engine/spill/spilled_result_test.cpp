#include "engine/spill/spilled_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/input/reader.h"

namespace {

constexpr uint64_t k32 = uint64_t{1} << 32;

// Rows numbered from a base on either side of 2^32: the count goes on past
// 32 bits.
TEST(RowsByOffset, CountsLineBreaksPast32Bits) {
  const std::string text = "a\nbb\n\nc\nd\n";  // lines at 0, 2, 5, 6 and 8
  const struct {
    uint64_t first_offset;
    uint64_t first_row;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> rows;
  } cases[] = {
      {0, 0, {0, 2, 2, 8}, {0, 1, 1, 4}},
      {2, k32 - 1, {2, 5, 6}, {k32 - 1, k32, k32 + 1}},
      {0, k32 - 3, {8}, {k32 + 1}},
      {5, k32 + 7, {6, 8}, {k32 + 8, k32 + 9}},
  };
  for (const auto& c : cases) {
    RowsByOffset numbers(text, c.first_offset, c.first_row);
    std::vector<uint64_t> rows;
    for (uint64_t offset : c.offsets) rows.push_back(numbers.RowAt(offset));
    EXPECT_EQ(rows, c.rows) << "from row " << c.first_row << " at " << c.first_offset;
  }
}

// The hook names the row of relation 0 that the latest result row comes
// from, counted from the relation's first row, also when the first rows
// join nothing.
TEST(WriteSpilledResult, TheHookNamesTheRowOfRelationZero) {
  std::string input = "JOIN(R0,R1)\n\nR0(A int, N int)\n";
  constexpr int kUnjoined = 1000;
  for (int r = 0; r < kUnjoined + 70000; ++r) {
    input += (r < kUnjoined ? "0," : "1,") + std::to_string(r) + "\n";
  }
  input += "\nR1(A int)\n1\n";
  const RelationFile file =
      ReadRelationFile(input, "in.rel", ReadSettings(/*stream_first=*/true, 1, /*hold_budget=*/0));
  ASSERT_NE(file.relations[1].streamed, nullptr);
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  std::vector<std::pair<uint64_t, uint64_t>> hooks;
  // Rows are only counted here: their bytes are the writers' own tests'.
  struct Discard : RowSink {
    void Row(const std::vector<std::string_view>&) override {}
  };
  std::string text;
  OutputBuffer out(&text);
  const uint64_t rows = WriteSpilledResult(
      input, relations, file.plan, {uint64_t{1} << 20, ""}, out,
      [](OutputBuffer&) { return std::make_unique<Discard>(); }, nullptr,
      [&](uint64_t written, uint64_t outer_row) { hooks.emplace_back(written, outer_row); });
  EXPECT_EQ(rows, 70000u);
  const std::vector<std::pair<uint64_t, uint64_t>> want{
      {kRowsPerHook, kUnjoined + kRowsPerHook - 1}};
  EXPECT_EQ(hooks, want);
}

}  // namespace
