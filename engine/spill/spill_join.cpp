#include "engine/spill/spill_join.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <queue>
#include <stdexcept>
#include <utility>

#include "base/invariant.h"
#include "base/temp_file.h"
#include "engine/spill/hash_groups.h"
#include "engine/spill/spill_files.h"
#include "engine/value_hash.h"
#include "relation/line_reader.h"
#include "relation/row_line.h"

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

// A tuple of the join up to relation k (a tuple of level k) is a record of
// 64-bit words: the number of the tuple of level k - 1 that it extends (its
// place in that level's order), the offset in the text of the row line of
// relation k, then the offsets of the row lines of the relations before k
// that steps after k still compare, in relation order. A step writes what
// its own relation adds and what is still to be compared, whatever the
// number of relations before it; the levels are kept, and each result row
// is put together from the tuples it extends, level by level, as it is
// handed on. The rows of relation 0 are the tuples of level 0.
constexpr size_t kExtends = 0;
constexpr size_t kOwnRow = 1;
constexpr size_t kCarried = 2;

// Where the tuples of a level come from.
class TupleSource {
 public:
  virtual ~TupleSource() = default;
  // The next tuple, valid until the next call; null after the last.
  virtual const uint64_t* Next() = 0;
};

// The rows of relation 0, read straight from its lines: tuples of level 0,
// which extend nothing and carry nothing.
class FirstRows : public TupleSource {
 public:
  FirstRows(std::string_view text, std::string_view rows)
      : text_(text), pos_(OffsetIn(text, rows)), end_(pos_ + rows.size()) {}
  const uint64_t* Next() override {
    if (pos_ >= end_) return nullptr;
    tuple_[kOwnRow] = pos_;
    std::string_view line;
    pos_ = NextLine(text_, pos_, line);
    if (pos_ == std::string_view::npos) pos_ = end_;
    return tuple_;
  }

 private:
  std::string_view text_;
  uint64_t pos_;
  uint64_t end_;
  uint64_t tuple_[kCarried] = {0, 0};
};

// The tuples of a level that a step wrote to a temporary file.
class LevelTuples : public TupleSource {
 public:
  // `file` and `stream` must outlive this object.
  LevelTuples(const TempFile& file, const SpillStream& stream, size_t words, size_t buffer)
      : reader_(file, stream, words, buffer) {}
  const uint64_t* Next() override { return reader_.Next(); }

 private:
  SpillReader reader_;
};

// Reads the tuples of one level forward, to those that later tuples extend.
class LevelCursor {
 public:
  explicit LevelCursor(std::unique_ptr<TupleSource> source) : source_(std::move(source)) {}
  // Tuple number `number` of the level, which is never before the one
  // asked for last.
  const uint64_t* At(uint64_t number) {
    D_ASSERT(next_ == 0 || number + 1 >= next_);
    while (next_ <= number) {
      tuple_ = source_->Next();
      if (tuple_ == nullptr) throw std::logic_error("a tuple extends one its level does not hold");
      ++next_;
    }
    return tuple_;
  }

 private:
  std::unique_ptr<TupleSource> source_;
  const uint64_t* tuple_ = nullptr;
  uint64_t next_ = 0;  // the number of the tuple read next
};

