#include "run/output/sql_script.h"

#include <string_view>

#include "engine/join_chain.h"
#include "operators/lex_rendez.h"
#include "run/output/sql_identifiers.h"

namespace {

// Rows of a streamed relation loaded at a time.
constexpr size_t kWindowRows = 4096;

// Name of the row-number column of every table.
constexpr std::string_view kRowColumn = "natjoin_row";

// The first byte of `text` that is a NUL or breaks UTF-8, or nullptr.
const char* FirstBadByte(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x01 && c < 0x80) {
      ++p;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    if (length == 0 || static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
      return reinterpret_cast<const char*>(p);
    }
    for (size_t k = 2; k < length; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return reinterpret_cast<const char*>(p + k);
    }
    p += length;
  }
  return nullptr;
}

std::string Problem(const char* bad) {
  return *bad == '\0' ? "a NUL byte" : "bytes that are not UTF-8";
}

// Calls `each(r)` for every row r of `relation`, with r's values loaded.
template <typename Each>
void ForEachRow(const PackedRelation& relation, Each&& each) {
  for (size_t r = 0; r < relation.rows; ++r) {
    if (r % kWindowRows == 0) relation.LoadWindow(r, kWindowRows);
    each(r);
  }
}

// `value` as a SQL string literal. Values never hold a single quote, but a
// quote would be doubled.
void WriteLiteral(std::string_view value, OutputBuffer& out) {
  out.Put('\'');
  for (size_t quote = value.find('\''); quote != std::string_view::npos; quote = value.find('\'')) {
    out.Append(value.substr(0, quote + 1));
    out.Put('\'');
    value.remove_prefix(quote + 1);
  }
  out.Append(value);
  out.Put('\'');
}

// The range variable of relation k in the SELECT.
std::string Alias(size_t k) { return "r" + std::to_string(k + 1); }

}  // namespace

std::optional<SqlObstacle> FindSqlObstacle(const std::vector<const PackedRelation*>& relations) {
  for (size_t k = 0; k < relations.size(); ++k) {
    const PackedRelation& relation = *relations[k];
    const std::string where = "relation " + std::to_string(k + 1) + " (" + relation.nev + ")";
    if (const char* bad = FirstBadByte(relation.nev)) {
      return SqlObstacle{"the name of relation " + std::to_string(k + 1) + " holds " +
                         Problem(bad) + ", which the sql format cannot carry"};
    }
    for (size_t c = 0; c < relation.width(); ++c) {
      const std::string& name = relation.oszlopok[c].nev;
      const std::string column = "column " + std::to_string(c + 1) + " of " + where;
      if (name.empty()) {
        return SqlObstacle{column + " has an empty name, which the sql format cannot carry"};
      }
      if (const char* bad = FirstBadByte(name)) {
        return SqlObstacle{"the name of " + column + " holds " + Problem(bad) +
                           ", which the sql format cannot carry"};
      }
    }
    std::optional<SqlObstacle> found;
    ForEachRow(relation, [&](size_t r) {
      for (size_t c = 0; c < relation.width() && !found; ++c) {
        if (const char* bad = FirstBadByte(relation.Value(r, c))) {
          found = SqlObstacle{
              "a value holds " + Problem(bad) + ", which the sql format cannot carry", bad};
        }
      }
    });
    if (found) return found;
  }
  return std::nullopt;
}

void WriteSqlScript(const std::vector<const PackedRelation*>& relations, const JoinChainPlan& plan,
                    OutputBuffer& out) {
  std::vector<std::string_view> relation_names;
  std::vector<std::vector<std::string_view>> column_names;
  for (const PackedRelation* relation : relations) {
    relation_names.push_back(relation->nev);
    column_names.push_back(ColumnNames(*relation));
  }
  const std::vector<std::string> tables = UniqueSqlNames(relation_names, "relation_");
  std::vector<std::vector<std::string>> columns;
  for (const std::vector<std::string_view>& names : column_names) {
    columns.push_back(UniqueSqlNames(names, "column_", {kRowColumn}));
  }

  out.Append("-- The relations of a relation file and their natural join, written by natjoin.\n");
  out.Append("BEGIN TRANSACTION;\n");
  for (size_t k = 0; k < relations.size(); ++k) {
    const PackedRelation& relation = *relations[k];
    const std::string table = QuotedIdentifier(tables[k]);
    out.Append("\nCREATE TABLE " + table + " (" + QuotedIdentifier(kRowColumn) +
               " BIGINT NOT NULL");
    for (const std::string& column : columns[k]) {
      out.Append(", " + QuotedIdentifier(column) + " VARCHAR NOT NULL");
    }
    out.Append(");\n");
    ForEachRow(relation, [&](size_t r) {
      out.Append(r % kSqlRowsPerInsert == 0 ? "INSERT INTO " + table + " VALUES\n(" : ",\n(");
      out.Append(std::to_string(r + 1));
      for (size_t c = 0; c < relation.width(); ++c) {
        out.Put(',');
        WriteLiteral(relation.Value(r, c), out);
      }
      out.Put(')');
      if ((r + 1) % kSqlRowsPerInsert == 0 || r + 1 == relation.rows) out.Append(";\n");
    });
  }
  out.Append("COMMIT;\n\n");

  // The result: the join chain's columns under their own names, in name
  // order; the chain's conditions step by step; the rows ordered by the
  // row of relation 0 first, then of relation 1, and so on.
  auto column_ref = [&](ColumnRef ref) {
    return Alias(ref.relation) + "." + QuotedIdentifier(columns[ref.relation][ref.column]);
  };
  std::vector<std::string_view> names;
  for (ColumnRef ref : plan.columns) names.push_back(column_names[ref.relation][ref.column]);
  out.Append("SELECT");
  bool first = true;
  for (int32_t i : OrderByName(names)) {
    out.Append(first ? "\n  " : ",\n  ");
    first = false;
    out.Append(column_ref(plan.columns[i]) + " AS " + QuotedIdentifier(names[i]));
  }
  if (!relations.empty()) out.Append("\nFROM " + QuotedIdentifier(tables[0]) + " AS " + Alias(0));
  for (size_t k = 1; k < relations.size(); ++k) {
    const ChainStep& step = plan.steps[k - 1];
    std::vector<std::string> conditions;
    for (const auto& [x, y] : step.left_filters) {
      conditions.push_back(column_ref(x) + " = " + column_ref(y));
    }
    for (size_t j = 0; j < step.right_keys.size(); ++j) {
      const ColumnRef right{static_cast<int32_t>(k), step.right_keys[j]};
      conditions.push_back(column_ref(step.left_keys[j]) + " = " + column_ref(right));
    }
    for (const auto& [x, y] : step.right_filters) {
      const auto at = static_cast<int32_t>(k);
      conditions.push_back(column_ref({at, x}) + " = " + column_ref({at, y}));
    }
    const std::string joined = QuotedIdentifier(tables[k]) + " AS " + Alias(k);
    if (conditions.empty()) {
      out.Append("\nCROSS JOIN " + joined);
      continue;
    }
    out.Append("\nJOIN " + joined + " ON ");
    for (size_t c = 0; c < conditions.size(); ++c) {
      out.Append(c > 0 ? " AND " + conditions[c] : conditions[c]);
    }
  }
  out.Append("\nORDER BY ");
  for (size_t k = 0; k < relations.size(); ++k) {
    out.Append((k > 0 ? ", " : "") + Alias(k) + "." + QuotedIdentifier(kRowColumn));
  }
  out.Append(";\n");
}
