// Random relation files, joined by the run's two paths and by a literal
// product-select-project join written here from the rules alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/result_writer.h"
#include "tests/deadline.h"
#include "tests/output_difference.h"
#include "tests/xorshift.h"

namespace {

struct Column {
  std::string name;
  char id;
  std::string meret;
};

struct Relation {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};

// One join step, literally: the whole product; when some name occurs in
// both inputs, the rows in which the first two columns of every repeated
// name agree, with only the first column of each name kept.
Relation NaturalJoin(const Relation& a, const Relation& b) {
  Relation product;
  product.columns = a.columns;
  product.columns.insert(product.columns.end(), b.columns.begin(), b.columns.end());
  for (const auto& ra : a.rows) {
    for (const auto& rb : b.rows) {
      std::vector<std::string> row = ra;
      row.insert(row.end(), rb.begin(), rb.end());
      product.rows.push_back(std::move(row));
    }
  }
  bool shared = false;
  for (const Column& ca : a.columns) {
    for (const Column& cb : b.columns) shared = shared || ca.name == cb.name;
  }
  if (!shared) return product;

  const size_t width = product.columns.size();
  std::vector<std::pair<size_t, size_t>> pairs;  // first two places of each repeated name
  std::vector<size_t> kept;                      // first place of each name
  for (size_t i = 0; i < width; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j)
      seen = seen || product.columns[j].name == product.columns[i].name;
    if (seen) continue;
    kept.push_back(i);
    for (size_t j = i + 1; j < width; ++j) {
      if (product.columns[j].name == product.columns[i].name) {
        pairs.emplace_back(i, j);
        break;
      }
    }
  }
  Relation joined;
  for (size_t c : kept) joined.columns.push_back(product.columns[c]);
  for (const auto& row : product.rows) {
    bool agree = true;
    for (const auto& [x, y] : pairs) agree = agree && row[x] == row[y];
    if (!agree) continue;
    std::vector<std::string> out;
    for (size_t c : kept) out.push_back(row[c]);
    joined.rows.push_back(std::move(out));
  }
  return joined;
}

// The result block of `r` with its columns in name order (bytes unsigned,
// equal names in their order).
std::string ResultBlock(const Relation& r) {
  std::vector<size_t> order(r.columns.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const std::string& a = r.columns[x].name;
    const std::string& b = r.columns[y].name;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char p, char q) {
      return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    });
  });
  std::string block = "result(";
  for (size_t k = 0; k < order.size(); ++k) {
    const Column& c = r.columns[order[k]];
    if (k > 0) block += ", ";
    block += c.name + (c.id == 'I' ? " int" : " char(" + c.meret + ")");
  }
  block += ")\n";
  if (order.empty()) return block;
  for (const auto& row : r.rows) {
    for (size_t k = 0; k < order.size(); ++k) {
      if (k > 0) block += ',';
      const bool bare = r.columns[order[k]].id == 'I';
      block += bare ? row[order[k]] : "'" + row[order[k]] + "'";
    }
    block += '\n';
  }
  return block;
}

struct TypeWord {
  std::string word;
  char id;
  std::string meret;
};

