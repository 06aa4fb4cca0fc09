/*
 * Selects the rows of a table whose same-named columns agree. ColumnNames feeds RepeatedNamePairs,
 * which reduces the names to position pairs once, and Szigma then tests each row against those
 * pairs and moves the survivors into the output.
 */
#include "operators/szigma.h"

#include <algorithm>
#include <unordered_map>

std::vector<X> RepeatedNamePairs(const std::vector<std::string_view>& names) {
  // A pair is made when a name's second occurrence is met; sorting by the
  // first position then gives the order of the names' first occurrences.
  std::unordered_map<std::string_view, int32_t> first_seen;
  // For A, B, A, C, A the third A finds its entry already true and is skipped, leaving only the
  // pair (0, 2).
  std::unordered_map<std::string_view, bool> paired;
  std::vector<X> pairs;
  for (size_t p = 0; p < names.size(); ++p) {
    auto [it, inserted] = first_seen.emplace(names[p], static_cast<int32_t>(p));
    if (inserted) continue;
    bool& done = paired[names[p]];
    if (done) continue;
    done = true;
    pairs.push_back(X{std::string(names[p]), it->second, static_cast<int32_t>(p)});
  }
  // Each name has its own first position, so no two pairs tie and the unstable sort still gives
  // one order.
  std::sort(pairs.begin(), pairs.end(), [](const X& a, const X& b) { return a.elso < b.elso; });
  return pairs;
}

std::vector<std::string_view> ColumnNames(const Tabla& t) {
  std::vector<std::string_view> names;
  names.reserve(t.oszlopok.size());
  for (int32_t i = 0; i < t.oszlopSzam; ++i) names.push_back(t.oszlopok[i].nev);
  return names;
}

void Szigma(Tabla& out, Tabla in) {
  for (int32_t i = 0; i < in.oszlopSzam; ++i) out.Betesz(DeclarationOf(in.oszlopok[i]));
  out.sorSzam = 0;

  const std::vector<X> pairs = RepeatedNamePairs(ColumnNames(in));
  std::vector<std::string> row;
  for (int32_t r = 0; r < in.sorSzam; ++r) {
    const bool agrees = std::all_of(pairs.begin(), pairs.end(), [&](const X& pair) {
      return in.oszlopok[pair.elso].ertekek[r] == in.oszlopok[pair.masodik].ertekek[r];
    });
    if (!agrees) continue;
    row.clear();
    // The values can be moved out because the comparison for this row is finished and no later
    // pass reads row r again.
    for (int32_t c = 0; c < in.oszlopSzam; ++c) row.push_back(std::move(in.oszlopok[c].ertekek[r]));
    out.SortBetesz(std::move(row));
    row = {};
  }
}
