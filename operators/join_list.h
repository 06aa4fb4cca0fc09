#ifndef NATJOIN_OPERATORS_JOIN_LIST_H_
#define NATJOIN_OPERATORS_JOIN_LIST_H_

#include <cstdint>
#include <vector>

#include "relation/tabla.h"

/// A join of two relations into the new, empty `out`: Join or JoinViaProduct.
using JoinFunction = void (*)(Tabla& out, Tabla first, Tabla second);

/// Joins `inputs` left-deep in list order with `join` (the first with the
/// second, that result with the third, and so on) and, when
/// `order_columns`, orders the last result's columns by name with
/// LexRendez. When `sizes` is given it receives the first input's row count
/// and each step's. Throws std::out_of_range for an empty list.
Tabla JoinList(std::vector<Tabla> inputs, JoinFunction join, bool order_columns,
               std::vector<uint64_t>* sizes = nullptr);

#endif  // NATJOIN_OPERATORS_JOIN_LIST_H_
