#include "relation/packed_relation.h"

PackedRelation PackedView(const Tabla& t) {
  PackedRelation packed;
  packed.rows = static_cast<size_t>(t.sorSzam);
  for (int32_t c = 0; c < t.oszlopSzam; ++c) {
    const Belso& column = t.oszlopok[c];
    Belso declaration;
    declaration.id = column.id;
    declaration.meret = column.meret;
    declaration.nev = column.nev;
    packed.oszlopok.push_back(std::move(declaration));
  }
  const size_t width = packed.oszlopok.size();
  packed.values.resize(packed.rows * width);
  for (size_t c = 0; c < width; ++c) {
    const std::vector<std::string>& values = t.oszlopok[c].ertekek;
    for (size_t r = 0; r < packed.rows; ++r) packed.values[r * width + c] = values[r];
  }
  return packed;
}
