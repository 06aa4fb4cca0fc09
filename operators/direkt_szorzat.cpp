/*
 * Writes a product into column-wise storage: the declarations of both inputs come first, then each
 * pair of rows appends one value to every column, which keeps the columns equally long.
 */
#include "operators/direkt_szorzat.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Appends `from`'s columns to `out` without their values.
void AddEmptyColumns(Tabla& out, const Tabla& from) {
  for (int32_t j = 0; j < from.oszlopSzam; ++j) out.Betesz(DeclarationOf(from.oszlopok[j]));
}

}  // namespace

void DirektSzorzat(Tabla& out, Tabla first, Tabla second) {
  // Widened before multiplying: 50000 by 50000 rows make 2500000000, past INT32_MAX, and are
  // refused before `out` is touched.
  const int64_t rows = int64_t{first.sorSzam} * second.sorSzam;
  if (rows > INT32_MAX) throw std::length_error("Cartesian product has too many rows");
  AddEmptyColumns(out, first);
  AddEmptyColumns(out, second);
  for (Belso& column : out.oszlopok) column.ertekek.reserve(static_cast<size_t>(rows));

  const int32_t m = first.oszlopSzam;
  const int32_t n = second.oszlopSzam;
  for (int32_t i = 0; i < first.sorSzam; ++i) {
    for (int32_t k = 0; k < second.sorSzam; ++k) {
      for (int32_t j = 0; j < m; ++j)
        out.oszlopok[j].ertekek.push_back(first.oszlopok[j].ertekek[i]);
      for (int32_t j = 0; j < n; ++j)
        out.oszlopok[m + j].ertekek.push_back(second.oszlopok[j].ertekek[k]);
    }
  }
  out.oszlopSzam = m + n;
  // The values went straight into the columns, so the row count is set here.
  out.sorSzam = static_cast<int32_t>(rows);
}
