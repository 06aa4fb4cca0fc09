#include "engine/spill/run_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/temp_file.h"
#include "tests/xorshift.h"

namespace {

constexpr size_t kWords = 3;
using Record = std::array<uint64_t, kWords>;

// Writes each of `runs` (sorted here) to `file` and returns them as
// ordered runs.
std::vector<OrderedRun> WriteRuns(TempFile& file, std::vector<std::vector<Record>>& runs) {
  std::vector<OrderedRun> ordered;
  for (std::vector<Record>& run : runs) {
    std::sort(run.begin(), run.end());
    // Small buffers: a run is many chunks, between those of other runs.
    SpillWriter writer(file, 1, kWords, 5 * kWords * sizeof(uint64_t));
    for (const Record& r : run) writer.Put(0, r.data());
    ordered.push_back({&file, std::move(writer.Finish()[0])});
  }
  return ordered;
}

// Records with keys 0..count-1, each own row a key of its own, dealt to
// `runs` runs by `deal`.
template <typename Pick>
std::vector<std::vector<Record>> Deal(size_t count, size_t runs, Pick deal) {
  std::vector<std::vector<Record>> dealt(runs);
  for (uint64_t i = 0; i < count; ++i) dealt[deal(i)].push_back({i / 3, i % 3, i * 7});
  return dealt;
}

class MergeRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMergeStretchForTesting(0); }
};

// Whatever the runs and the threads, the records come out once each, in
// order: with stretches of a record or more, every cut between stretches
// falls somewhere, next to runs of one record, empty ones and runs that
// hold everything.
TEST_F(MergeRunsTest, EveryRecordComesOnceInOrderOnEveryThreadCount) {
  Xorshift random(11);
  const struct {
    const char* label;
    std::vector<std::vector<Record>> runs;
  } cases[] = {
      {"no runs", {}},
      {"empty runs", Deal(0, 4, [](uint64_t) { return 0; })},
      {"all in one run, others empty", Deal(1000, 5, [](uint64_t) { return 3; })},
      {"all in one run alone", Deal(1000, 1, [](uint64_t) { return 0; })},
      {"runs of one record", Deal(40, 40, [](uint64_t i) { return i; })},
      {"one record, many empty runs", Deal(1, 9, [](uint64_t) { return 4; })},
      {"runs in turn", Deal(3000, 7, [](uint64_t i) { return i % 7; })},
      {"runs one after another", Deal(3000, 6, [](uint64_t i) { return i / 500; })},
      {"runs at random", Deal(5000, 13, [&](uint64_t) { return random.Below(13); })},
      {"one large run and single records",
       Deal(2000, 5, [](uint64_t i) { return i % 500 == 0 ? 1 + i / 500 : 0; })},
  };
  TempFile file(TempDirectory());
  for (const auto& c : cases) {
    std::vector<std::vector<Record>> runs = c.runs;
    std::vector<Record> expected;
    for (const std::vector<Record>& run : runs)
      expected.insert(expected.end(), run.begin(), run.end());
    std::sort(expected.begin(), expected.end());
    const std::vector<OrderedRun> ordered = WriteRuns(file, runs);
    for (const uint64_t stretch : {uint64_t{1}, uint64_t{7}, uint64_t{0}}) {
      SetMergeStretchForTesting(stretch);
      for (const size_t threads : {1u, 4u, 5u, 8u}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(threads) + " threads, stretch " +
                     std::to_string(stretch));
        std::vector<Record> got;
        uint64_t done = 0;
        const uint64_t count = MergeRuns(
            ordered, kWords, {threads, 1 << 20, TempDirectory()},
            [&](const uint64_t* r) {
              got.push_back({r[0], r[1], r[2]});
            },
            [&](uint64_t records) { done += records; });
        ASSERT_EQ(count, expected.size());
        ASSERT_TRUE(got == expected) << got.size() << " records of " << expected.size();
        EXPECT_EQ(done, expected.size()) << "records told done";
      }
    }
  }
}

}  // namespace
