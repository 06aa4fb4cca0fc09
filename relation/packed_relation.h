#ifndef NATJOIN_RELATION_PACKED_RELATION_H_
#define NATJOIN_RELATION_PACKED_RELATION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relation/belso.h"
#include "relation/tabla.h"

/// A relation whose values are views into text that outlives it, stored row
/// by row in one array: the compact form the batch run joins.
struct PackedRelation {
  /// The relation's name as its header line gave it.
  std::string nev;
  /// The column declarations (type code, size, name); they hold no values.
  std::vector<Belso> oszlopok;
  /// All values, row after row: value (r, c) is at r * width() + c.
  std::vector<std::string_view> values;
  /// Number of rows.
  size_t rows = 0;

  /// Number of columns.
  size_t width() const { return oszlopok.size(); }
  /// The value of row `r` in column `c`.
  std::string_view Value(size_t r, size_t c) const { return values[r * oszlopok.size() + c]; }
  /// The first value of row `r`; the row's values follow it in column order.
  const std::string_view* Row(size_t r) const { return values.data() + r * oszlopok.size(); }
};

/// A packed view of the well-formed relation `t`: its values are views into
/// `t`, which must outlive the view and stay unchanged.
PackedRelation PackedView(const Tabla& t);

#endif  // NATJOIN_RELATION_PACKED_RELATION_H_
