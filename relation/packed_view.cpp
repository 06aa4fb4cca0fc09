/*
 * Turns a relation stored by column into one stored by row: value bytes are first gathered in one
 * owned buffer, then a second walk in the same order records where each value lies.
 */
#include "relation/packed_view.h"

PackedRelation PackedView(const Tabla& t) {
  PackedRelation packed;
  packed.rows = static_cast<size_t>(t.sorSzam);
  size_t bytes = 0;
  for (int32_t c = 0; c < t.oszlopSzam; ++c) {
    const Belso& column = t.oszlopok[c];
    packed.oszlopok.push_back({column.nev, column.id, column.meret});
    for (size_t r = 0; r < packed.rows; ++r) bytes += column.ertekek[r].size();
  }
  // Each value's bytes, row after row, in one buffer that moves with the
  // relation.
  packed.owned_text.reserve(bytes);
  const size_t width = packed.oszlopok.size();
  for (size_t r = 0; r < packed.rows; ++r) {
    for (size_t c = 0; c < width; ++c) {
      const std::string& value = t.oszlopok[c].ertekek[r];
      packed.owned_text.insert(packed.owned_text.end(), value.begin(), value.end());
    }
  }
  // Must be set before the appends, since Append stores each value's distance from this pointer.
  packed.text = packed.owned_text.data();
  packed.spans.reserve(packed.rows * width);
  // Values of sizes 2, 0 and 1 start at offsets 0, 2 and 2.
  size_t offset = 0;
  for (size_t r = 0; r < packed.rows; ++r) {
    for (size_t c = 0; c < width; ++c) {
      const size_t size = t.oszlopok[c].ertekek[r].size();
      packed.Append(std::string_view(packed.text + offset, size));
      offset += size;
    }
  }
  return packed;
}
