#include "engine/distinct_keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "engine/value_hash.h"

namespace {

// A HyperLogLog sketch of 2^kBits registers: each keeps the longest run of
// leading zero bits seen among the hashes that choose it. Its standard
// error is 1.04 / sqrt(2^kBits), some 0.8%.
constexpr int kBits = 14;
constexpr size_t kRegisters = size_t{1} << kBits;
constexpr uint64_t kSeed = 0x6A09E667F3BCC909ull;

}  // namespace

KeyCounts CountKeys(const PackedRelation& relation, const std::vector<int32_t>& key_columns) {
  const size_t rows = relation.rows;
  if (rows == 0) return {};
  if (key_columns.empty()) return {1, rows};
  KeyCounts counts;
  counts.largest = std::min(rows, kFewRowsAKey);
  // The sample's keys by their hash: two keys of one hash only make a key
  // look more frequent than it is.
  std::unordered_map<uint64_t, uint32_t> sampled;
  sampled.reserve(rows / kSampleEvery + 1);
  std::array<uint8_t, kRegisters> registers{};
  for (size_t r = 0; r < rows; ++r) {
    uint64_t h = kSeed;
    for (const int32_t column : key_columns) h = HashValue(relation.Value(r, column), h);
    h = SpreadBits(h);
    if (r % kSampleEvery == 0 && ++sampled[h] >= 3) counts.largest = rows;
    const size_t slot = h >> (64 - kBits);
    // The rest of the hash, with a bit set below it so that the run ends.
    const uint64_t rest = (h << kBits) | (uint64_t{1} << (kBits - 1));
    const auto run = static_cast<uint8_t>(__builtin_clzll(rest) + 1);
    registers[slot] = std::max(registers[slot], run);
  }
  double sum = 0;
  size_t empty = 0;
  for (const uint8_t run : registers) {
    sum += std::ldexp(1.0, -run);
    empty += run == 0;
  }
  const double m = static_cast<double>(kRegisters);
  double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
  // Few keys for the registers: counting the empty ones is closer.
  if (estimate <= 2.5 * m && empty > 0) estimate = m * std::log(m / static_cast<double>(empty));
  const double low = std::floor(estimate * (1 - kDistinctKeysMargin));
  counts.distinct = std::clamp<size_t>(low < 1 ? 1 : static_cast<size_t>(low), 1, rows);
  return counts;
}
