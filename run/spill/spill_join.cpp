#include "run/spill/spill_join.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>
#include <utility>

#include "operators/value_hash.h"
#include "run/input/line_reader.h"
#include "run/input/row_line.h"
#include "run/platform/temp_file.h"
#include "run/spill/hash_groups.h"
#include "run/spill/spill_files.h"

namespace {

// Parts a step's sides are split into at most; the rows of a part that
// still does not fit are joined a block at a time.
constexpr size_t kMaxParts = 256;
// Rows of one table at most, whatever the budget: a table of a few
// megabytes stays in the processor's caches, and joining several such parts
// one after the other is faster than probing one large table at random.
constexpr size_t kMaxTableRows = size_t{1} << 19;
constexpr size_t kMinBuffer = 4096;
constexpr size_t kMaxBuffer = size_t{1} << 20;

size_t ClampBuffer(uint64_t bytes) {
  return static_cast<size_t>(std::clamp<uint64_t>(bytes, kMinBuffer, kMaxBuffer));
}

// Where `part` starts in `text`; 0 for an empty part, which may lie nowhere.
uint64_t OffsetIn(std::string_view text, std::string_view part) {
  return part.empty() ? 0 : static_cast<uint64_t>(part.data() - text.data());
}

// Splits the row line `line` into `values`, which must come to `width` of
// them: otherwise the line was changed after it was read (TextChanged).
void SplitChecked(std::string_view line, size_t width, std::vector<std::string_view>& values) {
  values.clear();
  SplitRow(line, values);
  if (values.size() != width) throw TextChanged();
}

// SplitChecked for the row line at `offset` of `text`.
void SplitRowAt(std::string_view text, uint64_t offset, size_t width,
                std::vector<std::string_view>& values) {
  std::string_view line;
  NextLine(text, offset, line);
  SplitChecked(line, width, values);
}

// The values of the latest row line split for each relation.
class LineValues {
 public:
  LineValues(std::string_view text, const std::vector<const PackedRelation*>& relations)
      : text_(text), offsets_(relations.size(), UINT64_MAX), values_(relations.size()) {
    for (const PackedRelation* r : relations) widths_.push_back(r->width());
  }

  // The values of the row line of relation `relation` at `offset`; valid
  // until the next call for that relation.
  const std::string_view* Get(size_t relation, uint64_t offset) {
    std::vector<std::string_view>& values = values_[relation];
    if (offsets_[relation] != offset) {
      offsets_[relation] = UINT64_MAX;  // until the split has succeeded
      SplitRowAt(text_, offset, widths_[relation], values);
      offsets_[relation] = offset;
    }
    return values.data();
  }

 private:
  std::string_view text_;
  std::vector<uint64_t> offsets_;
  std::vector<std::vector<std::string_view>> values_;
  std::vector<size_t> widths_;
};

// Where the tuples joined with the next relation come from.
class TupleSource {
 public:
  virtual ~TupleSource() = default;
  // The next tuple (one offset per relation joined so far), valid until
  // the next call; null after the last.
  virtual const uint64_t* Next() = 0;
};

// The rows of relation 0, read straight from its lines.
class FirstRows : public TupleSource {
 public:
  FirstRows(std::string_view text, std::string_view rows)
      : text_(text), pos_(OffsetIn(text, rows)), end_(pos_ + rows.size()) {}
  const uint64_t* Next() override {
    if (pos_ >= end_) return nullptr;
    offset_ = pos_;
    std::string_view line;
    pos_ = NextLine(text_, pos_, line);
    if (pos_ == std::string_view::npos) pos_ = end_;
    return &offset_;
  }

 private:
  std::string_view text_;
  uint64_t pos_;
  uint64_t end_;
  uint64_t offset_ = 0;
};

// Tuples written to a temporary file by the step before.
class SpilledTuples : public TupleSource {
 public:
  SpilledTuples(TempFile file, SpillStream stream, size_t words, size_t buffer)
      : file_(std::move(file)),
        stream_(std::move(stream)),
        reader_(file_, stream_, words, buffer) {}
  const uint64_t* Next() override { return reader_.Next(); }

