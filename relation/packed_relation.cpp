/*
 * Replaces a streamed relation's loaded window of values; splitting row lines throws unless
 * overridden.
 */
#include "relation/packed_relation.h"

#include <algorithm>
#include <stdexcept>

size_t StreamedRows::LoadLines(std::string_view, const PackedRelation&) {
  throw std::logic_error("a streamed relation without row lines was asked to split lines");
}

void PackedRelation::LoadWindow(size_t first, size_t count) const {
  if (!streamed) return;
  spans.clear();
  long_values.clear();
  window_first_ = first;
  // The last window is cut short: with 10 rows, first 8 and count 4 load 2.
  if (first < rows) streamed->Load(first, std::min(count, rows - first), *this);
}
