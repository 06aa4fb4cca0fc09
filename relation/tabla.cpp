/*
 * Grows a column-wise relation by whole columns or single rows and prints it, keeping the two
 * counters in step with the column vectors.
 */
#include "relation/tabla.h"

#include <stdexcept>

void Tabla::Betesz(Belso column) {
  // Read before the move below, which may empty the column.
  const size_t values = column.ertekek.size();
  oszlopok.push_back(std::move(column));
  ++oszlopSzam;
  // The row count is compared as an unsigned number.
  if (static_cast<uint32_t>(sorSzam) < values) sorSzam = static_cast<int32_t>(values);
}

void Tabla::SortBetesz(std::vector<std::string> row) {
  // Checked before the first value is moved, so a rejected row changes nothing.
  if (row.size() > oszlopok.size()) {
    throw std::invalid_argument("row has " + std::to_string(row.size()) +
                                " values but the relation has " + std::to_string(oszlopok.size()) +
                                " columns");
  }
  // A row shorter than the relation leaves the remaining columns without a value, though the row
  // still counts.
  for (size_t i = 0; i < row.size(); ++i) oszlopok[i].ertekek.push_back(std::move(row[i]));
  ++sorSzam;
}

void Tabla::Kiir(std::ostream& out) const {
  static constexpr char kGap[] = "       ";
  out << '\n';
  for (int32_t c = 0; c < oszlopSzam; ++c) out << oszlopok[c].nev << kGap;
  for (int32_t r = 0; r < sorSzam; ++r) {
    out << '\n';
    for (int32_t c = 0; c < oszlopSzam; ++c) {
      const std::vector<std::string>& values = oszlopok[c].ertekek;
      if (static_cast<size_t>(r) < values.size()) out << values[r];
      out << kGap;
    }
  }
  out << '\n';
}