 private:
  TempFile file_;
  SpillStream stream_;
  SpillReader reader_;
};

class SpillJoin {
 public:
  SpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
            const JoinChainPlan& plan, const SpillSettings& settings)
      : text_(text),
        relations_(relations),
        plan_(plan),
        temp_dir_(settings.temp_dir.empty() ? TempDirectory() : settings.temp_dir),
        seed_(RunHashSeed()),
        values_(text, relations) {
    // Any budget works here, down to tables of one row; the least a run
    // may ask for is checked where the run starts.
    const uint64_t budget = std::max<uint64_t>(settings.budget, 1);
    table_rows_ = std::clamp<size_t>(static_cast<size_t>(budget / 2 / HashGroups::BytesFor(1)), 1,
                                     kMaxTableRows);
    buffer_ = ClampBuffer(budget / 16);
    budget_ = budget;
  }

  uint64_t Run(const SpilledRowSink& emit, std::vector<uint64_t>* rows_after) {
    const size_t n = relations_.size();
    if (rows_after != nullptr) rows_after->assign(n, 0);
    if (n == 0) return 0;
    const PackedRelation& first = *relations_[0];
    if (rows_after != nullptr) (*rows_after)[0] = first.rows;
    // An empty relation after the first leaves nothing to join.
    if (rows_after == nullptr) {
      for (size_t k = 1; k < n; ++k) {
        if (relations_[k]->rows == 0) return 0;
      }
    }
    std::unique_ptr<TupleSource> source = std::make_unique<FirstRows>(text_, first.row_text);
    if (n == 1) {
      uint64_t count = 0;
      while (const uint64_t* t = source->Next()) {
        emit(t);
        ++count;
      }
      return count;
    }
    uint64_t count = 0;
    for (size_t k = 1; k < n; ++k) {
      if (k + 1 == n) {
        count = Step(k, *source, emit);
      } else {
        TempFile file(temp_dir_);
        SpillWriter writer(file, 1, k + 1, buffer_);
        Step(k, *source, [&](const uint64_t* t) { writer.Put(0, t); });
        SpillStream stream = std::move(writer.Finish()[0]);
        count = stream.records;
        source.reset();  // its file is no longer needed
        source =
            std::make_unique<SpilledTuples>(std::move(file), std::move(stream), k + 1, buffer_);
      }
      if (rows_after != nullptr) (*rows_after)[k] = count;
    }
    return count;
  }

 private:
  // The value of column `ref` in the tuple `t`.
  std::string_view Value(const uint64_t* t, ColumnRef ref) {
    return values_.Get(static_cast<size_t>(ref.relation), t[ref.relation])[ref.column];
  }

  // Gathers the key that step k looks up for the tuple `t` and hashes it;
  // false when the tuple fails the step's filters on its own columns.
  bool LeftKey(size_t k, const uint64_t* t, std::vector<std::string_view>& key, uint64_t& hash) {
    const ChainStep& step = plan_.steps[k - 1];
    for (const auto& [x, y] : step.left_filters) {
      if (Value(t, x) != Value(t, y)) return false;
    }
    key.resize(step.left_keys.size());
    for (size_t j = 0; j < key.size(); ++j) key[j] = Value(t, step.left_keys[j]);
    hash = KeyHash(key.data(), key.size());
    return true;
  }

  // The hash of the key of `count` values `key`. A key of one value of at
  // most seven bytes gets an odd hash that no other key can have (see
  // HashGroups): such keys are equal exactly when their hashes are, and
  // need no comparison. Every other key gets an even hash.
  uint64_t KeyHash(const std::string_view* key, size_t count) const {
    if (count == 1 && key[0].size() <= 7) {
      const std::string_view v = key[0];
      uint64_t bytes = 0;
      std::memcpy(&bytes, v.data(), v.size());
      // The value's bytes and length, mixed by steps that each map the 63
      // bits below the top one to themselves one to one.
      constexpr uint64_t kLow63 = (uint64_t{1} << 63) - 1;
      uint64_t y = (bytes ^ (uint64_t{v.size()} << 56) ^ seed_) & kLow63;
      y = (y * 0x9E3779B97F4A7C15ull) & kLow63;
      y ^= y >> 32;
      y = (y * 0xC2B2AE3D27D4EB4Full) & kLow63;
      y ^= y >> 29;
      return (y << 1) | 1;
    }
    uint64_t hash = seed_;
    for (size_t j = 0; j < count; ++j) hash = HashValue(key[j], hash);
    return hash & ~uint64_t{1};
  }

