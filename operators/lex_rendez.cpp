#include "operators/lex_rendez.h"

#include <algorithm>
#include <numeric>

#include "operators/szigma.h"

Y MinKer(std::vector<Belso> columns) {
  Y found{std::string(kSentinel), -1};
  for (size_t i = 0; i < columns.size(); ++i) {
    // std::string compares bytes as unsigned values, a proper prefix first.
    if (columns[i].nev < found.nev) {
      found.nev = columns[i].nev;
      found.index = static_cast<int32_t>(i);
    }
  }
  return found;
}

std::vector<int32_t> OrderByName(const std::vector<std::string_view>& names) {
  std::vector<int32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort places equal names as a selection sort with a strict
  // minimum test does: first come, first placed.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return names[a] < names[b]; });
  return order;
}

void LexRendez(Tabla& out, Tabla in) {
  for (int32_t i : OrderByName(ColumnNames(in))) out.Betesz(std::move(in.oszlopok[i]));
  out.oszlopSzam = in.oszlopSzam;
  out.sorSzam = in.sorSzam;
}
