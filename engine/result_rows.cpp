/*
 * Puts a join's result columns in name order by looking up each column's name and applying the
 * sorted positions to the plan's column references.
 */
#include "engine/result_rows.h"

#include "operators/lex_rendez.h"

std::vector<ColumnRef> ResultColumns(const JoinChainPlan& plan,
                                     const std::vector<const PackedRelation*>& relations) {
  const std::vector<ColumnRef>& unordered = plan.columns;
  std::vector<std::string_view> names;
  for (ColumnRef ref : unordered)
    names.push_back(relations[ref.relation]->oszlopok[ref.column].nev);
  std::vector<ColumnRef> ordered;
  // Each `i` is a position in `names` and `unordered` alike: names b, a, c give 1, 0, 2.
  for (int32_t i : OrderByName(names)) ordered.push_back(unordered[i]);
  return ordered;
}
