#include "engine/spill/run_merge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <queue>
#include <stdexcept>
#include <utility>

#include "base/parallel.h"

namespace {

constexpr uint64_t kDefaultStretch = uint64_t{1} << 16;
std::atomic<uint64_t> least_stretch{kDefaultStretch};

// Threads a merge is cut into stretches on, at least.
constexpr size_t kLeastThreads = 4;
constexpr size_t kMinBuffer = 4096;
constexpr size_t kMaxBuffer = size_t{1} << 20;

size_t ClampBuffer(uint64_t bytes) {
  return static_cast<size_t>(std::clamp<uint64_t>(bytes, kMinBuffer, kMaxBuffer));
}

// The two words records are ordered by.
using Key = std::array<uint64_t, 2>;

Key KeyOf(const uint64_t* record) { return {record[0], record[1]}; }

// The key of record `index` of `run`, read from its file.
Key KeyAt(const OrderedRun& run, size_t words, uint64_t index) {
  uint64_t at = index * words * sizeof(uint64_t);
  for (const SpillChunk& chunk : run.stream.chunks) {
    if (at < chunk.size) {
      Key key;
      if (run.file->ReadAt(chunk.offset + at, key.data(), sizeof(key)) != sizeof(key)) {
        throw std::runtime_error("cannot read a temporary file in " + run.file->dir() +
                                 ": it is shorter than what was written to it");
      }
      return key;
    }
    at -= chunk.size;
  }
  throw std::logic_error("a record past the end of its run");
}

// The first record of `run` whose key is not before `key`.
uint64_t LowerBound(const OrderedRun& run, size_t words, const Key& key) {
  uint64_t low = 0;
  uint64_t high = run.stream.records;
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (KeyAt(run, words, mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Merges records [first[r], end[r]) of each run r, handing each to `out` in order.
template <typename Out>
void MergeRanges(const std::vector<OrderedRun>& runs, size_t words, size_t buffer,
                 const std::vector<uint64_t>& first, const std::vector<uint64_t>& end, Out& out) {
  std::vector<std::optional<SpillReader>> readers(runs.size());
  std::vector<const uint64_t*> heads(runs.size(), nullptr);
  // Tuples are ordered by the tuple they extend, then by their own row.
  const auto after = [&](size_t a, size_t b) { return KeyOf(heads[a]) > KeyOf(heads[b]); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(after)> queue(after);
  for (size_t r = 0; r < runs.size(); ++r) {
    if (first[r] == end[r]) continue;
    readers[r].emplace(*runs[r].file, runs[r].stream, words, buffer, first[r], end[r]);
    heads[r] = readers[r]->Next();
    if (heads[r] != nullptr) queue.push(r);
  }
  while (!queue.empty()) {
    const size_t r = queue.top();
    queue.pop();
    out(heads[r]);
    heads[r] = readers[r]->Next();
    if (heads[r] != nullptr) queue.push(r);
  }
}

}  // namespace

void SetMergeStretchForTesting(uint64_t records) {
  least_stretch.store(records == 0 ? kDefaultStretch : records, std::memory_order_relaxed);
}

uint64_t MergeRuns(const std::vector<OrderedRun>& runs, size_t words, const MergeSettings& settings,
                   const std::function<void(const uint64_t* record)>& out,
                   const std::function<void(uint64_t records)>& done) {
  uint64_t total = 0;
  for (const OrderedRun& run : runs) total += run.stream.records;
  if (total == 0) return 0;
  uint64_t count = 0;
  constexpr uint64_t kDoneEvery = 4096;
  auto hand = [&](const uint64_t* record) {
    out(record);
    if (++count % kDoneEvery == 0 && done) done(kDoneEvery);
  };
  // Each stretch is written once more and read back: on a few threads that
  // costs more than the threads save.
  const size_t threads = settings.threads >= kLeastThreads ? settings.threads : 1;
  const size_t stretches = static_cast<size_t>(
      std::clamp<uint64_t>(total / least_stretch.load(std::memory_order_relaxed), 1, threads));
  std::vector<uint64_t> begin(runs.size(), 0);
  std::vector<uint64_t> end(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) end[r] = runs[r].stream.records;
  if (stretches == 1) {
    MergeRanges(runs, words, ClampBuffer(settings.budget / 4 / runs.size()), begin, end, hand);
    if (done) done(count % kDoneEvery);
    return count;
  }

  // Keys that cut the order into stretches of about alike records: each run
  // gives a key at each of as many places as there are stretches, each
  // standing for its share of the run's records, and the keys, in order,
  // are cut where their shares add up to a stretch.
  std::vector<std::pair<Key, uint64_t>> samples;
  for (const OrderedRun& run : runs) {
    const uint64_t records = run.stream.records;
    for (size_t j = 0; records > 0 && j < stretches; ++j) {
      const uint64_t at = records * (2 * j + 1) / (2 * stretches);
      samples.emplace_back(KeyAt(run, words, at), records / stretches + 1);
    }
  }
  std::sort(samples.begin(), samples.end());
  uint64_t weight = 0;
  for (const auto& sample : samples) weight += sample.second;
  // cuts[s][r]: the first record of run r in stretch s; the last row is
  // the runs' ends.
  std::vector<std::vector<uint64_t>> cuts(stretches + 1, begin);
  cuts[stretches] = end;
  {
    size_t s = 1;
    uint64_t so_far = 0;
    for (size_t i = 0; i < samples.size() && s < stretches; ++i) {
      so_far += samples[i].second;
      while (s < stretches && so_far * stretches >= weight * s) {
        for (size_t r = 0; r < runs.size(); ++r) {
          cuts[s][r] = std::max(cuts[s - 1][r], LowerBound(runs[r], words, samples[i].first));
        }
        ++s;
      }
    }
    for (; s < stretches; ++s) cuts[s] = cuts[s - 1];
  }

  // Each stretch merged into a file of its own, side by side.
  // A quarter of the budget for all buffers, as on one thread: half for
  // those the stretches are read from, a quarter for those they are
  // written from, a quarter to read them back.
  const size_t buffer = ClampBuffer(settings.budget / 8 / (runs.size() * stretches));
  const size_t write_buffer = ClampBuffer(settings.budget / 16 / stretches);
  std::vector<std::optional<TempFile>> files(stretches);
  std::vector<SpillStream> merged(stretches);
  RunOnThreads(stretches, [&](size_t s) {
    files[s].emplace(settings.temp_dir);
    SpillWriter writer(*files[s], 1, words, write_buffer);
    auto put = [&](const uint64_t* record) { writer.Put(0, record); };
    MergeRanges(runs, words, buffer, cuts[s], cuts[s + 1], put);
    merged[s] = std::move(writer.Finish()[0]);
  });
  for (size_t s = 0; s < stretches; ++s) {
    SpillReader reader(*files[s], merged[s], words, ClampBuffer(settings.budget / 16));
    while (const uint64_t* record = reader.Next()) hand(record);
    files[s].reset();
  }
  if (done) done(count % kDoneEvery);
  return count;
}
