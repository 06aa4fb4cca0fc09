/*
 * Replaces the cached rows: both value arrays are emptied before the row source appends new ones.
 */
#include "relation/packed_relation.h"

#include <algorithm>

void PackedRelation::LoadWindow(size_t first, size_t count) const {
  if (!streamed) return;
  spans.clear();
  long_values.clear();
  window_first_ = first;
  if (first < rows) streamed->Load(first, std::min(count, rows - first), *this);
}
