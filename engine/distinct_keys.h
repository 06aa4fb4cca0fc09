#ifndef NATJOIN_ENGINE_DISTINCT_KEYS_H_
#define NATJOIN_ENGINE_DISTINCT_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "relation/packed_relation.h"

/// What one pass over the keys of a relation finds of them.
struct KeyCounts {
  /// How many different keys the rows have, at least: a sketch of a few
  /// kilobytes counts them (each key hashed once), within about 1% where it
  /// is not exact, and what it finds is lowered by kDistinctKeysMargin so
  /// that the count falls short of the truth on all but a relation in many
  /// thousands. No more than the rows; 1 for rows with no key columns.
  size_t distinct = 0;
  /// The most rows one key has, at most: kFewRowsAKey unless a key turns up
  /// three times or more in a sample of one row in kSampleEvery, which a
  /// key of that many rows all but always does; else the rows.
  size_t largest = 0;
};

/// The counts of the keys of `relation` on `key_columns`. A relation
/// streamed must have every row loaded.
KeyCounts CountKeys(const PackedRelation& relation, const std::vector<int32_t>& key_columns);

/// The part of the sketch's count that CountKeys takes off: four of the
/// sketch's standard errors.
inline constexpr double kDistinctKeysMargin = 0.035;
/// The rows a key of a relation is counted at, at most, where the sample
/// finds no key more often than twice; and how sparse the sample is.
inline constexpr size_t kFewRowsAKey = 2048;
inline constexpr size_t kSampleEvery = 128;

#endif  // NATJOIN_ENGINE_DISTINCT_KEYS_H_
