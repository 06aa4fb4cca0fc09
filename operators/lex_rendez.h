#ifndef NATJOIN_OPERATORS_LEX_RENDEZ_H_
#define NATJOIN_OPERATORS_LEX_RENDEZ_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relation/tabla.h"

/// The result of one minimum search: the smallest name and the first
/// position holding it.
struct Y {
  std::string nev;
  int32_t index = -1;
};

/// The starting minimum of every search: 32 capital Z letters.
inline constexpr std::string_view kSentinel = "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ";
/// The mark a selection sort writes over a placed column's name: 31 Z's.
inline constexpr std::string_view kTakenMark = kSentinel.substr(1);

/// Finds the smallest name (byte order) that sorts strictly below the
/// sentinel and the first column holding it. When no name does, returns the
/// sentinel with index -1.
Y MinKer(std::vector<Belso> columns);

/// The order in which `names` are placed by name: ascending byte order
/// (bytes unsigned, a proper prefix first), equal names in their order.
std::vector<int32_t> OrderByName(const std::vector<std::string_view>& names);

/// Fills the new, empty `out` with `in`'s columns, values included, in
/// ascending order of name, equal names in input order, and `in`'s counts.
void LexRendez(Tabla& out, Tabla in);

#endif  // NATJOIN_OPERATORS_LEX_RENDEZ_H_
