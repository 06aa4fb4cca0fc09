#ifndef NATJOIN_OPERATORS_JOIN_H_
#define NATJOIN_OPERATORS_JOIN_H_

#include "relation/tabla.h"

/// Fills the new, empty `out` with the natural join of `first` and `second`.
/// When no name occurs in both, that is their Cartesian product. Otherwise
/// it is the product's rows in which the first two columns of each repeated
/// name agree, keeping the first column of each name: the result of
/// DirektSzorzat, Szigma and Projekcio in turn, found through a hash table
/// instead of the product. Expects well-formed inputs.
void Join(Tabla& out, Tabla first, Tabla second);

/// The same relation as Join, computed literally: the whole product, then
/// the selection, then the projection. Costs the product's size; kept as
/// the reference that Join is checked against.
void JoinViaProduct(Tabla& out, Tabla first, Tabla second);

#endif  // NATJOIN_OPERATORS_JOIN_H_
