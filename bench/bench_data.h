#ifndef NATJOIN_BENCH_BENCH_DATA_H_
#define NATJOIN_BENCH_BENCH_DATA_H_

// Relation files and relations of a given size for the micro-benchmarks.

#include <cstdint>
#include <random>
#include <string>

#include "relation/tabla.h"

/// A relation file with a fact relation F(Id, Key, Amount, Note) of `rows`
/// rows and a dimension D(Key, Name) of `keys` rows; every F row matches one
/// D row.
inline std::string StarFile(int64_t rows, int64_t keys) {
  std::mt19937_64 random(42);
  std::string text = "JOIN(F,D)\n\nF(Id int, Key int, Amount int, Note char(20))\n";
  for (int64_t i = 0; i < rows; ++i) {
    text.append(std::to_string(i)).append(",");
    text.append(std::to_string(random() % keys)).append(",");
    text.append(std::to_string(random() % 100000)).append(",'note ");
    text.append(std::to_string(i % 97)).append("'\n");
  }
  text += "\nD(Key int, Name char(12))\n";
  for (int64_t k = 0; k < keys; ++k) {
    text.append(std::to_string(k)).append(",'name").append(std::to_string(k)).append("'\n");
  }
  return text;
}

/// A relation of `rows` rows with columns named `names` (one character
/// each, comma-free), values drawn from `distinct` small numbers.
inline Tabla RandomTabla(const std::string& names, int32_t rows, int distinct, uint64_t seed) {
  std::mt19937_64 random(seed);
  Tabla t;
  for (char name : names) {
    Belso column;
    column.SetId('I');
    column.SetNev(std::string(1, name));
    t.Betesz(std::move(column));
  }
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < names.size(); ++c) row.push_back(std::to_string(random() % distinct));
    t.SortBetesz(std::move(row));
  }
  return t;
}

#endif  // NATJOIN_BENCH_BENCH_DATA_H_
