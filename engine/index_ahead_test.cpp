#include "engine/index_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run/input/reader.h"
#include "tests/deadline.h"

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

// Every group of `got` is that of `want`, for each key 0 .. keys - 1.
void ExpectSameGroups(const RowIndex& got, const RowIndex& want, size_t keys) {
  for (size_t v = 0; v < keys; ++v) {
    const std::string value = std::to_string(v);
    const std::string_view key = value;
    const RowIndex::Group a = got.Find(&key);
    const RowIndex::Group b = want.Find(&key);
    ASSERT_EQ(std::vector<uint32_t>(a.begin, a.end), std::vector<uint32_t>(b.begin, b.end))
        << "key " << value;
  }
}

// Threads that join a build begun on one thread, from before it starts
// till after it ends, take part in it and leave the index as one thread
// builds it, for keys shared by many rows and keys of one row each.
TEST(BuildHelp, ThreadsThatJoinABuildUnderWayLeaveTheIndexOfOneThread) {
  const Deadline deadline("a build joined by other threads");
  for (const size_t keys : {size_t{1000}, size_t{400000}}) {
    SCOPED_TRACE(keys);
    constexpr size_t kRows = 400000;
    std::string text = "JOIN(R0,R1)\n\nR0(A0 int, A1 int)\n0,0\n\nR1(A1 int, A2 int)\n";
    uint64_t x = 88172645463325252ull;
    for (size_t r = 0; r < kRows; ++r) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text += std::to_string(x % keys) + "," + std::to_string(r) + "\n";
    }
    text += "\n";
    const RelationFile file =
        ReadRelationFile(text, "two.rel", ReadSettings(/*stream_first=*/true));
    const PackedRelation& relation = file.relations[1];
    BuildHelp help(3);
    std::atomic<bool> built{false};
    std::atomic<size_t> joined{0};
    std::thread helper([&] {
      while (!built.load()) {
        if (help.Join(3)) joined.fetch_add(1);
      }
    });
    const RowIndex helped(relation, {0}, {}, RunHashSeed(), 1, RowIndex::kCompactFrom,
                          RowIndex::kPartsBySize, &help);
    built = true;
    helper.join();
    EXPECT_GT(joined.load(), 0u) << "no thread joined the build";
    const RowIndex alone(relation, {0}, {});
    ExpectSameGroups(helped, alone, keys);
  }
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
    ExpectSameGroups(*built[k].index, direct, kRows);
  }
}

// A large relation held before a small last one: the thread builds the
// large one's index on one thread while Take builds the last, and Take
// then joins the thread's build. Every index holds the groups of one built
// directly. Where the thread had not begun by the time Take came, the
// large one waits for it alone and is built on every thread, or where it
// was done already, nothing is left to join: tried again.
TEST(IndexesAhead, TakeJoinsTheBuildTheThreadBeganOnOneThread) {
  const Deadline deadline("indexes ahead joined by Take");
  constexpr size_t kLarge = 600000;
  std::string text = "JOIN(R0,R1,R2)\n\nR0(A0 int, A1 int)\n0,0\n\nR1(A1 int, A2 int)\n";
  for (size_t r = 0; r < kLarge; ++r) {
    text += std::to_string(r * 7919 % kLarge) + "," + std::to_string(r % 1000) + "\n";
  }
  text += "\nR2(A2 int, A3 int)\n1,1\n2,2\n\n";
  const RelationFile file = ReadRelationFile(text, "three.rel", ReadSettings(true));
  const RowIndex direct_large(file.relations[1], {0}, {});
  const RowIndex direct_last(file.relations[2], {0}, {});
  size_t joined = 0;
  for (int attempt = 0; attempt < 20 && joined == 0; ++attempt) {
    IndexesAhead ahead(4);
    ahead.Held(file.relations[1], 1, 3, file.plan.steps[0]);
    // The reader goes on a while: the thread takes the large one up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ahead.Held(file.relations[2], 2, 3, file.plan.steps[1]);
    const std::vector<BuiltIndex> built = ahead.Take(3);
    joined += ahead.joined_in_take();
    ASSERT_EQ(built.size(), 3u);
    ASSERT_NE(built[1].index, nullptr);
    ASSERT_NE(built[2].index, nullptr);
    ExpectSameGroups(*built[1].index, direct_large, kLarge);
    ExpectSameGroups(*built[2].index, direct_last, 3);
  }
  EXPECT_GT(joined, 0u) << "Take never joined the thread's build";
}

}  // namespace
