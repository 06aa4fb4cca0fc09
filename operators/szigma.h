#ifndef NATJOIN_OPERATORS_SZIGMA_H_
#define NATJOIN_OPERATORS_SZIGMA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relation/tabla.h"

/// One repeated column name and the positions of its first two columns.
struct X {
  std::string nev;
  int32_t elso = 0;
  int32_t masodik = 0;
};

/// For every name that occurs at least twice in `names`, the pair of its
/// first two positions, in the order of the names' first occurrences.
std::vector<X> RepeatedNamePairs(const std::vector<std::string_view>& names);

/// Fills the new, empty `out` with every column of `in` and those rows of
/// `in` in which, for each repeated name, the first two columns carrying it
/// hold equal values. Expects a well-formed input.
void Szigma(Tabla& out, Tabla in);

/// The column names of `t`, in column order, as views into `t`.
std::vector<std::string_view> ColumnNames(const Tabla& t);

#endif  // NATJOIN_OPERATORS_SZIGMA_H_
