#include "run/output/sql_join_query.h"

#include <algorithm>
#include <cstdint>

#include "operators/join_plan.h"
#include "operators/lex_rendez.h"
#include "run/output/sql_identifiers.h"

namespace {

// The relations one SELECT joins: [first, end), onto the step before it
// when first is past 0.
struct Level {
  size_t first = 0;
  size_t end = 0;
};

// The first SELECT joins kSqlTablesPerSelect relations; each later one
// joins the step before it and one relation fewer.
std::vector<Level> PlanLevels(size_t relations) {
  std::vector<Level> levels;
  for (size_t first = 0; first < relations;) {
    const size_t room = levels.empty() ? kSqlTablesPerSelect : kSqlTablesPerSelect - 1;
    const size_t end = std::min(relations, first + room);
    levels.push_back({first, end});
    first = end;
  }
  return levels;
}

// Entry l: the chain's columns once the relations up to the end of
// levels[l] are joined.
std::vector<std::vector<ColumnRef>> ColumnsAtLevelEnds(
    const JoinChainPlan& plan, const std::vector<std::vector<std::string_view>>& names,
    const std::vector<Level>& levels) {
  std::vector<std::vector<ColumnRef>> at_ends;
  std::vector<ColumnRef> columns;
  for (size_t k = 0; k < names.size(); ++k) {
    std::vector<ColumnRef> product = std::move(columns);
    for (size_t c = 0; c < names[k].size(); ++c) {
      product.push_back({static_cast<int32_t>(k), static_cast<int32_t>(c)});
    }
    if (k == 0) {
      columns = std::move(product);
    } else {
      columns.clear();
      for (int32_t p : plan.steps[k - 1].plan.kept) columns.push_back(product[p]);
    }
    if (k + 1 == levels[at_ends.size()].end) at_ends.push_back(columns);
  }
  return at_ends;
}

// The range variable of relation k, and the step a SELECT joins onto.
std::string Alias(size_t k) { return "r" + std::to_string(k + 1); }
constexpr std::string_view kStepAlias = "s";

// The names under which a step passes on relation k's row number and its
// column c.
std::string StepRowName(size_t k) { return Alias(k) + "_row"; }
std::string StepColumnName(ColumnRef ref) {
  return Alias(ref.relation) + "_c" + std::to_string(ref.column + 1);
}
std::string StepName(size_t level) { return "natjoin_step_" + std::to_string(level + 1); }

// `conditions` joined with AND: one after the other up to
// kSqlConditionsPerGroup, else in parenthesised groups of that many, so
// that SQLite's tree of them stays shallow.
std::string Conjunction(const std::vector<std::string>& conditions) {
  const bool grouped = conditions.size() > kSqlConditionsPerGroup;
  std::string text;
  for (size_t c = 0; c < conditions.size(); ++c) {
    const bool opens = grouped && c % kSqlConditionsPerGroup == 0;
    if (c > 0) text += opens ? ")\n  AND (" : " AND ";
    if (c == 0 && grouped) text += "(";
    text += conditions[c];
  }
  if (grouped) text += ")";
  return text;
}

class QueryWriter {
 public:
  QueryWriter(const std::vector<SqlTable>& tables,
              const std::vector<std::vector<std::string_view>>& names)
      : tables_(tables),
        names_(names),
        plan_(PlanJoinChain(names)),
        levels_(PlanLevels(names.size())),
        at_ends_(ColumnsAtLevelEnds(plan_, names, levels_)) {}

  std::string Write() {
    if (levels_.size() > 1) {
      text_ +=
          "-- SQLite joins at most 64 tables in one SELECT: the join goes through steps of\n"
          "-- at most 64, each kept whole by a LIMIT that every row passes.\n"
          "WITH ";
    }
    for (size_t l = 0; l < levels_.size(); ++l) WriteLevel(l);
    return std::move(text_);
  }

 private:
  bool Own(size_t k) const { return k >= level_.first; }

  std::string Ref(ColumnRef ref) const {
    if (!Own(ref.relation))
      return std::string(kStepAlias) + "." + QuotedIdentifier(StepColumnName(ref));
    return Alias(ref.relation) + "." + QuotedIdentifier(tables_[ref.relation].columns[ref.column]);
  }

