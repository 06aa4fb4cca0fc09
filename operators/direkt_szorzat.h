#ifndef NATJOIN_OPERATORS_DIREKT_SZORZAT_H_
#define NATJOIN_OPERATORS_DIREKT_SZORZAT_H_

#include "relation/tabla.h"

/// Fills the new, empty `out` with the Cartesian product of `first` and
/// `second`: the columns of `first` then those of `second`, and one row per
/// pair of rows, `first`'s row index outer. Expects well-formed inputs.
void DirektSzorzat(Tabla& out, Tabla first, Tabla second);

#endif  // NATJOIN_OPERATORS_DIREKT_SZORZAT_H_
