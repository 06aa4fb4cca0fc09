#ifndef NATJOIN_TESTS_TEST_RELATIONS_H_
#define NATJOIN_TESTS_TEST_RELATIONS_H_

// Helpers for tests of the relation model and the operators: building a
// Tabla in one expression, comparing two with a readable failure, and
// drawing small random relations.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "relation/tabla.h"

namespace test_relations {

/// A column declaration: a bare name is an int column; {"B", 'S', "10"}
/// is a char(10) column; {"C", ' '} a column of neither type.
struct ColumnSpec {
  ColumnSpec(const char* name) : nev(name) {}  // NOLINT: implicit on purpose
  ColumnSpec(std::string name, char type, std::string size = "")
      : nev(std::move(name)), id(type), meret(std::move(size)) {}
  std::string nev;
  char id = 'I';
  std::string meret;
};

using Rows = std::vector<std::vector<std::string>>;

/// A well-formed relation with the given columns and rows, built through
/// Betesz and SortBetesz.
inline Tabla Rel(const std::vector<ColumnSpec>& columns, const Rows& rows = {}) {
  Tabla t;
  for (const ColumnSpec& declared : columns) {
    Belso column;
    column.SetId(declared.id);
    column.meret = declared.meret;
    column.SetNev(declared.nev);
    t.Betesz(column);
  }
  for (const auto& row : rows) t.SortBetesz(row);
  return t;
}

/// A listing of everything a relation holds, for failure messages.
inline std::string Describe(const Tabla& t) {
  std::ostringstream s;
  s << "oszlopSzam=" << t.oszlopSzam << " sorSzam=" << t.sorSzam << " columns=" << t.oszlopok.size()
    << "\n";
  for (const Belso& c : t.oszlopok) {
    s << "  '" << c.nev << "' id='" << c.id << "' meret='" << c.meret << "':";
    for (const std::string& v : c.ertekek) s << " '" << v << "'";
    s << "\n";
  }
  return s.str();
}

/// Whether `actual` holds exactly what `expected` holds: both counts, and
/// every column's id, meret, nev and values.
inline ::testing::AssertionResult SameRelation(const Tabla& actual, const Tabla& expected) {
  bool same = actual.oszlopSzam == expected.oszlopSzam && actual.sorSzam == expected.sorSzam &&
              actual.oszlopok.size() == expected.oszlopok.size();
  for (size_t c = 0; same && c < actual.oszlopok.size(); ++c) {
    const Belso& a = actual.oszlopok[c];
    const Belso& e = expected.oszlopok[c];
    same = a.id == e.id && a.meret == e.meret && a.nev == e.nev && a.ertekek == e.ertekek;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\nactual:   " << Describe(actual) << "expected: " << Describe(expected);
}

/// Draws small relations whose names come from a pool of case and prefix
/// variants and whose values come from a tiny alphabet with the empty
/// value, so that names are often shared or repeated and rows often match
/// many to many.
class RandomRelations {
 public:
  explicit RandomRelations(uint32_t seed) : random_(seed) {}

  /// A relation of 1 to `max_columns` columns and 0 to `max_rows` rows.
  Tabla Next(int max_columns, int max_rows) {
    static const char* const kNames[] = {"A", "a", "AB", "B", "Ab", "b"};
    static const char* const kValues[] = {"", "1", "x"};
    static const ColumnSpec kTypes[] = {{"", 'I'}, {"", 'S', "3"}, {"", 'S', "10"}, {"", ' '}};
    std::vector<ColumnSpec> columns;
    const int width = Uniform(1, max_columns);
    for (int c = 0; c < width; ++c) {
      ColumnSpec declared = kTypes[Uniform(0, 3)];
      declared.nev = kNames[Uniform(0, 5)];
      columns.push_back(declared);
    }
    Rows rows(static_cast<size_t>(Uniform(0, max_rows)));
    for (auto& row : rows) {
      for (int c = 0; c < width; ++c) row.push_back(kValues[Uniform(0, 2)]);
    }
    return Rel(columns, rows);
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::mt19937 random_;
};

}  // namespace test_relations

#endif  // NATJOIN_TESTS_TEST_RELATIONS_H_
