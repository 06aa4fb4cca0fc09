#ifndef NATJOIN_OPERATORS_PROJEKCIO_H_
#define NATJOIN_OPERATORS_PROJEKCIO_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "relation/tabla.h"

/// The positions of the first column of each name in `names`, in order.
std::vector<int32_t> FirstColumnOfEachName(const std::vector<std::string_view>& names);

/// Fills the new, empty `out` with the first column of each name of `in`,
/// values included, in `in`'s order; later columns of a name are left out.
void Projekcio(Tabla& out, Tabla in);

#endif  // NATJOIN_OPERATORS_PROJEKCIO_H_