  std::string RowRef(size_t k) const {
    if (!Own(k)) return std::string(kStepAlias) + "." + QuotedIdentifier(StepRowName(k));
    return Alias(k) + "." + QuotedIdentifier(kSqlRowColumn);
  }

  void Select(const std::string& value, const std::string& name) {
    text_ += first_entry_ ? "SELECT\n  " : ",\n  ";
    first_entry_ = false;
    text_ += value + " AS " + QuotedIdentifier(name);
  }

  // The conditions of the step that joins relation k.
  std::vector<std::string> Conditions(size_t k) const {
    const ChainStep& step = plan_.steps[k - 1];
    const auto at = static_cast<int32_t>(k);
    std::vector<std::string> conditions;
    for (const auto& [x, y] : step.left_filters) conditions.push_back(Ref(x) + " = " + Ref(y));
    for (size_t j = 0; j < step.plan.keys.size(); ++j) {
      conditions.push_back(Ref(step.left_keys[j]) + " = " + Ref({at, step.plan.keys[j].second}));
    }
    for (const auto& [x, y] : step.plan.right_filters) {
      conditions.push_back(Ref({at, x}) + " = " + Ref({at, y}));
    }
    return conditions;
  }

  void WriteLevel(size_t l) {
    level_ = levels_[l];
    const bool last = l + 1 == levels_.size();
    first_entry_ = true;
    if (!last) text_ += (l > 0 ? ",\n" : "") + QuotedIdentifier(StepName(l)) + " AS (\n";

    if (last) {
      // The result: the chain's columns under their own names, in name order.
      std::vector<std::string_view> names;
      for (ColumnRef ref : plan_.columns) names.push_back(names_[ref.relation][ref.column]);
      for (int32_t i : OrderByName(names)) Select(Ref(plan_.columns[i]), std::string(names[i]));
    } else {
      // What the SELECTs after this one need: every row number so far, and
      // every column the chain holds once these relations are joined.
      for (size_t k = 0; k < level_.end; ++k) Select(RowRef(k), StepRowName(k));
      for (ColumnRef ref : at_ends_[l]) Select(Ref(ref), StepColumnName(ref));
    }

    text_ += "\nFROM ";
    text_ += l == 0 ? QuotedIdentifier(tables_[0].name) + " AS " + Alias(0)
                    : QuotedIdentifier(StepName(l - 1)) + " AS " + std::string(kStepAlias);
    for (size_t k = std::max<size_t>(level_.first, 1); k < level_.end; ++k) {
      const std::vector<std::string> conditions = Conditions(k);
      const std::string joined = QuotedIdentifier(tables_[k].name) + " AS " + Alias(k);
      text_ += conditions.empty() ? "\nCROSS JOIN " + joined
                                  : "\nJOIN " + joined + " ON " + Conjunction(conditions);
    }

    if (!last) {
      text_ += "\nLIMIT 9223372036854775807\n)";
      return;
    }
    text_ += "\nORDER BY ";
    for (size_t k = 0; k < names_.size(); ++k) text_ += (k > 0 ? ", " : "") + RowRef(k);
    text_ += ";\n";
  }

  const std::vector<SqlTable>& tables_;
  const std::vector<std::vector<std::string_view>>& names_;
  const JoinChainPlan plan_;
  const std::vector<Level> levels_;
  const std::vector<std::vector<ColumnRef>> at_ends_;
  Level level_;
  bool first_entry_ = true;
  std::string text_;
};

}  // namespace

std::string JoinQuery(const std::vector<SqlTable>& tables,
                      const std::vector<std::vector<std::string_view>>& names) {
  return QueryWriter(tables, names).Write();
}

size_t MostSelectEntries(const std::vector<std::vector<std::string_view>>& names) {
  if (names.empty()) return 0;
  const JoinChainPlan plan = PlanJoinChain(names);
  const std::vector<Level> levels = PlanLevels(names.size());
  const std::vector<std::vector<ColumnRef>> at_ends = ColumnsAtLevelEnds(plan, names, levels);
  size_t most = plan.columns.size() + names.size();
  for (size_t l = 0; l + 1 < levels.size(); ++l) {
    most = std::max(most, levels[l].end + at_ends[l].size());
  }
  return most;
}
