#include "engine/spill/spilled_result.h"

#include <algorithm>

#include "engine/join_chain.h"
#include "relation/line_reader.h"
#include "relation/row_line.h"

uint64_t RowsByOffset::RowAt(uint64_t offset) {
  const std::string_view between = text_.substr(offset_, offset - offset_);
  row_ += static_cast<uint64_t>(std::count(between.begin(), between.end(), '\n'));
  offset_ = offset;
  return row_;
}

uint64_t WriteSpilledResult(std::string_view text,
                            const std::vector<const PackedRelation*>& relations,
                            const JoinChainPlan& plan, const SpillSettings& settings, RowSink& out,
                            StepCounts* counts, const RowsWrittenHook& on_rows,
                            JoinListener* listener) {
  const std::vector<ColumnRef> columns = ResultColumns(plan, relations);

  // Each relation's row is split once per result row that uses it; rows
  // of relation 0 stay for many result rows in a row.
  const size_t n = relations.size();
  std::vector<uint64_t> split_at(n, UINT64_MAX);
  std::vector<std::vector<std::string_view>> values(n);
  std::vector<std::string_view> fields(columns.size());
  // The number of relation 0's row, for the hook: counted as its line
  // offsets go by, which only ever rise.
  const std::string_view first_rows = relations.empty() ? text : relations[0]->row_text;
  RowsByOffset first_row(
      text, first_rows.empty() ? 0 : static_cast<uint64_t>(first_rows.data() - text.data()));
  uint64_t written = 0;
  const SpilledRowSink write_row = [&](const uint64_t* offsets) {
    ++written;
    if (on_rows && written % kRowsPerHook == 0) on_rows(written, first_row.RowAt(offsets[0]));
    // A result without columns has no row lines, whatever its row count.
    if (columns.empty()) return;
    for (size_t c = 0; c < columns.size(); ++c) {
      const auto k = static_cast<size_t>(columns[c].relation);
      if (split_at[k] != offsets[k]) {
        std::string_view line;
        NextLine(text, offsets[k], line);
        values[k].clear();
        SplitRow(line, values[k]);
        // Rows that no longer split as they did were changed under the run.
        if (values[k].size() != relations[k]->width()) throw TextChanged();
        split_at[k] = offsets[k];
      }
      fields[c] = values[k][columns[c].column];
    }
    out.Row(fields);
  };
  const uint64_t rows = RunSpillJoin(text, relations, plan, settings, write_row, counts, listener);
  return columns.empty() ? 0 : rows;
}