  // The values of the row of relation k whose line is at `offset`.
  const std::string_view* RightRow(size_t k, uint64_t offset) { return values_.Get(k, offset); }

  // Whether the row of relation k at `offset` has the key `key`.
  bool RightKeyIs(size_t k, uint64_t offset, const std::vector<std::string_view>& key) {
    const std::vector<int32_t>& keys = plan_.steps[k - 1].right_keys;
    const std::string_view* row = RightRow(k, offset);
    for (size_t j = 0; j < keys.size(); ++j) {
      if (row[keys[j]] != key[j]) return false;
    }
    return true;
  }

  // Calls `take(offset, hash)` for each row of relation k that passes the
  // step's filters on its own columns, in order.
  template <typename Take>
  void ForEachRightRow(size_t k, Take&& take) {
    const ChainStep& step = plan_.steps[k - 1];
    const std::string_view rows = relations_[k]->row_text;
    const uint64_t base = OffsetIn(text_, rows);
    const size_t width = relations_[k]->width();
    std::vector<std::string_view> values;
    std::vector<std::string_view> key;
    size_t pos = 0;
    while (pos < rows.size()) {
      std::string_view line;
      const size_t next = NextLine(rows, pos, line);
      SplitChecked(line, width, values);
      bool passes = true;
      for (const auto& [x, y] : step.right_filters) passes = passes && values[x] == values[y];
      if (passes) {
        key.clear();
        for (int32_t column : step.right_keys) key.push_back(values[column]);
        take(base + pos, KeyHash(key.data(), key.size()));
      }
      pos = next == std::string_view::npos ? rows.size() : next;
    }
  }

  // Whether rows of relation k at offsets a and b have equal keys.
  HashGroups::SameKey SameKey(size_t k) {
    return [this, k](uint64_t a, uint64_t b) {
      const std::vector<int32_t>& keys = plan_.steps[k - 1].right_keys;
      std::vector<std::string_view> key;
      const std::string_view* row = RightRow(k, a);
      for (int32_t column : keys) key.push_back(row[column]);
      return RightKeyIs(k, b, key);
    };
  }

  // Joins the tuples of `left` with relation k, handing each joined tuple
  // to `out` in order. Returns their number.
  template <typename Out>
  uint64_t Step(size_t k, TupleSource& left, Out&& out) {
    if (relations_[k]->rows <= table_rows_) return StepInMemory(k, left, out);
    return StepByParts(k, left, out);
  }

  template <typename Out>
  uint64_t StepInMemory(size_t k, TupleSource& left, Out& out) {
    std::vector<HashGroups::Entry> entries;
    ForEachRightRow(k, [&](uint64_t offset, uint64_t hash) { entries.push_back({hash, offset}); });
    HashGroups table;
    table.Build(std::move(entries), SameKey(k));
    std::vector<std::string_view> key;
    std::vector<uint64_t> joined(k + 1);
    uint64_t count = 0;
    while (const uint64_t* t = left.Next()) {
      uint64_t hash;
      if (!LeftKey(k, t, key, hash)) continue;
      std::copy(t, t + k, joined.begin());
      table.ForEachMatch(
          hash, [&](uint64_t offset) { return RightKeyIs(k, offset, key); },
          [&](uint64_t offset) {
            joined[k] = offset;
            out(static_cast<const uint64_t*>(joined.data()));
            ++count;
          });
    }
    return count;
  }