class SpillJoin {
 public:
  SpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
            const JoinChainPlan& plan, const SpillSettings& settings, JoinListener* listener)
      : text_(text),
        relations_(relations),
        plan_(plan),
        temp_dir_(settings.temp_dir.empty() ? TempDirectory() : settings.temp_dir),
        seed_(RunHashSeed()),
        values_(text, relations),
        listener_(listener),
        place_(relations.size(), 0) {
    // Any budget works here, down to tables of one row; the least a run
    // may ask for is checked where the run starts.
    const uint64_t budget = std::max<uint64_t>(settings.budget, 1);
    table_rows_ = std::clamp<size_t>(static_cast<size_t>(budget / 2 / HashGroups::BytesFor(1)), 1,
                                     kMaxTableRows);
    buffer_ = ClampBuffer(budget / 16);
    budget_ = budget;
  }

  uint64_t Run(const SpilledRowSink& emit, StepCounts& counts) {
    const size_t n = relations_.size();
    counts.assign(n, {});
    if (n == 0) return 0;
    const PackedRelation& first = *relations_[0];
    // An empty relation after the first leaves nothing to join: no step is
    // run, and none counts anything.
    for (size_t k = 1; k < n; ++k) {
      if (relations_[k]->rows == 0) return 0;
    }
    counts[0].probed = counts[0].produced = first.rows;
    std::vector<uint64_t> offsets(n);
    std::unique_ptr<TupleSource> source = std::make_unique<FirstRows>(text_, first.row_text);
    if (n == 1) {
      uint64_t count = 0;
      while (const uint64_t* t = source->Next()) {
        offsets[0] = t[kOwnRow];
        emit(offsets.data());
        ++count;
      }
      return count;
    }

    // The last step that compares a column of each relation, or 0.
    std::vector<size_t> last_use(n, 0);
    for (size_t m = 1; m < n; ++m) {
      const ChainStep& step = plan_.steps[m - 1];
      for (ColumnRef ref : step.left_keys) last_use[static_cast<size_t>(ref.relation)] = m;
      for (const auto& [x, y] : step.left_filters) {
        last_use[static_cast<size_t>(x.relation)] = m;
        last_use[static_cast<size_t>(y.relation)] = m;
      }
    }
    // The levels between the first and the last, kept in one file to the
    // end: the result's rows are put together from them.
    std::optional<TempFile> levels;
    if (n > 2) levels.emplace(temp_dir_);
    std::vector<SpillStream> streams(n);
    std::vector<size_t> words(n, kCarried);
    std::vector<int32_t> carried;  // the relations before k - 1 that level k - 1 carries
    uint64_t count = 0;
    for (size_t k = 1; k < n; ++k) {
      // What a tuple of level k carries: what level k - 1 carried and its
      // own row, where a step after k still compares them.
      std::vector<int32_t> next;
      for (int32_t j : carried) {
        if (last_use[static_cast<size_t>(j)] > k) next.push_back(j);
      }
      if (last_use[k - 1] > k) next.push_back(static_cast<int32_t>(k - 1));
      Place(k, carried, next);
      words[k] = kCarried + next.size();
      left_tuples_ = counts[k - 1].produced;
      if (k + 1 == n) {
        count = LastStep(k, *source, levels ? &*levels : nullptr, streams, words, offsets, emit);
      } else {
        SpillWriter writer(*levels, 1, words[k], buffer_);
        count = Step(k, *source, [&](const uint64_t* t) { writer.Put(0, t); });
        streams[k] = std::move(writer.Finish()[0]);
        source = std::make_unique<LevelTuples>(*levels, streams[k], words[k], buffer_);
      }
      // Every tuple of the level before is joined with relation k here.
      counts[k].probed = counts[k - 1].produced;
      counts[k].produced = count;
      carried = std::move(next);
    }
    return count;
  }

 private:
  // Step k, the last, handing each result row to `emit` with the row of
  // every relation, from the tuples of the levels before it.
  uint64_t LastStep(size_t k, TupleSource& left, const TempFile* levels,
                    const std::vector<SpillStream>& streams, const std::vector<size_t>& words,
                    std::vector<uint64_t>& offsets, const SpilledRowSink& emit) {
    const size_t n = k + 1;
    // Each level is read once more, in order: an eighth of the budget for
    // all their buffers, a tuple each at least.
    const size_t buffer = static_cast<size_t>(
        std::clamp<uint64_t>(budget_ / 8 / k, 1, static_cast<uint64_t>(kMaxBuffer)));
    std::vector<LevelCursor> cursors;
    cursors.reserve(k);
    cursors.emplace_back(std::make_unique<FirstRows>(text_, relations_[0]->row_text));
    for (size_t j = 1; j < k; ++j) {
      cursors.emplace_back(std::make_unique<LevelTuples>(*levels, streams[j], words[j], buffer));
    }
    // held[j]: the number of the tuple of level j whose rows `offsets`
    // holds for relations 0..j.
    std::vector<uint64_t> held(n, UINT64_MAX);
    return Step(k, left, [&](const uint64_t* t) {
      offsets[k] = t[kOwnRow];
      uint64_t number = t[kExtends];
      for (size_t j = k; j-- > 0;) {
        // Tuples in order extend tuples in order: where the same one is
        // extended, so is everything before it.
        if (held[j] == number) break;
        const uint64_t* tuple = cursors[j].At(number);
        held[j] = number;
        offsets[j] = tuple[kOwnRow];
        number = tuple[kExtends];
      }
      emit(offsets.data());
    });
  }

  // Prepares step k: where the rows of its left tuples (of level k - 1,
  // which carry `carried`) lie in them, and what its tuples carry (`next`).
  void Place(size_t k, const std::vector<int32_t>& carried, const std::vector<int32_t>& next) {
    place_[k - 1] = kOwnRow;
    for (size_t c = 0; c < carried.size(); ++c) {
      place_[static_cast<size_t>(carried[c])] = kCarried + c;
    }
    left_words_ = kCarried + carried.size();
    gather_.clear();
    for (int32_t j : next) gather_.push_back(place_[static_cast<size_t>(j)]);
  }

  // The tuple of level k that extends the left tuple `t`, number `number`,
  // with the row of relation k at `offset`; valid until the next call.
  const uint64_t* Extend(const uint64_t* t, uint64_t number, uint64_t offset) {
    joined_.resize(kCarried + gather_.size());
    joined_[kExtends] = number;
    joined_[kOwnRow] = offset;
    for (size_t c = 0; c < gather_.size(); ++c) joined_[kCarried + c] = t[gather_[c]];
    return joined_.data();
  }

  // The value of column `ref` in the left tuple `t` (see Place).
  std::string_view Value(const uint64_t* t, ColumnRef ref) {
    const auto relation = static_cast<size_t>(ref.relation);
    return values_.Get(relation, t[place_[relation]])[ref.column];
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
    RowsDoneCounter done(listener_);
    size_t pos = 0;
    while (pos < rows.size()) {
      done.Add();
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

  // Tells the listener, if any, that a stage of step k begins.
  void Begin(JoinStage::Kind kind, size_t k, size_t parts, uint64_t total) {
    if (listener_ == nullptr) return;
    const size_t steps = relations_.size() - 1;
    listener_->StageBegins({kind, k, steps, parts, total, k == steps});
  }

  // Joins the tuples of `left` (level k - 1, left_tuples_ of them) with
  // relation k, handing each tuple of level k to `out` in order. Returns
  // their number.
  template <typename Out>
  uint64_t Step(size_t k, TupleSource& left, Out&& out) {
    if (relations_[k]->rows <= table_rows_) return StepInMemory(k, left, out);
    return StepByParts(k, left, out);
  }

  template <typename Out>
  uint64_t StepInMemory(size_t k, TupleSource& left, Out& out) {
    Begin(JoinStage::Kind::kJoining, k, 0, relations_[k]->rows + left_tuples_);
    std::vector<HashGroups::Entry> entries;
    ForEachRightRow(k, [&](uint64_t offset, uint64_t hash) { entries.push_back({hash, offset}); });
    HashGroups table;
    table.Build(std::move(entries), SameKey(k));
    std::vector<std::string_view> key;
    RowsDoneCounter done(listener_);
    uint64_t count = 0;
    uint64_t number = 0;
    for (const uint64_t* t; (t = left.Next()) != nullptr; ++number) {
      done.Add();
      uint64_t hash;
      if (!LeftKey(k, t, key, hash)) continue;
      table.ForEachMatch(
          hash, [&](uint64_t offset) { return RightKeyIs(k, offset, key); },
          [&](uint64_t offset) {
            out(Extend(t, number, offset));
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
    Begin(JoinStage::Kind::kSplitting, k, parts, rows + left_tuples_);

    // Both sides into parts: (hash, offset) for the relation's rows,
    // (hash, the left tuple with its number in place of what it extends)
    // for the tuples.
    std::vector<SpillStream> right_parts;
    {
      SpillWriter writer(scratch, parts, 2, part_buffer);
      ForEachRightRow(k, [&](uint64_t offset, uint64_t hash) {
        const uint64_t record[2] = {hash, offset};
        writer.Put(part_of(hash), record);
      });
      right_parts = writer.Finish();
    }
    const size_t left_words = left_words_;
    std::vector<SpillStream> left_parts;
    {
      SpillWriter writer(scratch, parts, 1 + left_words, part_buffer);
      std::vector<std::string_view> key;
      std::vector<uint64_t> record(1 + left_words);
      RowsDoneCounter done(listener_);
      uint64_t number = 0;
      for (const uint64_t* t; (t = left.Next()) != nullptr; ++number) {
        done.Add();
        uint64_t hash;
        if (!LeftKey(k, t, key, hash)) continue;
        record[0] = hash;
        std::copy(t, t + left_words, record.begin() + 1);
        record[1 + kExtends] = number;
        writer.Put(part_of(hash), record.data());
      }
      left_parts = writer.Finish();
    }

    // Each part, a block of its rows at a time, into a run of tuples of
    // level k in order.
    const size_t words = kCarried + gather_.size();
    std::vector<SpillStream> runs;
    std::vector<std::string_view> key;
    // A part's tuples are read once per block of its rows.
    const auto blocks = [&](size_t p) {
      return (right_parts[p].records + table_rows_ - 1) / table_rows_;
    };
    uint64_t to_join = 0;
    for (size_t p = 0; p < parts; ++p) {
      if (left_parts[p].records == 0) continue;
      to_join += right_parts[p].records + left_parts[p].records * blocks(p);
    }
    Begin(JoinStage::Kind::kJoiningParts, k, parts, to_join);
    RowsDoneCounter done(listener_);
    for (size_t p = 0; p < parts; ++p) {
      if (left_parts[p].records == 0 || right_parts[p].records == 0) {
        if (listener_ != nullptr) listener_->PartDone();
        continue;
      }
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
          done.Add();
        }
        if (block.empty()) break;
        HashGroups table;
        table.Build(std::move(block), SameKey(k));
        SpillWriter run(scratch, 1, words, buffer_);
        SpillReader tuples(scratch, left_parts[p], 1 + left_words, buffer_);
        while (const uint64_t* record = tuples.Next()) {
          done.Add();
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
              [&](uint64_t offset) { run.Put(0, Extend(t, t[kExtends], offset)); });
        }
        SpillStream stream = std::move(run.Finish()[0]);
        if (stream.records > 0) runs.push_back(std::move(stream));
      }
      done.Flush();
      if (listener_ != nullptr) listener_->PartDone();
    }
    return Merge(k, parts, scratch, runs, words, out);
  }

  // Hands the tuples of the ordered runs `runs` of step k, split into
  // `parts`, to `out` in order.
  template <typename Out>
  uint64_t Merge(size_t k, size_t parts, const TempFile& file, const std::vector<SpillStream>& runs,
                 size_t words, Out& out) {
    uint64_t total = 0;
    for (const SpillStream& run : runs) total += run.records;
    Begin(JoinStage::Kind::kMerging, k, parts, total);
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
    RowsDoneCounter done(listener_);
    uint64_t count = 0;
    while (!queue.empty()) {
      const size_t i = queue.top();
      queue.pop();
      out(heads[i]);
      ++count;
      done.Add();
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
  JoinListener* listener_;
  uint64_t budget_ = 0;
  size_t table_rows_ = 1;  // rows of a table that fits half the budget
  size_t buffer_ = kMinBuffer;
  // For the step under way: place_[j], the word of a left tuple that holds
  // the row of relation j, for the relations it carries and its own;
  // left_words_, the words of a left tuple; gather_, the words of a left
  // tuple that a tuple of the step carries.
  std::vector<size_t> place_;
  size_t left_words_ = kCarried;
  std::vector<size_t> gather_;
  std::vector<uint64_t> joined_;  // the tuple Extend made last
  uint64_t left_tuples_ = 0;      // the tuples of the level before the step under way
};

}  // namespace

uint64_t RunSpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SpillSettings& settings,
                      const SpilledRowSink& emit, StepCounts* counts, JoinListener* listener) {
  SpillJoin join(text, relations, plan, settings, listener);
  // Counted whether or not they are asked for.
  StepCounts own;
  return join.Run(emit, counts != nullptr ? *counts : own);
}
