#ifndef NATJOIN_BENCH_BENCH_DATA_H_
#define NATJOIN_BENCH_BENCH_DATA_H_

// Relation files and relations of a given size for the micro-benchmarks.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
/// each, comma-free), the values of column c drawn from `distinct[c]` small
/// numbers.
inline Tabla RandomTabla(const std::string& names, int32_t rows, const std::vector<int>& distinct,
                         uint64_t seed) {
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
    for (size_t c = 0; c < names.size(); ++c) {
      row.push_back(std::to_string(random() % static_cast<uint64_t>(distinct[c])));
    }
    t.SortBetesz(std::move(row));
  }
  return t;
}

/// RandomTabla with every column's values drawn from `distinct` numbers.
inline Tabla RandomTabla(const std::string& names, int32_t rows, int distinct, uint64_t seed) {
  return RandomTabla(names, rows, std::vector<int>(names.size(), distinct), seed);
}

/// A relation file with T(Key char(40), Count int) of `rows` rows whose keys
/// are quoted text of 20 to 40 bytes with spaces, and U(Key char(40)) of the
/// first hundred keys.
inline std::string TextKeyFile(int64_t rows) {
  std::mt19937_64 random(7);
  auto key = [](int64_t i) {
    std::string k = "customer number " + std::to_string(i) + " of the";
    k.append(static_cast<size_t>(i % 17), 'x');
    return k;
  };
  std::string text = "JOIN(T,U)\n\nT(Key char(40), Count int)\n";
  for (int64_t i = 0; i < rows; ++i) {
    text.append("'").append(key(static_cast<int64_t>(random() % (rows + 1))));
    text.append("',").append(std::to_string(random() % 1000)).append("\n");
  }
  text += "\nU(Key char(40))\n";
  for (int64_t k = 0; k < 100; ++k) text.append("'").append(key(k)).append("'\n");
  return text;
}

/// A relation file whose first relation R(Key int, Val int) has `rows` rows
/// with keys drawn from `rows` numbers.
inline std::string KeyValueFile(int64_t rows) {
  std::mt19937_64 random(11);
  std::string text = "JOIN(R)\n\nR(Key int, Val int)\n";
  for (int64_t i = 0; i < rows; ++i) {
    text.append(std::to_string(random() % static_cast<uint64_t>(rows))).append(",");
    text.append(std::to_string(i)).append("\n");
  }
  return text;
}

/// A relation file whose first relation R(Key char(10), Val int) has `rows`
/// rows with keys drawn from `rows` codes of a letter and eight digits, as
/// 'k00123456'.
inline std::string CodeKeyFile(int64_t rows) {
  std::mt19937_64 random(17);
  std::string text = "JOIN(R)\n\nR(Key char(10), Val int)\n";
  char code[32];
  for (int64_t i = 0; i < rows; ++i) {
    std::snprintf(code, sizeof code, "'k%08llu',",
                  static_cast<unsigned long long>(random() % static_cast<uint64_t>(rows)));
    text.append(code).append(std::to_string(i)).append("\n");
  }
  return text;
}

/// A relation file joining A(K, X) and B(Y, K) of `rows` rows each on K, in
/// random order: B's keys are A's when `matching`, so every A row finds one
/// B row, and otherwise none is. Keys are numbers, or with `codes` a letter
/// and eight digits, as 'k00123456'.
inline std::string KeyPairFile(int64_t rows, bool matching, bool codes = false) {
  std::mt19937_64 random(13);
  std::vector<int64_t> keys(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) keys[static_cast<size_t>(i)] = 2 * i;
  std::shuffle(keys.begin(), keys.end(), random);
  const auto key = [codes](int64_t k) {
    if (!codes) return std::to_string(k);
    char code[32];
    std::snprintf(code, sizeof code, "k%08lld", static_cast<long long>(k));
    return std::string(code);
  };
  const char* type = codes ? "char(10)" : "int";
  std::string text = std::string("JOIN(A,B)\n\nA(K ") + type + ", X int)\n";
  for (int64_t k : keys) text.append(key(k)).append(",1\n");
  std::shuffle(keys.begin(), keys.end(), random);
  text += std::string("\nB(Y int, K ") + type + ")\n";
  for (int64_t k : keys) text.append("2,").append(key(matching ? k : k + 1)).append("\n");
  return text;
}

#endif  // NATJOIN_BENCH_BENCH_DATA_H_
