/*
 * Drops each column whose name already occurred further left, by first choosing the positions to
 * keep and then moving those columns over.
 */
#include "operators/projekcio.h"

#include <unordered_set>

#include "operators/szigma.h"

std::vector<int32_t> FirstColumnOfEachName(const std::vector<std::string_view>& names) {
  std::unordered_set<std::string_view> seen;
  std::vector<int32_t> kept;
  for (size_t i = 0; i < names.size(); ++i) {
    if (seen.insert(names[i]).second) kept.push_back(static_cast<int32_t>(i));
  }
  return kept;
}

void Projekcio(Tabla& out, Tabla in) {
  out.sorSzam = 0;
  out.oszlopSzam = 0;
  // The positions are complete before the first move, so no name is looked up in a column already
  // moved from.
  for (int32_t i : FirstColumnOfEachName(ColumnNames(in))) out.Betesz(std::move(in.oszlopok[i]));
}