  template <typename Out>
  uint64_t StepByParts(size_t k, TupleSource& left, Out& out) {
    const size_t rows = relations_[k]->rows;
    const size_t parts =
        std::clamp<size_t>((2 * rows + table_rows_ - 1) / table_rows_, 2, kMaxParts);
    const auto part_of = [parts](uint64_t hash) {
      return static_cast<size_t>(((hash & 0xFFFFFFFFu) * parts) >> 32);
    };
    const size_t part_buffer = ClampBuffer(budget_ / 4 / parts);
    TempFile scratch(temp_dir_);

    // Both sides into parts: (hash, offset) for the relation's rows,
    // (hash, tuple) for the tuples.
    std::vector<SpillStream> right_parts;
    {
      SpillWriter writer(scratch, parts, 2, part_buffer);
      ForEachRightRow(k, [&](uint64_t offset, uint64_t hash) {
        const uint64_t record[2] = {hash, offset};
        writer.Put(part_of(hash), record);
      });
      right_parts = writer.Finish();
    }
    std::vector<SpillStream> left_parts;
    {
      SpillWriter writer(scratch, parts, k + 1, part_buffer);
      std::vector<std::string_view> key;
      std::vector<uint64_t> record(k + 1);
      while (const uint64_t* t = left.Next()) {
        uint64_t hash;
        if (!LeftKey(k, t, key, hash)) continue;
        record[0] = hash;
        std::copy(t, t + k, record.begin() + 1);
        writer.Put(part_of(hash), record.data());
      }
      left_parts = writer.Finish();
    }

    // Each part, a block of its rows at a time, into a run of joined
    // tuples in order.
    std::vector<SpillStream> runs;
    std::vector<std::string_view> key;
    std::vector<uint64_t> joined(k + 1);
    for (size_t p = 0; p < parts; ++p) {
      if (left_parts[p].records == 0 || right_parts[p].records == 0) continue;
      SpillReader right(scratch, right_parts[p], 2, buffer_);
      for (bool more = true; more;) {
        std::vector<HashGroups::Entry> block;
        block.reserve(std::min<uint64_t>(table_rows_, right_parts[p].records));
        while (block.size() < table_rows_) {
          const uint64_t* record = right.Next();
          if (record == nullptr) {
            more = false;
            break;
          }
          block.push_back({record[0], record[1]});
        }
        if (block.empty()) break;
        HashGroups table;
        table.Build(std::move(block), SameKey(k));
        SpillWriter run(scratch, 1, k + 1, buffer_);
        SpillReader tuples(scratch, left_parts[p], k + 1, buffer_);
        while (const uint64_t* record = tuples.Next()) {
          const uint64_t* t = record + 1;
          bool gathered = false;
          table.ForEachMatch(
              record[0],
              [&](uint64_t offset) {
                if (!gathered) {
                  uint64_t hash;
                  LeftKey(k, t, key, hash);
                  gathered = true;
                }
                return RightKeyIs(k, offset, key);
              },
              [&](uint64_t offset) {
                std::copy(t, t + k, joined.begin());
                joined[k] = offset;
                run.Put(0, joined.data());
              });
        }
        SpillStream stream = std::move(run.Finish()[0]);
        if (stream.records > 0) runs.push_back(std::move(stream));
      }
    }
    return Merge(scratch, runs, k + 1, out);
  }

  // Hands the tuples of the ordered runs `runs` to `out` in order.
  template <typename Out>
  uint64_t Merge(const TempFile& file, const std::vector<SpillStream>& runs, size_t words,
                 Out& out) {
    if (runs.empty()) return 0;
    const size_t buffer = ClampBuffer(budget_ / 4 / runs.size());
    std::vector<SpillReader> readers;
    readers.reserve(runs.size());
    std::vector<const uint64_t*> heads(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      readers.emplace_back(file, runs[i], words, buffer);
      heads[i] = readers[i].Next();
    }
    const auto after = [&](size_t a, size_t b) {
      return std::lexicographical_compare(heads[b], heads[b] + words, heads[a], heads[a] + words);
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(after)> queue(after);
    for (size_t i = 0; i < runs.size(); ++i) {
      if (heads[i] != nullptr) queue.push(i);
    }
    uint64_t count = 0;
    while (!queue.empty()) {
      const size_t i = queue.top();
      queue.pop();
      out(heads[i]);
      ++count;
      heads[i] = readers[i].Next();
      if (heads[i] != nullptr) queue.push(i);
    }
    return count;
  }

  std::string_view text_;
  const std::vector<const PackedRelation*>& relations_;
  const JoinChainPlan& plan_;
  std::string temp_dir_;
  uint64_t seed_;
  LineValues values_;
  uint64_t budget_ = 0;
  size_t table_rows_ = 1;  // rows of a table that fits half the budget
  size_t buffer_ = kMinBuffer;
};

}  // namespace

uint64_t RunSpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SpillSettings& settings,
                      const SpilledRowSink& emit, std::vector<uint64_t>* rows_after) {
  SpillJoin join(text, relations, plan, settings);
  return join.Run(emit, rows_after);
}
