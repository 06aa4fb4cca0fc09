#ifndef NATJOIN_RELATION_TABLA_H_
#define NATJOIN_RELATION_TABLA_H_

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "relation/belso.h"

/// A relation, stored column by column: row r is the r-th value of every
/// column. Well-formed when every column holds exactly `sorSzam` values.
struct Tabla {
  /// Number of rows.
  int32_t sorSzam = 0;
  /// Number of columns.
  int32_t oszlopSzam = 0;
  /// The columns, in column order.
  std::vector<Belso> oszlopok;

  /// Appends a copy of `column`, values included, and counts it. Raises
  /// `sorSzam` to the column's number of values when that is larger.
  void Betesz(Belso column);
  /// Appends one row: value i goes to the end of column i, and `sorSzam`
  /// grows by one. A row with more values than the relation has columns
  /// throws std::invalid_argument and leaves the relation unchanged.
  void SortBetesz(std::vector<std::string> row);
  /// Lists the relation on `out`: a line break, every name followed by seven
  /// spaces, then each row's values each followed by seven spaces on a line
  /// of its own, and a final line break. A value a short column lacks is
  /// listed as empty.
  void Kiir(std::ostream& out = std::cout) const;
};

#endif  // NATJOIN_RELATION_TABLA_H_
