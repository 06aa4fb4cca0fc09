#include "engine/spill/spilled_result.h"

#include <algorithm>

#include "base/parallel.h"
#include "engine/join_chain.h"
#include "relation/line_reader.h"
#include "relation/row_line.h"

uint64_t RowsByOffset::RowAt(uint64_t offset) {
  const std::string_view between = text_.substr(offset_, offset - offset_);
  row_ += static_cast<uint64_t>(std::count(between.begin(), between.end(), '\n'));
  offset_ = offset;
  return row_;
}

namespace {

// Formats result rows, given as the line offsets of their relations' rows,
// into one output: each relation's row is split once per run of result
// rows that use it (rows of relation 0 stay for many result rows in a row).
class RowFormatter {
 public:
  RowFormatter(std::string_view text, const std::vector<const PackedRelation*>& relations,
               const std::vector<ColumnRef>& columns, OutputBuffer& out,
               const RowSinkMaker& make_sink)
      : text_(text),
        relations_(relations),
        columns_(columns),
        split_at_(relations.size(), UINT64_MAX),
        values_(relations.size()),
        fields_(columns.size()),
        sink_(make_sink(out)) {}

  // Writes the result row of `offsets`, one per relation.
  void Row(const uint64_t* offsets) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      const auto k = static_cast<size_t>(columns_[c].relation);
      if (split_at_[k] != offsets[k]) {
        std::string_view line;
        NextLine(text_, offsets[k], line);
        values_[k].clear();
        SplitRow(line, values_[k]);
        // Rows that no longer split as they did were changed under the run.
        if (values_[k].size() != relations_[k]->width()) throw TextChanged();
        split_at_[k] = offsets[k];
      }
      fields_[c] = values_[k][columns_[c].column];
    }
    sink_->Row(fields_);
  }

 private:
  std::string_view text_;
  const std::vector<const PackedRelation*>& relations_;
  const std::vector<ColumnRef>& columns_;
  std::vector<uint64_t> split_at_;
  std::vector<std::vector<std::string_view>> values_;
  std::vector<std::string_view> fields_;
  std::unique_ptr<RowSink> sink_;
};

}  // namespace

uint64_t WriteSpilledResult(std::string_view text,
                            const std::vector<const PackedRelation*>& relations,
                            const JoinChainPlan& plan, const SpillSettings& settings,
                            OutputBuffer& out, const RowSinkMaker& make_sink, StepCounts* counts,
                            const RowsWrittenHook& on_rows, JoinListener* listener) {
  const std::vector<ColumnRef> columns = ResultColumns(plan, relations);
  const size_t n = relations.size();
  // The number of relation 0's row, for the hook: counted as its line
  // offsets go by, which only ever rise.
  const std::string_view first_rows = relations.empty() ? text : relations[0]->row_text;
  RowsByOffset first_row(
      text, first_rows.empty() ? 0 : static_cast<uint64_t>(first_rows.data() - text.data()));
  uint64_t written = 0;
  const auto hook = [&](const uint64_t* offsets) {
    ++written;
    if (on_rows && written % kRowsPerHook == 0) on_rows(written, first_row.RowAt(offsets[0]));
  };
  const size_t threads = std::max<unsigned>(settings.threads, 1);
  uint64_t rows = 0;
  if (threads == 1 || columns.empty()) {
    RowFormatter format(text, relations, columns, out, make_sink);
    rows = RunSpillJoin(
        text, relations, plan, settings,
        [&](const uint64_t* offsets) {
          hook(offsets);
          // A result without columns has no row lines, whatever its row
          // count.
          if (!columns.empty()) format.Row(offsets);
        },
        counts, listener);
    return columns.empty() ? 0 : rows;
  }

  // The rows of a batch are formatted on all threads, each into a text of
  // its own, and the texts handed to `out` in order: two batches, one
  // filled while the other is formatted, a sixty-fourth of the budget for
  // the offsets of each, as much again for the texts, about.
  // A few hundred rows a thread at least: fewer would cost more to hand to
  // it than to format.
  const size_t batch_rows =
      static_cast<size_t>(std::clamp<uint64_t>(settings.budget / 64 / (sizeof(uint64_t) * n + 64),
                                               256 * threads, (uint64_t{1} << 16) * threads));
  std::vector<uint64_t> batch;
  batch.reserve(batch_rows * n);
  std::vector<std::string> texts(threads);
  std::vector<std::unique_ptr<OutputBuffer>> buffers;
  std::vector<std::unique_ptr<RowFormatter>> formats;
  for (size_t t = 0; t < threads; ++t) {
    buffers.push_back(std::make_unique<OutputBuffer>(
        [&texts, t](std::string_view bytes) { texts[t].append(bytes); }));
    formats.push_back(
        std::make_unique<RowFormatter>(text, relations, columns, *buffers[t], make_sink));
  }
  // Formats `rows` (batch_rows at most) and hands them to `out`.
  const auto format_batch = [&](const std::vector<uint64_t>& rows_of_batch) {
    const size_t count = rows_of_batch.size() / n;
    const size_t busy = std::clamp<size_t>(count / 256, 1, threads);
    RunOnThreads(busy, [&](size_t t) {
      for (size_t r = count * t / busy; r < count * (t + 1) / busy; ++r) {
        formats[t]->Row(&rows_of_batch[r * n]);
      }
      buffers[t]->Flush();
    });
    for (std::string& part : texts) {
      out.Append(part);
      part.clear();
    }
  };
  // A full batch is formatted beside the join, which goes on filling the
  // next: the rows reach `out` in order, one batch after the other. On a
  // few threads the join and the formatting would only take turns.
  const bool beside = threads >= 4;
  std::vector<uint64_t> formatting;
  formatting.reserve(batch_rows * n);
  BackgroundTask writer;
  const auto write_batch = [&] {
    writer.Join();
    formatting.swap(batch);
    batch.clear();
    if (!beside || !writer.Start([&](std::stop_token) { format_batch(formatting); })) {
      format_batch(formatting);
    }
  };
  rows = RunSpillJoin(
      text, relations, plan, settings,
      [&](const uint64_t* offsets) {
        hook(offsets);
        batch.insert(batch.end(), offsets, offsets + n);
        if (batch.size() == batch_rows * n) write_batch();
      },
      counts, listener);
  writer.Join();
  format_batch(batch);
  return rows;
}
