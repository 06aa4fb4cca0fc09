#include "run/output/sql_join_query.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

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

// Entry l: what the SELECTs after levels[l] read of the relations it and
// the levels before it join, in order of relation and column: the columns
// that their conditions compare and the result's columns.
std::vector<std::vector<ColumnRef>> PassedOn(const JoinChainPlan& plan,
                                             const std::vector<Level>& levels) {
  std::vector<std::vector<ColumnRef>> passed(levels.size());
  for (size_t l = 0; l + 1 < levels.size(); ++l) {
    std::set<std::pair<int32_t, int32_t>> read;
    const auto add = [&](ColumnRef ref) {
      if (static_cast<size_t>(ref.relation) < levels[l].end) read.emplace(ref.relation, ref.column);
    };
    for (ColumnRef ref : plan.columns) add(ref);
    for (size_t k = levels[l + 1].first; k < levels.back().end; ++k) {
      const ChainStep& step = plan.steps[k - 1];
      for (const auto& [x, y] : step.left_filters) {
        add(x);
        add(y);
      }
      for (ColumnRef ref : step.left_keys) add(ref);
    }
    for (const auto& [relation, column] : read) passed[l].push_back({relation, column});
  }
  return passed;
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
              const std::vector<std::vector<std::string_view>>& names, const JoinChainPlan& plan,
              const SqlQueryStyle& style)
      : tables_(tables),
        names_(names),
        plan_(plan),
        style_(style),
        levels_(PlanLevels(names.size())),
        passed_(PassedOn(plan_, levels_)) {}

  std::string Write() {
    if (!style_.leading_with.empty()) {
      text_ += "WITH " + style_.leading_with + (levels_.size() > 1 ? ",\n" : "\n");
    } else if (levels_.size() > 1) {
      text_ += "-- SQLite joins at most 64 tables in one SELECT: the join goes through steps of\n";
      text_ += StepLimit() ? "-- at most 64, each kept whole by a LIMIT that every row passes.\n"
                           : "-- at most 64.\n";
      text_ += "WITH ";
    }
    for (size_t l = 0; l < levels_.size(); ++l) WriteLevel(l);
    return std::move(text_);
  }

 private:
  bool Own(size_t k) const { return k >= level_.first; }

  bool StepLimit() const {
    return style_.dialect != SqlDialect::kSpark && style_.dialect != SqlDialect::kTrino;
  }

  std::string Quoted(std::string_view name) const { return QuotedIdentifier(name, style_.dialect); }

  std::string Ref(ColumnRef ref) const {
    if (!Own(ref.relation)) return std::string(kStepAlias) + "." + Quoted(StepColumnName(ref));
    return Alias(ref.relation) + "." + Quoted(tables_[ref.relation].columns[ref.column]);
  }

  // A step passes on row numbers as BIGINT, whatever its tables hold.
  std::string RowRef(size_t k) const {
    if (!Own(k)) return std::string(kStepAlias) + "." + Quoted(StepRowName(k));
    const std::string row = Alias(k) + "." + Quoted(kSqlRowColumn);
    return style_.rows_as_text ? "CAST(" + row + " AS BIGINT)" : row;
  }

  void Select(const std::string& value, const std::string& name) {
    text_ += first_entry_ ? "SELECT\n  " : ",\n  ";
    first_entry_ = false;
    text_ += value + " AS " + Quoted(name);
  }

  // The conditions of the step that joins relation k.
  std::vector<std::string> Conditions(size_t k) const {
    const ChainStep& step = plan_.steps[k - 1];
    const auto at = static_cast<int32_t>(k);
    std::vector<std::string> conditions;
    for (const auto& [x, y] : step.left_filters) conditions.push_back(Ref(x) + " = " + Ref(y));
    for (size_t j = 0; j < step.right_keys.size(); ++j) {
      conditions.push_back(Ref(step.left_keys[j]) + " = " + Ref({at, step.right_keys[j]}));
    }
    for (const auto& [x, y] : step.right_filters) {
      conditions.push_back(Ref({at, x}) + " = " + Ref({at, y}));
    }
    return conditions;
  }

  void WriteLevel(size_t l) {
    level_ = levels_[l];
    const bool last = l + 1 == levels_.size();
    first_entry_ = true;
    if (l > 0) text_ += last ? "\n" : ",\n";
    if (!last) text_ += Quoted(StepName(l)) + " AS (\n";

    if (last) {
      // The result: the chain's columns under their own names, in name order.
      std::vector<std::string_view> names;
      for (ColumnRef ref : plan_.columns) names.push_back(names_[ref.relation][ref.column]);
      for (int32_t i : OrderByName(names)) Select(Ref(plan_.columns[i]), std::string(names[i]));
    } else {
      // What the SELECTs after this one need: every row number so far, for
      // the order, and the columns they read.
      for (size_t k = 0; k < level_.end; ++k) Select(RowRef(k), StepRowName(k));
      for (ColumnRef ref : passed_[l]) Select(Ref(ref), StepColumnName(ref));
    }

    if (l == 0) {
      // The relations themselves: each engine orders the joins as it sees fit.
      text_ += "\nFROM " + Quoted(tables_[0].name) + " AS " + Alias(0);
      for (size_t k = 1; k < level_.end; ++k) {
        const std::vector<std::string> conditions = Conditions(k);
        const std::string joined = Quoted(tables_[k].name) + " AS " + Alias(k);
        text_ += conditions.empty() ? "\nCROSS JOIN " + joined
                                    : "\nJOIN " + joined + " ON " + Conjunction(conditions);
      }
    } else {
      // The step before, then the relations in the chain's order, their
      // conditions after WHERE: SQLite keeps each table to the right of a
      // CROSS JOIN inside those to its left, so that it starts from the
      // step, whose size it cannot tell, and does not multiply small
      // relations that only the step links.
      text_ += "\nFROM " + Quoted(StepName(l - 1)) + " AS " + std::string(kStepAlias);
      std::vector<std::string> where;
      for (size_t k = level_.first; k < level_.end; ++k) {
        text_ += "\nCROSS JOIN " + Quoted(tables_[k].name) + " AS " + Alias(k);
        const std::vector<std::string> conditions = Conditions(k);
        if (conditions.size() == 1) where.push_back(conditions[0]);
        if (conditions.size() > 1) where.push_back("(" + Conjunction(conditions) + ")");
      }
      for (size_t w = 0; w < where.size(); ++w)
        text_ += (w == 0 ? "\nWHERE " : "\n  AND ") + where[w];
    }

    if (!last) {
      text_ += StepLimit() ? "\nLIMIT 9223372036854775807\n)" : "\n)";
      return;
    }
    text_ += "\nORDER BY ";
    for (size_t k = 0; k < names_.size(); ++k) text_ += (k > 0 ? ", " : "") + RowRef(k);
    text_ += ";\n";
  }

  const std::vector<SqlTable>& tables_;
  const std::vector<std::vector<std::string_view>>& names_;
  const JoinChainPlan& plan_;
  const SqlQueryStyle& style_;
  const std::vector<Level> levels_;
  const std::vector<std::vector<ColumnRef>> passed_;
  Level level_;
  bool first_entry_ = true;
  std::string text_;
};

}  // namespace

std::string JoinQuery(const std::vector<SqlTable>& tables,
                      const std::vector<std::vector<std::string_view>>& names,
                      const JoinChainPlan& plan, const SqlQueryStyle& style) {
  return QueryWriter(tables, names, plan, style).Write();
}

size_t MostSelectEntries(const JoinChainPlan& plan, size_t relations) {
  if (relations == 0) return 0;
  const std::vector<Level> levels = PlanLevels(relations);
  const std::vector<std::vector<ColumnRef>> passed = PassedOn(plan, levels);
  size_t most = plan.columns.size() + relations;
  for (size_t l = 0; l + 1 < levels.size(); ++l) {
    most = std::max(most, levels[l].end + passed[l].size());
  }
  return most;
}
