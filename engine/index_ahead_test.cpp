#include "engine/index_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run/input/reader.h"

namespace {

// A chain R0(A0, A1), R1(A1, A2), ... of `count` relations of `rows` rows,
// keys drawn from `rows` numbers.
std::string Chain(size_t count, size_t rows) {
  std::string text = "JOIN(";
  for (size_t k = 0; k < count; ++k) text += (k > 0 ? ",R" : "R") + std::to_string(k);
  text += ")\n\n";
  uint64_t x = 88172645463325252ull;
  for (size_t k = 0; k < count; ++k) {
    text += "R" + std::to_string(k) + "(A" + std::to_string(k) + " int, A" + std::to_string(k + 1) +
            " int)\n";
    for (size_t r = 0; r < rows; ++r) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text += std::to_string(x % rows) + "," + std::to_string((x >> 32) % rows) + "\n";
    }
    text += "\n";
  }
  return text;
}

// Relations told of faster than one thread indexes them: when the reading
// is done, Take builds what still waits itself, while the thread finishes
// the one it is on. Every index must be there, holding the groups of an
// index built directly.
TEST(IndexesAhead, TakeBuildsWhatStillWaitsAndKeepsEveryIndex) {
  constexpr size_t kCount = 10;
  constexpr size_t kRows = 40000;
  const std::string text = Chain(kCount, kRows);
  const RelationFile file =
      ReadRelationFile(text, "chain.rel", ReadSettings(/*stream_first=*/true));
  IndexesAhead ahead(2);
  for (size_t k = 1; k < kCount; ++k)
    ahead.Held(file.relations[k], k, kCount, file.plan.steps[k - 1]);
  const std::vector<BuiltIndex> built = ahead.Take(kCount);
  EXPECT_GT(ahead.built_in_take(), 0u) << "the thread kept up: nothing was left to Take";
  ASSERT_EQ(built.size(), kCount);
  for (size_t k = 1; k < kCount; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(built[k].index, nullptr);
    const RowIndex direct(file.relations[k], {0}, {});
    for (size_t v = 0; v < kRows; ++v) {
      const std::string value = std::to_string(v);
      const std::string_view key = value;
      const RowIndex::Group want = direct.Find(&key);
      const RowIndex::Group got = built[k].index->Find(&key);
      ASSERT_EQ(std::vector<uint32_t>(got.begin, got.end),
                std::vector<uint32_t>(want.begin, want.end))
          << "key " << value;
    }
  }
}

}  // namespace