// A relation file and the relations it holds, as they should be read,
// and the kinds of warning its reading gives: the generator writes some of
// the shapes that the rules read otherwise than they look.
struct Generated {
  std::string text;
  std::vector<Relation> relations;
  std::set<WarningKind> warned;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Generated Generate(Xorshift& random) {
  static const std::vector<std::string> kNames = {"A",  "a",  "AB", "Ab",   "B",
                                                  "Id", "ID", "",   "Zeta", "B1"};
  static const std::vector<std::string> kValues = {"1", "2", "01", "x", "X", "a b", "", " x"};
  static const std::vector<TypeWord> kTypes = {
      {"int", 'I', ""},     {"char(5)", 'S', "5"}, {"integer", 'I', ""},
      {"c", 'S', ""},       {"float", ' ', ""},    {"varchar(8)", ' ', "8"},
      {"int(3)", 'I', "3"}, {"INT", ' ', ""},      {"char(1(2))", 'S', "12"}};

  // A few names per file, so that relations share some of them.
  std::vector<std::string> names;
  for (size_t k = 2 + random.Below(3); k > 0; --k) names.push_back(random.Pick(kNames));
  std::vector<std::string> values;
  for (size_t k = 1 + random.Below(3); k > 0; --k) values.push_back(random.Pick(kValues));

  const std::string eol = random.OneIn(5) ? "\r\n" : "\n";
  const size_t count = 2 + random.Below(4);
  Generated g;
  g.text = "JOIN(";
  for (size_t i = 0; i < count; ++i) g.text += (i > 0 ? "," : "") + ("R" + std::to_string(i));
  g.text += ")" + eol + (random.OneIn(3) ? "Q(Looks int, Like char(2))" : "") + eol;

  std::set<std::string> earlier_names;  // of the relations before this one
  std::set<std::string> earlier_lower;
  for (size_t i = 0; i < count; ++i) {
    Relation r;
    g.text += "R" + std::to_string(i) + "(";
    for (size_t c = 0, width = 1 + random.Below(3); c < width; ++c) {
      const TypeWord& type = random.Pick(kTypes);
      r.columns.push_back({random.Pick(names), type.id, type.meret});
      const std::string& name = r.columns.back().name;
      g.text += (c > 0 ? ", " : "") + name + " " + type.word;
      // An empty name after ", " reads as two spaces after the comma;
      // INT, float and varchar make neither an integer nor a text column.
      if (c > 0 && name.empty()) g.warned.insert(WarningKind::kHeaderSpacing);
      if (type.id == ' ' && !name.empty()) g.warned.insert(WarningKind::kTypeWord);
      if (earlier_names.count(name) == 0 && earlier_lower.count(Lower(name)) != 0) {
        g.warned.insert(WarningKind::kCaseOnly);
      }
    }
    for (const Column& column : r.columns) {
      earlier_names.insert(column.name);
      earlier_lower.insert(Lower(column.name));
    }
    g.text += ")" + eol;
    const size_t rows = random.OneIn(8) ? 0 : 1 + random.Below(3);
    for (size_t k = 0; k < rows; ++k) {
      std::vector<std::string> row;
      std::string line;
      for (size_t c = 0; c < r.columns.size(); ++c) {
        row.push_back(random.Pick(values));
        // A bare empty value last on the line would be lost (or leave the
        // line empty), so it is quoted.
        const bool last = c + 1 == r.columns.size();
        const bool quoted = random.OneIn(2) || (last && row.back().empty());
        line += (c > 0 ? "," : "") + (quoted ? "'" + row.back() + "'" : row.back());
      }
      g.text += line + eol;
      r.rows.push_back(std::move(row));
    }
    if (i + 1 < count) g.text += eol + (random.OneIn(8) ? eol : "");
    g.relations.push_back(std::move(r));
  }
  // Without its line break, the file's last row line is not read.
  if (random.OneIn(6)) {
    g.text.resize(g.text.size() - eol.size());
    if (!g.relations.back().rows.empty()) {
      g.relations.back().rows.pop_back();
      g.warned.insert(WarningKind::kLastLineUnread);
    }
  }
  return g;
}

TEST(Differential, RandomFilesJoinAsTheLiteralJoinDoes) {
  Xorshift random(20240611);
  for (int round = 0; round < 1500; ++round) {
    const Generated g = Generate(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", file:\n" + g.text);

    Relation joined = g.relations[0];
    for (size_t k = 1; k < g.relations.size(); ++k) joined = NaturalJoin(joined, g.relations[k]);
    const std::string expected = ResultBlock(joined);

    // As the batch run reads it: the first relation streamed, and the
    // warnings looked for.
    InputWarnings warnings;
    ReadSettings how(/*stream_first=*/true);
    how.warnings = &warnings;
    const RelationFile file = ReadRelationFile(g.text, "random.rel", how);
    std::set<WarningKind> warned;
    for (int k = 0; k < static_cast<int>(WarningKind::kCount); ++k) {
      if (warnings.count(static_cast<WarningKind>(k)) > 0)
        warned.insert(static_cast<WarningKind>(k));
    }
    ASSERT_EQ(warned, g.warned) << warnings.Report("random.rel", false);
    std::string streamed;
    OutputBuffer out(&streamed);
    const uint64_t rows = WriteJoinOutput(g.text, file, {}, out);
    ASSERT_EQ(streamed, g.text + "\n" + expected);
    ASSERT_EQ(rows, joined.rows.size());

    std::string built;
    OutputBuffer built_out(&built);
    WriteResultBlock(JoinPass(ToRelationList(file)), built_out);
    built_out.Flush();
    ASSERT_EQ(built, expected);
  }
}

// Files whose last relations close a cycle over keys of skewed frequency,
// so that a run narrows the large groups of the relation
// before the closing one: on one thread and on several, the bytes must be
// those of the literal join.
TEST(Differential, SkewedCyclesJoinAsTheLiteralJoinDoes) {
  struct Shape {
    std::vector<std::vector<std::string>> relations;  // each relation's column names
    std::map<std::string, size_t> values;             // how many values each name takes
  };
  const Shape shapes[] = {
      {{{"A", "B"}, {"B", "C"}, {"C", "A"}}, {{"A", 30}, {"B", 2}, {"C", 12}}},
      {{{"A"}, {"C"}, {"C", "A"}}, {{"A", 40}, {"C", 15}}},
  };
  Xorshift random(20261216);
  for (int round = 0; round < 16; ++round) {
    const Shape& shape = shapes[static_cast<size_t>(round) % std::size(shapes)];
    std::vector<Relation> relations;
    std::string text = "JOIN(";
    for (size_t i = 0; i < shape.relations.size(); ++i) {
      text += (i > 0 ? "," : "") + ("R" + std::to_string(i));
    }
    text += ")\n";
    for (size_t i = 0; i < shape.relations.size(); ++i) {
      Relation r;
      text += "\nR" + std::to_string(i) + "(";
      for (const std::string& name : shape.relations[i]) {
        text += (r.columns.empty() ? "" : ", ") + name + " int";
        r.columns.push_back({name, 'I', ""});
      }
      text += ")\n";
      // The literal join walks the whole product: the closing relation is
      // kept small.
      const size_t rows = i == 0                           ? 20 + random.Below(100)
                          : i + 1 < shape.relations.size() ? 60 + random.Below(40)
                                                           : 30 + random.Below(30);
      for (size_t k = 0; k < rows; ++k) {
        std::vector<std::string> row;
        for (const std::string& name : shape.relations[i]) {
          row.push_back(std::to_string(random.Below(shape.values.at(name))));
          text += (row.size() > 1 ? "," : "") + row.back();
        }
        text += "\n";
        r.rows.push_back(std::move(row));
      }
      relations.push_back(std::move(r));
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", file:\n" + text);

    Relation joined = relations[0];
    for (size_t k = 1; k < relations.size(); ++k) joined = NaturalJoin(joined, relations[k]);
    const std::string expected = text + "\n" + ResultBlock(joined);

    const RelationFile file =
        ReadRelationFile(text, "cycle.rel", ReadSettings(/*stream_first=*/true));
    for (const JoinThreads threads : {JoinThreads{1}, JoinThreads{2}, JoinThreads{3, 5}}) {
      std::string output;
      OutputBuffer out(&output);
      const Deadline deadline("a join of skewed cycles on " + std::to_string(threads.threads) +
                              " threads");
      // Room for every index a cycle may want.
      JoinSettings room = JoinSettings::InMemory(threads);
      room.index_bytes = UINT64_MAX;
      const uint64_t rows = WriteJoinOutput(text, file, room, out);
      out.Flush();
      ASSERT_EQ(DescribeDifference(output, expected), "") << threads.threads << " threads";
      ASSERT_EQ(rows, joined.rows.size());
    }
  }
}

}  // namespace
