#include "engine/spill/spill_join.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/invariant.h"
#include "base/memory_limit.h"
#include "base/parallel.h"
#include "base/temp_file.h"
#include "base/uninitialized_allocator.h"
#include "engine/row_index.h"
#include "engine/spill/run_merge.h"
#include "engine/spill/spill_files.h"
#include "engine/value_hash.h"
#include "relation/line_reader.h"

namespace {

// Parts a step's relation is split into at most; the rows of a part that
// still does not fit are joined a block at a time.
constexpr size_t kMaxParts = 256;
constexpr size_t kMinBuffer = 4096;
constexpr size_t kMaxBuffer = size_t{1} << 20;
// Left records a thread takes at a time at most, and row text a thread
// splits at a time at most.
constexpr size_t kLeastSliceRecords = 64;
// What may be held for the parts a thread joins, at least.
constexpr uint64_t kLeastWorkerShare = uint64_t{4} << 20;
// Left records worth a thread of their own.
constexpr size_t kThreadRecords = 1024;
constexpr size_t kMaxSliceRecords = size_t{1} << 15;
constexpr size_t kMaxSliceText = size_t{1} << 20;

size_t ClampBuffer(uint64_t bytes) {
  return static_cast<size_t>(std::clamp<uint64_t>(bytes, kMinBuffer, kMaxBuffer));
}

// Where `part` starts in `text`; 0 for an empty part, which may lie nowhere.
uint64_t OffsetIn(std::string_view text, std::string_view part) {
  return part.empty() ? 0 : static_cast<uint64_t>(part.data() - text.data());
}

// The whole lines at the start of `lines` that come to at least `bytes`
// bytes, or all of them.
std::string_view TakeLines(std::string_view lines, size_t bytes) {
  if (bytes == 0) return {};
  if (bytes >= lines.size()) return lines;
  const size_t end = lines.find('\n', bytes == 0 ? 0 : bytes - 1);
  return end == std::string_view::npos ? lines : lines.substr(0, end + 1);
}

// `lines` cut at line breaks into `pieces` stretches of about equal bytes,
// some of them empty.
std::vector<std::string_view> CutLines(std::string_view lines, size_t pieces) {
  std::vector<std::string_view> cut;
  size_t begin = 0;
  for (size_t i = 1; i <= pieces; ++i) {
    const size_t target = std::max(begin, lines.size() / pieces * i);
    const size_t end =
        i == pieces ? lines.size() : begin + TakeLines(lines.substr(begin), target - begin).size();
    cut.push_back(lines.substr(begin, end - begin));
    begin = end;
  }
  return cut;
}

// A value in a record: its offset in the text and its length, two words.
constexpr size_t kValueWords = 2;

// A tuple of the join up to relation k (a tuple of level k) is a record of
// 64-bit words: the number of the tuple of level k - 1 that it extends (its
// place in that level's order), the offset in the text of the row line of
// relation k, then the values of the relations up to k that steps after k
// still compare (see Carried). A step writes what its own relation adds
// and what is still to be compared, whatever the number of relations
// before it; the levels are kept, and each result row is put together from
// the tuples it extends, level by level, as it is handed on. The rows of
// relation 0 are the tuples of level 0, and their number is the offset of
// their line in the text, which rises with their place as well: a result
// row finds relation 0's row without walking its lines.
constexpr size_t kExtends = 0;
constexpr size_t kOwnRow = 1;
constexpr size_t kCarried = 2;
// What step k looks up for a tuple of level k - 1 (a left record): the
// tuple's number in its level, then the values it carries.
constexpr size_t kNumber = 0;
constexpr size_t kLeftValues = 1;

// What step k compares and carries, in the places of its records.
struct StepShape {
  // For each key column, the place of its value among a left record's.
  std::vector<size_t> left_keys;
  // Pairs of places of a left record's values that must be equal.
  std::vector<std::pair<size_t, size_t>> left_filters;
  // Pairs of relation k's columns that must be equal.
  std::vector<ColumnPair> right_filters;
  // The columns of relation k that a part holds: the key columns first.
  std::vector<int32_t> right_columns;
  size_t key_count = 0;
  // For each value a tuple of level k carries: the place among a left
  // record's values (from 0), or for a value of relation k, ~column of the
  // part.
  std::vector<int64_t> carry_from;
  size_t left_words = kLeftValues;  // words of a left record
  size_t tuple_words = kCarried;    // words of a tuple of level k
  size_t part_words = 1;            // words of a spilled row: offset, values
};

// Rows of relation k held for a step: those of one part, or a block of one.
struct Part {
  // The values of right_columns, row after row.
  PackedRelation rows;
  // The offset of each row's line in the text.
  std::vector<uint64_t> offsets;
  std::unique_ptr<RowIndex> index;
  bool held = true;

  Part(const char* text, size_t width) {
    rows.text = text;
    rows.oszlopok.resize(width);
  }
  // Bytes its rows take, and the index of them at most (RowIndex::BytesFor).
  // Room made for more rows is not counted: a part is given room for the
  // rows it is expected to get (Reserve), so that whether it is held does
  // not depend on how its arrays grew.
  uint64_t Bytes(size_t keys) const {
    return offsets.size() * sizeof(uint64_t) + rows.spans.size() * sizeof(ValueSpan) +
           rows.long_values.size() * sizeof(std::string_view) + RowIndex::BytesFor(rows.rows, keys);
  }
  // Makes room for `count` rows.
  void Reserve(size_t count) {
    offsets.reserve(count);
    rows.spans.reserve(count * rows.width());
  }
  // Appends the row of the spilled-row record `record` (see StepShape).
  void Add(const char* text, const uint64_t* record, size_t width) {
    offsets.push_back(record[0]);
    for (size_t c = 0; c < width; ++c) {
      const uint64_t* value = record + 1 + kValueWords * c;
      rows.Append({text + value[0], static_cast<size_t>(value[1])});
    }
    ++rows.rows;
  }
  // The spilled-row record of row `r` (see StepShape), into `record`.
  void Record(const char* text, size_t r, uint64_t* record) const {
    const size_t width = rows.width();
    record[0] = offsets[r];
    for (size_t c = 0; c < width; ++c) {
      const std::string_view v = rows.At(r * width + c);
      record[1 + kValueWords * c] = static_cast<uint64_t>(v.data() - text);
      record[2 + kValueWords * c] = v.size();
    }
  }
  // Appends the rows of `other`, whose values lie in the same text.
  void Take(const Part& other) {
    offsets.insert(offsets.end(), other.offsets.begin(), other.offsets.end());
    if (other.rows.long_values.empty()) {
      rows.spans.insert(rows.spans.end(), other.rows.spans.begin(), other.rows.spans.end());
    } else {
      for (size_t i = 0; i < other.rows.spans.size(); ++i) rows.Append(other.rows.At(i));
    }
    rows.rows += other.rows.rows;
  }
  // Empties it, keeping its memory.
  void Clear() {
    offsets.clear();
    rows.spans.clear();
    rows.long_values.clear();
    rows.rows = 0;
  }
  // Gives back its memory.
  void Drop() {
    index.reset();
    std::vector<uint64_t>().swap(offsets);
    SpanVector().swap(rows.spans);
    std::vector<std::string_view>().swap(rows.long_values);
    rows.rows = 0;
  }
};

// A relation's rows split into values a stretch of lines at a time, with
// the relation's own StreamedRows: one per thread.
struct SplitLines {
  PackedRelation values;

  explicit SplitLines(const PackedRelation& relation) {
    values.text = relation.text;
    values.oszlopok.resize(relation.width());
  }
  // Splits `lines` of `relation`; returns their number of rows.
  size_t Split(const PackedRelation& relation, std::string_view lines) {
    values.spans.clear();
    values.long_values.clear();
    return lines.empty() ? 0 : relation.streamed->LoadLines(lines, values);
  }
  std::string_view Value(size_t r, size_t c) const { return values.At(r * values.width() + c); }
};

// Where the left records of a step come from, a batch at a time.
class LeftInput {
 public:
  virtual ~LeftInput() = default;
  // Fills `slices`, one per thread and emptied first, with the next left
  // records in order, slice after slice, about `most` of them a slice;
  // false when there are none left.
  virtual bool Fill(std::vector<std::vector<uint64_t>>& slices, size_t most) = 0;
};

// The rows of relation 0, split from its lines on every thread: the left
// records of step 1.
class FirstRows : public LeftInput {
 public:
  FirstRows(std::string_view text, const PackedRelation& relation, std::vector<int32_t> columns,
            size_t threads)
      : text_(text),
        relation_(relation),
        columns_(std::move(columns)),
        rest_(relation.row_text),
        row_bytes_(relation.rows == 0 ? 1 : std::max<size_t>(1, rest_.size() / relation.rows)) {
    for (size_t t = 0; t < threads; ++t) split_.emplace_back(relation);
  }

  bool Fill(std::vector<std::vector<uint64_t>>& slices, size_t most) override {
    if (rest_.empty()) return false;
    const size_t threads = slices.size();
    const std::string_view lines =
        TakeLines(rest_, std::min(most * row_bytes_, kMaxSliceText) * threads);
    rest_.remove_prefix(lines.size());
    const std::vector<std::string_view> pieces = CutLines(lines, threads);
    const size_t words = kLeftValues + kValueWords * columns_.size();
    RunOnThreads(threads, [&](size_t t) {
      std::vector<uint64_t>& slice = slices[t];
      slice.clear();
      SplitLines& split = split_[t];
      const std::string_view piece = pieces[t];
      const size_t rows = split.Split(relation_, piece);
      slice.resize(rows * words);
      const uint64_t base = OffsetIn(text_, piece);
      size_t pos = 0;
      std::string_view line;
      for (size_t r = 0; r < rows; ++r) {
        uint64_t* record = slice.data() + r * words;
        record[kNumber] = base + pos;
        pos = NextLine(piece, pos, line);
        if (pos == std::string_view::npos) pos = piece.size();
        for (size_t c = 0; c < columns_.size(); ++c) {
          const std::string_view v = split.Value(r, static_cast<size_t>(columns_[c]));
          record[kLeftValues + kValueWords * c] = static_cast<uint64_t>(v.data() - text_.data());
          record[kLeftValues + kValueWords * c + 1] = v.size();
        }
      }
    });
    return true;
  }

 private:
  std::string_view text_;
  const PackedRelation& relation_;
  std::vector<int32_t> columns_;  // relation 0's columns that later steps compare
  std::string_view rest_;         // the lines not yet handed out
  size_t row_bytes_;              // bytes of a row line, on average
  std::vector<SplitLines> split_;
};

// Records of `words` words read from a stream of a temporary file, on the
// calling thread; a level's tuples are turned into left records.
class StreamInput : public LeftInput {
 public:
  // `file` and `stream` must outlive this object.
  StreamInput(const TempFile& file, const SpillStream& stream, size_t words, size_t buffer,
              bool tuples)
      : reader_(file, stream, words, buffer), words_(words), tuples_(tuples) {}

  bool Fill(std::vector<std::vector<uint64_t>>& slices, size_t most) override {
    bool any = false;
    for (std::vector<uint64_t>& slice : slices) slice.clear();
    for (std::vector<uint64_t>& slice : slices) {
      for (size_t i = 0; i < most; ++i) {
        const uint64_t* record = reader_.Next();
        if (record == nullptr) return any;
        any = true;
        if (tuples_) {
          slice.push_back(number_++);
          slice.insert(slice.end(), record + kCarried, record + words_);
        } else {
          slice.insert(slice.end(), record, record + words_);
        }
      }
    }
    return any;
  }

 private:
  SpillReader reader_;
  size_t words_;
  bool tuples_;          // whether the records are tuples of a level
  uint64_t number_ = 0;  // the number of the next tuple
};

// The line offsets of the rows of relation 0, read from its lines.
class FirstOffsets {
 public:
  FirstOffsets(std::string_view text, std::string_view rows)
      : text_(text), pos_(OffsetIn(text, rows)), end_(pos_ + rows.size()) {}
  // The next row's offset and the tuple it stands for (extending nothing);
  // null after the last.
  const uint64_t* Next() {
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

// The latest tuples of a level that flows into the next step in memory,
// as (extends, own row) pairs.
class HeldLevel {
 public:
  virtual ~HeldLevel() = default;
  // Tuple number `number` of the level: one handed on in the latest batch.
  virtual const uint64_t* At(uint64_t number) const = 0;
};

// Reads the tuples of one level after the first forward, to those that
// later tuples extend.
class LevelCursor {
 public:
  // The tuples of a level written to `file`; it must outlive this object.
  LevelCursor(const TempFile& file, const SpillStream& stream, size_t words, size_t buffer)
      : reader_(std::make_unique<SpillReader>(file, stream, words, buffer)) {}
  // The tuples of a level held as they flow; `held` must outlive this object.
  explicit LevelCursor(const HeldLevel* held) : held_(held) {}
  // Tuple number `number` of the level, which is never before the one
  // asked for last.
  const uint64_t* At(uint64_t number) {
    if (held_ != nullptr) return held_->At(number);
    D_ASSERT(next_ == 0 || number + 1 >= next_);
    while (next_ <= number) {
      tuple_ = reader_->Next();
      if (tuple_ == nullptr) throw std::logic_error("a tuple extends one its level does not hold");
      ++next_;
    }
    return tuple_;
  }

 private:
  std::unique_ptr<SpillReader> reader_;
  const HeldLevel* held_ = nullptr;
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
        threads_(std::max<unsigned>(settings.threads, 1)),
        seed_(RunHashSeed()),
        part_seed_(HashValue("parts", RunHashSeed())),
        listener_(listener) {
    // Any budget works here, down to tables of one row; the least a run
    // may ask for is checked where the run starts. Five eighths of it hold
    // the rows of a step's relation and their index; the rest is for the
    // batches, buffers and merges around them.
    budget_ = std::max<uint64_t>(settings.budget, 1);
    held_budget_ = std::max<uint64_t>(budget_ / 8 * 5, 1);
    buffer_ = ClampBuffer(budget_ / 16);
  }

  const SpillReport& report() const { return report_; }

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
    if (n == 1) {
      FirstOffsets rows(text_, first.row_text);
      uint64_t count = 0;
      while (const uint64_t* t = rows.Next()) {
        offsets[0] = t[kOwnRow];
        emit(offsets.data());
        ++count;
      }
      return count;
    }

    const std::vector<std::vector<ColumnRef>> carried = Carried();
    // The levels between the first and the last, kept in one file to the
    // end: the result's rows are put together from them.
    std::optional<TempFile> levels;
    if (n > 2) levels.emplace(temp_dir_);
    std::vector<SpillStream> streams(n);
    std::vector<size_t> words(n, kCarried);
    std::unique_ptr<LeftInput> left;
    {
      std::vector<int32_t> columns;
      for (ColumnRef ref : carried[0]) columns.push_back(ref.column);
      left = std::make_unique<FirstRows>(text_, first, std::move(columns), threads_);
    }
    std::vector<StepShape> shapes(n);
    for (size_t k = 1; k < n; ++k) shapes[k] = Shape(k, carried[k - 1], carried[k]);
    // flows[k]: step k's relation is held whole and its tuples flow into
    // step k + 1 in memory, in one pass with it. Consecutive steps go
    // together while their relations, with a sixteenth of the budget for
    // the batches of each level that flows, fit what may be held.
    std::vector<bool> flows(n, false);
    {
      uint64_t together = 0;
      for (size_t k = 1; k + 1 < n; ++k) {
        const uint64_t own = WholeBytes(k, shapes[k]) + budget_ / 16;
        if (together + own + WholeBytes(k + 1, shapes[k + 1]) <= held_budget_) {
          flows[k] = true;
          together += own;
        } else {
          together = 0;
        }
      }
    }
    const uint64_t held_budget = held_budget_;
    std::vector<FlowInput*> flowing(n, nullptr);
    std::vector<std::unique_ptr<SpillWriter>> level_writers(n);
    std::unique_ptr<RowsDoneCounter> pass_done;
    uint64_t count = 0;
    for (size_t k = 1; k < n; ++k) {
      const StepShape& shape = shapes[k];
      const bool in_pass = k > 1 && flows[k - 1];
      if (!in_pass) left_tuples_ = counts[k - 1].produced;
      if (flows[k] && !in_pass) {
        // The pass is one stage, told as that of its last step, through
        // its relations' rows and the tuples before it.
        size_t last = k;
        uint64_t total = left_tuples_;
        for (; flows[last]; ++last) total += relations_[last]->rows;
        total += relations_[last]->rows;
        Begin(JoinStage::Kind::kJoining, last, 0, total);
        pass_done = std::make_unique<RowsDoneCounter>(listener_);
        pass_from_ = k;
      }
      if (flows[k]) {
        std::vector<Part> parts;
        parts.emplace_back(text_.data(), shape.right_columns.size());
        SpillWriter unheld(*levels, 1, shape.part_words, kMinBuffer);
        Partition(k, shape, parts, unheld);
        if (parts[0].held) {
          held_budget_ -=
              std::min(held_budget_ - 1, parts[0].Bytes(shape.key_count) + budget_ / 16);
          // The pairs of a level are kept for the rows of the result where
          // the pass goes on to the last step; otherwise they are written,
          // as a level of a step on its own is.
          bool to_last = true;
          for (size_t j = k + 1; j + 1 < n && to_last; ++j) to_last = flows[j];
          if (!to_last) {
            level_writers[k] = std::make_unique<SpillWriter>(*levels, 1, kCarried, buffer_ / 4);
          }
          words[k] = kCarried;
          auto flow = std::make_unique<FlowInput>(*this, std::move(left), shape, std::move(parts),
                                                  level_writers[k].get(),
                                                  in_pass ? nullptr : pass_done.get());
          flowing[k] = flow.get();
          left = std::move(flow);
          ++report_.steps_flowed;
          continue;
        }
        // Its rows took more than was thought: the step goes on its own
        // after all, and the pass ends with it (or, where it began with
        // it, is no pass).
        flows[k] = false;
        if (!in_pass) {
          pass_done.reset();
          pass_from_ = 0;
        }
      }
      words[k] = shape.tuple_words;
      if (k + 1 == n) {
        count = LastStep(k, shape, *left, levels ? &*levels : nullptr, streams, words, flowing,
                         offsets, emit);
      } else {
        SpillWriter writer(*levels, 1, words[k], buffer_);
        auto put = [&](const uint64_t* t) { writer.Put(0, t); };
        count = Step(k, shape, *left, put);
        streams[k] = std::move(writer.Finish()[0]);
      }
      // The steps of a pass that flowed into this one are over with it.
      if (in_pass) {
        for (size_t j = pass_from_; j < k; ++j) {
          counts[j].probed = flowing[j]->probed();
          counts[j].produced = flowing[j]->produced();
          if (level_writers[j]) streams[j] = std::move(level_writers[j]->Finish()[0]);
          flowing[j] = nullptr;
        }
        if (pass_done) pass_done->Flush();
        pass_done.reset();
        pass_from_ = 0;
        held_budget_ = held_budget;
      }
      // Every tuple of the level before is joined with relation k here.
      counts[k].probed = counts[k - 1].produced;
      counts[k].produced = count;
      if (k + 1 < n) {
        left = std::make_unique<StreamInput>(*levels, streams[k], words[k], buffer_, true);
      }
    }
    return count;
  }

 private:
  // carried[j]: the columns of relations 0..j that steps after j compare,
  // in the order a tuple of level j carries their values: those carried
  // from before j first.
  std::vector<std::vector<ColumnRef>> Carried() const {
    const size_t n = relations_.size();
    // last_use[j][c]: the last step that compares column c of relation j,
    // or 0.
    std::vector<std::vector<size_t>> last_use(n);
    for (size_t j = 0; j < n; ++j) last_use[j].assign(relations_[j]->width(), 0);
    const auto use = [&](ColumnRef ref, size_t m) {
      last_use[static_cast<size_t>(ref.relation)][static_cast<size_t>(ref.column)] = m;
    };
    for (size_t m = 1; m < n; ++m) {
      const ChainStep& step = plan_.steps[m - 1];
      for (ColumnRef ref : step.left_keys) use(ref, m);
      for (const auto& [x, y] : step.left_filters) {
        use(x, m);
        use(y, m);
      }
    }
    const auto last = [&](ColumnRef ref) {
      return last_use[static_cast<size_t>(ref.relation)][static_cast<size_t>(ref.column)];
    };
    std::vector<std::vector<ColumnRef>> carried(n);
    for (size_t j = 0; j < n; ++j) {
      if (j > 0) {
        for (ColumnRef ref : carried[j - 1]) {
          if (last(ref) > j) carried[j].push_back(ref);
        }
      }
      for (size_t c = 0; c < relations_[j]->width(); ++c) {
        const ColumnRef ref{static_cast<int32_t>(j), static_cast<int32_t>(c)};
        if (last(ref) > j) carried[j].push_back(ref);
      }
    }
    return carried;
  }

  // The shape of step k, whose left tuples carry `in` and whose tuples
  // carry `out`.
  StepShape Shape(size_t k, const std::vector<ColumnRef>& in,
                  const std::vector<ColumnRef>& out) const {
    const ChainStep& step = plan_.steps[k - 1];
    StepShape shape;
    const auto place = [&](ColumnRef ref) {
      const auto at = std::find(in.begin(), in.end(), ref);
      D_ASSERT(at != in.end());
      return static_cast<size_t>(at - in.begin());
    };
    for (ColumnRef ref : step.left_keys) shape.left_keys.push_back(place(ref));
    for (const auto& [x, y] : step.left_filters)
      shape.left_filters.emplace_back(place(x), place(y));
    shape.right_filters = step.right_filters;
    shape.right_columns = step.right_keys;
    shape.key_count = step.right_keys.size();
    for (ColumnRef ref : out) {
      if (static_cast<size_t>(ref.relation) != k) {
        shape.carry_from.push_back(static_cast<int64_t>(place(ref)));
        continue;
      }
      auto at = std::find(shape.right_columns.begin(), shape.right_columns.end(), ref.column);
      if (at == shape.right_columns.end()) {
        shape.right_columns.push_back(ref.column);
        at = shape.right_columns.end() - 1;
      }
      shape.carry_from.push_back(~static_cast<int64_t>(at - shape.right_columns.begin()));
    }
    shape.left_words = kLeftValues + kValueWords * in.size();
    shape.tuple_words = kCarried + kValueWords * out.size();
    shape.part_words = 1 + kValueWords * shape.right_columns.size();
    return shape;
  }

  std::string_view ValueAt(const uint64_t* value) const {
    return {text_.data() + value[0], static_cast<size_t>(value[1])};
  }

  // Which of `parts` parts the key `key` of `count` values goes to.
  size_t PartOf(const std::string_view* key, size_t count, size_t parts) const {
    if (parts == 1) return 0;
    uint64_t hash = part_seed_;
    for (size_t j = 0; j < count; ++j) hash = HashValue(key[j], hash);
    return static_cast<size_t>(((hash >> 32) * parts) >> 32);
  }

  // Builds the index of `part` on its key columns, on up to `threads`
  // threads.
  void Index(Part& part, const StepShape& shape, size_t threads) const {
    if (part.rows.rows == 0) return;
    std::vector<int32_t> keys(shape.key_count);
    for (size_t j = 0; j < keys.size(); ++j) keys[j] = static_cast<int32_t>(j);
    part.index = std::make_unique<RowIndex>(part.rows, std::move(keys), std::vector<ColumnPair>(),
                                            seed_, threads);
  }

  // Splits the rows of relation k that pass the step's filters into
  // `parts`, holding as many of the parts whole as fit the held budget, in
  // order, and writing the others to `spill` (records of
  // shape.part_words); indexes the held parts.
  void Partition(size_t k, const StepShape& shape, std::vector<Part>& parts, SpillWriter& spill) {
    const PackedRelation& relation = *relations_[k];
    const size_t width = shape.right_columns.size();
    // Each thread's rows of a window, part by part, in order.
    std::vector<std::vector<Part>> local(threads_);
    std::vector<SplitLines> split;
    for (size_t t = 0; t < threads_; ++t) {
      split.emplace_back(relation);
      for (size_t p = 0; p < parts.size(); ++p) local[t].emplace_back(text_.data(), width);
    }
    // Parts come out about alike: an eighth more room than their share.
    const size_t expected = relation.rows / parts.size();
    for (Part& part : parts) {
      part.Reserve(parts.size() == 1 ? relation.rows : expected + expected / 8 + 16);
    }
    // The lines split at a time, by all threads together: their values and
    // rows take about four times their bytes.
    const size_t window =
        std::clamp<size_t>(static_cast<size_t>(budget_ / 64), kMinBuffer, kMaxSliceText * threads_);
    // Each thread's records of the parts not held, part by part.
    std::vector<std::vector<std::vector<uint64_t>>> records(
        threads_, std::vector<std::vector<uint64_t>>(parts.size()));
    std::string_view rest = relation.row_text;
    RowsDoneCounter done(listener_);
    std::vector<size_t> split_rows(threads_);
    while (!rest.empty()) {
      const std::string_view lines = TakeLines(rest, window);
      rest.remove_prefix(lines.size());
      const std::vector<std::string_view> pieces = CutLines(lines, threads_);
      RunOnThreads(threads_, [&](size_t t) {
        for (Part& part : local[t]) part.Clear();
        SplitLines& values = split[t];
        const size_t rows = values.Split(relation, pieces[t]);
        split_rows[t] = rows;
        std::vector<std::string_view> key(shape.key_count);
        const std::string_view piece = pieces[t];
        const uint64_t base = OffsetIn(text_, piece);
        size_t pos = 0;
        std::string_view line;
        for (size_t r = 0; r < rows; ++r) {
          const uint64_t at = base + pos;
          pos = NextLine(piece, pos, line);
          if (pos == std::string_view::npos) pos = piece.size();
          bool passes = true;
          for (const auto& [x, y] : shape.right_filters) {
            passes = passes && values.Value(r, static_cast<size_t>(x)) ==
                                   values.Value(r, static_cast<size_t>(y));
          }
          if (!passes) continue;
          for (size_t j = 0; j < key.size(); ++j) {
            key[j] = values.Value(r, static_cast<size_t>(shape.right_columns[j]));
          }
          const size_t p = PartOf(key.data(), key.size(), parts.size());
          if (!parts[p].held) {
            // Written as it is, by the calling thread, in the order of the
            // threads.
            std::vector<uint64_t>& out = records[t][p];
            out.push_back(at);
            for (size_t c = 0; c < width; ++c) {
              const std::string_view v =
                  values.Value(r, static_cast<size_t>(shape.right_columns[c]));
              out.push_back(static_cast<uint64_t>(v.data() - text_.data()));
              out.push_back(v.size());
            }
            continue;
          }
          Part& part = local[t][p];
          part.offsets.push_back(at);
          for (size_t c = 0; c < width; ++c) {
            part.rows.Append(values.Value(r, static_cast<size_t>(shape.right_columns[c])));
          }
          ++part.rows.rows;
        }
      });
      for (size_t p = 0; p < parts.size(); ++p) {
        for (size_t t = 0; t < threads_; ++t) {
          if (parts[p].held) {
            parts[p].Take(local[t][p]);
            continue;
          }
          std::vector<uint64_t>& out = records[t][p];
          spill.PutMany(p, out.data(), out.size() / shape.part_words);
          report_.rows_spilled += out.size() / shape.part_words;
          out.clear();
        }
      }
      for (const size_t rows : split_rows) done.Add(rows);
      Demote(shape, parts, spill);
    }
    done.Flush();
    // One part held is indexed on every thread; several, side by side, a
    // part a thread.
    std::vector<Part*> held;
    for (Part& part : parts) {
      if (!part.held) continue;
      report_.rows_held += part.rows.rows;
      held.push_back(&part);
    }
    if (held.size() == 1) {
      Index(*held[0], shape, threads_);
      return;
    }
    std::atomic<size_t> next{0};
    RunOnThreads(std::min(held.size(), threads_), [&](size_t) {
      for (size_t i; (i = next.fetch_add(1)) < held.size();) Index(*held[i], shape, 1);
    });
  }

  // While the held parts take more than the held budget, writes the last
  // of them to `spill` and lets it go.
  void Demote(const StepShape& shape, std::vector<Part>& parts, SpillWriter& spill) {
    for (;;) {
      uint64_t bytes = 0;
      size_t last = parts.size();
      for (size_t p = 0; p < parts.size(); ++p) {
        if (!parts[p].held) continue;
        bytes += parts[p].Bytes(shape.key_count);
        last = p;
      }
      if (bytes <= held_budget_ || last == parts.size()) return;
      Part& part = parts[last];
      std::vector<uint64_t> record(shape.part_words);
      for (size_t r = 0; r < part.rows.rows; ++r) {
        part.Record(text_.data(), r, record.data());
        spill.Put(last, record.data());
      }
      report_.rows_spilled += part.rows.rows;
      part.Drop();
      part.held = false;
    }
  }

  // What one thread of a probe did with its slice of left records.
  struct SliceProbe {
    size_t next = 0;   // the record to go on from
    size_t match = 0;  // the row of its group to go on from
    bool done = false;
    std::vector<uint64_t, UninitializedAllocator<uint64_t>> tuples;  // tuples of level k, in order
    // Per part not held, its left records, in order.
    std::vector<std::vector<uint64_t>> spilled;
  };

  // Probes slice `t` of `slices`: each left record that passes the step's
  // filters looks up its part's index (`only`'s where given), and its
  // tuples go to `probe.tuples` until they come to `most_words`; the
  // records of parts not held go to `probe.spilled`.
  void ProbeSlice(const StepShape& shape, const std::vector<uint64_t>& slice,
                  const std::vector<Part>& parts, const Part* only, size_t most_words,
                  SliceProbe& probe) const {
    std::vector<std::string_view> key(shape.key_count);
    const size_t records = slice.size() / shape.left_words;
    for (size_t i = probe.next; i < records; ++i) {
      const uint64_t* record = slice.data() + i * shape.left_words;
      const uint64_t* values = record + kLeftValues;
      bool passes = true;
      for (const auto& [x, y] : shape.left_filters) {
        passes = passes && ValueAt(values + kValueWords * x) == ValueAt(values + kValueWords * y);
      }
      if (!passes) continue;
      for (size_t j = 0; j < key.size(); ++j) {
        key[j] = ValueAt(values + kValueWords * shape.left_keys[j]);
      }
      const Part* part = only;
      if (part == nullptr) {
        const size_t p = PartOf(key.data(), key.size(), parts.size());
        part = &parts[p];
        if (!part->held) {
          if (probe.spilled.size() <= p) probe.spilled.resize(parts.size());
          probe.spilled[p].insert(probe.spilled[p].end(), record, record + shape.left_words);
          continue;
        }
      }
      if (part->index == nullptr) continue;
      const RowIndex::Group group = part->index->Find(key.data());
      const size_t width = shape.right_columns.size();
      for (size_t m = probe.match; group.begin + m < group.end; ++m) {
        if (probe.tuples.size() >= most_words) {
          probe.next = i;
          probe.match = m;
          return;
        }
        const uint32_t row = group.begin[m];
        const size_t at = probe.tuples.size();
        probe.tuples.resize(at + shape.tuple_words);
        uint64_t* tuple = probe.tuples.data() + at;
        tuple[kExtends] = record[kNumber];
        tuple[kOwnRow] = part->offsets[row];
        uint64_t* value = tuple + kCarried;
        for (const int64_t from : shape.carry_from) {
          if (from >= 0) {
            const uint64_t* carried = values + kValueWords * static_cast<size_t>(from);
            value[0] = carried[0];
            value[1] = carried[1];
          } else {
            const std::string_view v = part->rows.At(row * width + static_cast<size_t>(~from));
            value[0] = static_cast<uint64_t>(v.data() - text_.data());
            value[1] = v.size();
          }
          value += kValueWords;
        }
      }
      probe.match = 0;
    }
    probe.next = records;
    probe.done = true;
  }

  // Joins every left record of `left` with the parts (with `only`, when
  // given), on `threads` threads within `budget` bytes, counting them in
  // `done_records`: hands each tuple of level k to `out` and
  // each record of a part not held to `spill`, both in order and on the calling thread. Returns the
  // tuples handed to `out`.
  template <typename Out>
  uint64_t Probe(const StepShape& shape, LeftInput& left, const std::vector<Part>& parts,
                 const Part* only, Out& out, SpillWriter* spill, size_t threads, uint64_t budget,
                 RowsDoneCounter& done_records) const {
    // A thread takes a few kilobytes of records at least: fewer would cost
    // more to hand to it than to work through.
    const size_t most_records = std::clamp<size_t>(
        static_cast<size_t>(budget / 32 / threads / (shape.left_words * sizeof(uint64_t))),
        kLeastSliceRecords, kMaxSliceRecords);
    const size_t most_words = std::max<size_t>(
        shape.tuple_words, static_cast<size_t>(budget / 16 / threads / sizeof(uint64_t)));
    std::vector<std::vector<uint64_t>> slices(threads);
    std::vector<SliceProbe> probes(threads);
    uint64_t count = 0;
    while (left.Fill(slices, most_records)) {
      for (const std::vector<uint64_t>& slice : slices) {
        done_records.Add(slice.size() / shape.left_words);
      }
      for (size_t t = 0; t < threads; ++t) {
        probes[t] = SliceProbe();
        probes[t].done = slices[t].empty();
      }
      // Each slice's tuples stop at what a thread may hold, and go on once
      // they are handed over: the slices are handed over in order, each
      // up to the first that is not done, and those after it keep what
      // they made for the next round.
      for (bool done = false; !done;) {
        // A thread for every kThreadRecords records or so: thread t takes
        // slices t, t + busy, ..., in order, up to one it cannot finish.
        size_t records = 0;
        for (const std::vector<uint64_t>& slice : slices) records += slice.size();
        records /= shape.left_words;
        const size_t busy = std::clamp<size_t>(records / kThreadRecords, 1, threads);
        RunOnThreads(busy, [&](size_t t) {
          for (size_t i = t; i < threads; i += busy) {
            if (probes[i].done) continue;
            ProbeSlice(shape, slices[i], parts, only, most_words, probes[i]);
            if (!probes[i].done) break;
          }
        });
        done = true;
        for (size_t t = 0; t < threads && done; ++t) {
          SliceProbe& probe = probes[t];
          for (size_t i = 0; i < probe.tuples.size(); i += shape.tuple_words) {
            out(&probe.tuples[i]);
            ++count;
          }
          // Only a probe of every part spills, and then `spill` is given.
          for (size_t p = 0; spill != nullptr && p < probe.spilled.size(); ++p) {
            spill->PutMany(p, probe.spilled[p].data(), probe.spilled[p].size() / shape.left_words);
            probe.spilled[p].clear();
          }
          probe.tuples.clear();
          done = probe.done;
        }
      }
    }
    return count;
  }

  // The tuples of step k, whose relation is held whole, made from the left
  // records of `upstream` a batch at a time on every thread and handed on
  // as the left records of step k + 1: a level that is not written and
  // read back. Its (extends, own row) pairs go to `level` (when given) for
  // the result's rows, or are kept for the batch last handed on, which is
  // all a later step in the same pass may still ask for (HeldLevel): a
  // batch is asked for only once the one before it is through every
  // step after.
  class FlowInput : public LeftInput, public HeldLevel {
   public:
    FlowInput(const SpillJoin& join, std::unique_ptr<LeftInput> upstream, StepShape shape,
              std::vector<Part> parts, SpillWriter* level, RowsDoneCounter* done)
        : join_(join),
          upstream_(std::move(upstream)),
          shape_(std::move(shape)),
          parts_(std::move(parts)),
          level_(level),
          done_(done),
          in_(join.threads_),
          probes_(join.threads_),
          pairs_(join.threads_) {}

    uint64_t produced() const { return produced_; }
    uint64_t probed() const { return probed_; }

    const uint64_t* At(uint64_t number) const override {
      if (number < held_first_ || number >= produced_) {
        throw std::logic_error("a tuple extends one its level does not hold");
      }
      const uint64_t i = number - held_first_;
      return &held_[i * kCarried];
    }

    bool Fill(std::vector<std::vector<uint64_t>>& slices, size_t most) override {
      const size_t threads = slices.size();
      D_ASSERT(threads == in_.size());
      for (std::vector<uint64_t>& slice : slices) slice.clear();
      held_.clear();
      held_first_ = produced_;
      const size_t most_words = std::max<size_t>(shape_.tuple_words, most * shape_.tuple_words);
      for (;;) {
        if (round_over_) {
          // The steps before stay to the end of the pass: their counts
          // are taken then.
          if (exhausted_ || !upstream_->Fill(in_, most)) {
            exhausted_ = true;
            return false;
          }
          for (size_t t = 0; t < threads; ++t) {
            const uint64_t records = in_[t].size() / shape_.left_words;
            probed_ += records;
            if (done_ != nullptr) done_->Add(records);
            probes_[t] = SliceProbe();
            probes_[t].done = in_[t].empty();
          }
          round_over_ = false;
        }
        size_t records = 0;
        for (const std::vector<uint64_t>& slice : in_) records += slice.size();
        records /= shape_.left_words;
        const size_t busy = std::clamp<size_t>(records / kThreadRecords, 1, threads);
        RunOnThreads(busy, [&](size_t t) {
          for (size_t i = t; i < threads; i += busy) {
            if (probes_[i].done) continue;
            join_.ProbeSlice(shape_, in_[i], parts_, nullptr, most_words, probes_[i]);
            if (!probes_[i].done) break;
          }
        });
        // The slices handed on are those up to the first not done, in
        // order: each one's tuples become left records numbered from
        // where the last left off.
        size_t handed = 0;
        std::vector<uint64_t> first(threads, 0);
        uint64_t tuples = 0;
        while (handed < threads) {
          first[handed] = produced_ + tuples;
          tuples += probes_[handed].tuples.size() / shape_.tuple_words;
          if (!probes_[handed++].done) break;
        }
        round_over_ = handed == threads && probes_[threads - 1].done;
        const size_t left_words = kLeftValues + (shape_.tuple_words - kCarried);
        RunOnThreads(
            std::clamp<size_t>(static_cast<size_t>(tuples / kThreadRecords), 1, handed),
            [&](size_t t) {
              const size_t busy_now =
                  std::clamp<size_t>(static_cast<size_t>(tuples / kThreadRecords), 1, handed);
              for (size_t i = t; i < handed; i += busy_now) {
                const auto& made = probes_[i].tuples;
                const size_t count = made.size() / shape_.tuple_words;
                std::vector<uint64_t>& slice = slices[i];
                slice.resize(count * left_words);
                std::vector<uint64_t>& pairs = pairs_[i];
                pairs.resize(count * kCarried);
                for (size_t r = 0; r < count; ++r) {
                  const uint64_t* tuple = made.data() + r * shape_.tuple_words;
                  uint64_t* record = slice.data() + r * left_words;
                  record[kNumber] = first[i] + r;
                  std::copy(tuple + kCarried, tuple + shape_.tuple_words, record + kLeftValues);
                  pairs[r * kCarried + kExtends] = tuple[kExtends];
                  pairs[r * kCarried + kOwnRow] = tuple[kOwnRow];
                }
              }
            });
        for (size_t i = 0; i < handed; ++i) {
          const size_t count = pairs_[i].size() / kCarried;
          if (level_ != nullptr) {
            level_->PutMany(0, pairs_[i].data(), count);
          } else {
            held_.insert(held_.end(), pairs_[i].begin(), pairs_[i].end());
          }
          pairs_[i].clear();
          probes_[i].tuples.clear();
        }
        produced_ += tuples;
        if (tuples > 0) return true;
      }
    }

   private:
    const SpillJoin& join_;
    std::unique_ptr<LeftInput> upstream_;
    StepShape shape_;
    std::vector<Part> parts_;
    SpillWriter* level_;
    RowsDoneCounter* done_;
    std::vector<std::vector<uint64_t>> in_;  // the upstream's records of the round under way
    std::vector<SliceProbe> probes_;
    std::vector<std::vector<uint64_t>> pairs_;  // each slice's pairs, as they are handed on
    std::vector<uint64_t> held_;                // the pairs of the latest batch
    uint64_t held_first_ = 0;                   // the number of the first of them
    uint64_t produced_ = 0;
    uint64_t probed_ = 0;
    bool round_over_ = true;
    bool exhausted_ = false;  // the upstream has no more records
  };

  // Tells the listener, if any, that a stage of step k begins.
  void Begin(JoinStage::Kind kind, size_t k, size_t parts, uint64_t total) const {
    if (listener_ == nullptr) return;
    const size_t steps = relations_.size() - 1;
    listener_->StageBegins({kind, k, steps, parts, total, k == steps});
  }

  // What relation k takes held whole for step k, with its index.
  uint64_t WholeBytes(size_t k, const StepShape& shape) const {
    const uint64_t row_bytes = sizeof(uint64_t) + sizeof(ValueSpan) * shape.right_columns.size();
    const uint64_t rows = relations_[k]->rows;
    return rows * row_bytes + RowIndex::BytesFor(rows, shape.key_count);
  }

  // Joins the tuples of `left` (level k - 1, left_tuples_ of them) with
  // relation k, handing each tuple of level k to `out` in order. Returns
  // their number.
  template <typename Out>
  uint64_t Step(size_t k, const StepShape& shape, LeftInput& left, Out& out) {
    const PackedRelation& relation = *relations_[k];
    const uint64_t row_bytes = sizeof(uint64_t) + sizeof(ValueSpan) * shape.right_columns.size();
    const uint64_t whole = WholeBytes(k, shape);
    // Parts of about an eighth of what may be held, so that what is held
    // grows with the budget an eighth at a time, and of a thread's share at
    // most, so that the parts not held are joined a part a thread; one for
    // a relation that fits, or whose rows all share the one key of no
    // column.
    size_t part_count = 1;
    if (whole > held_budget_ && shape.key_count > 0) {
      const uint64_t shares = std::max<uint64_t>(8, threads_);
      part_count = static_cast<size_t>(
          std::clamp<uint64_t>((shares * whole + held_budget_ - 1) / held_budget_, 2, kMaxParts));
    }
    std::vector<Part> parts;
    parts.reserve(part_count);
    for (size_t p = 0; p < part_count; ++p) {
      parts.emplace_back(text_.data(), shape.right_columns.size());
    }
    std::optional<TempFile> scratch;
    const auto file = [&]() -> TempFile& {
      if (!scratch) scratch.emplace(temp_dir_);
      return *scratch;
    };
    const size_t part_buffer = ClampBuffer(budget_ / 8 / part_count);
    // A part's buffer takes memory once the part is written to.
    SpillWriter right_spill(file(), part_count, shape.part_words, part_buffer);
    // The last step of a pass was told with the pass, and the tuples of
    // the pass it takes are not counted again.
    if (pass_from_ == 0) {
      if (part_count == 1 && whole <= held_budget_) {
        Begin(JoinStage::Kind::kJoining, k, 0, relation.rows + left_tuples_);
      } else {
        Begin(JoinStage::Kind::kSplitting, k, part_count, relation.rows + left_tuples_);
      }
    }
    Partition(k, shape, parts, right_spill);
    const bool all_held =
        std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.held; });
    RowsDoneCounter done(pass_from_ != 0 ? nullptr : listener_);
    if (all_held) return Probe(shape, left, parts, nullptr, out, nullptr, threads_, budget_, done);

    const std::vector<SpillStream> right_parts = right_spill.Finish();
    std::vector<SpillStream> runs;
    std::vector<SpillStream> left_parts;
    {
      SpillWriter left_spill(file(), part_count, shape.left_words, part_buffer);
      SpillWriter held(file(), 1, shape.tuple_words, buffer_);
      auto put = [&](const uint64_t* t) { held.Put(0, t); };
      Probe(shape, left, parts, nullptr, put, &left_spill, threads_, budget_, done);
      left_parts = left_spill.Finish();
      SpillStream stream = std::move(held.Finish()[0]);
      if (stream.records > 0) runs.push_back(std::move(stream));
    }
    for (Part& part : parts) part.Drop();
    // What the threads freed of the held parts and their probes stays in
    // their arenas, and the parts joined next are made on other threads.
    ReturnFreedMemory();
    done.Flush();

    // The parts not held, each taken by one thread at a time, a block of
    // its rows at a time within the thread's share of what may be held,
    // into a run of tuples of level k in order, in a file of the thread's
    // own.
    std::vector<size_t> todo;
    for (size_t p = 0; p < part_count; ++p) {
      if (!parts[p].held && left_parts[p].records > 0 && right_parts[p].records > 0) {
        todo.push_back(p);
      }
    }
    // A thread's share takes a few megabytes at least: an index is made
    // of pages that large.
    const size_t workers = static_cast<size_t>(std::clamp<uint64_t>(
        std::min<uint64_t>(todo.size(), held_budget_ / kLeastWorkerShare), 1, threads_));
    const uint64_t block_rows = std::clamp<uint64_t>(
        held_budget_ / workers / (row_bytes + RowIndex::BytesFor(1024, shape.key_count) / 1024), 1,
        RowIndex::kMostRows);
    const size_t buffer = ClampBuffer(budget_ / 16 / workers);
    // A part's tuples are read once per block of its rows.
    uint64_t to_join = 0;
    for (const size_t p : todo) {
      const uint64_t blocks = (right_parts[p].records + block_rows - 1) / block_rows;
      to_join += right_parts[p].records + left_parts[p].records * blocks;
    }
    Begin(JoinStage::Kind::kJoiningParts, k, part_count, to_join);
    // The parts held, and those with nothing to join, are done already.
    for (size_t p = part_count - todo.size(); listener_ != nullptr && p > 0; --p) {
      listener_->PartDone();
    }
    std::vector<std::optional<TempFile>> worker_files(workers);
    std::vector<std::vector<SpillStream>> worker_runs(workers);
    std::atomic<size_t> next{0};
    RunOnThreads(workers, [&](size_t w) {
      RowsDoneCounter joined(listener_);
      for (size_t i; (i = next.fetch_add(1)) < todo.size();) {
        const size_t p = todo[i];
        SpillReader right(*scratch, right_parts[p], shape.part_words, buffer);
        for (bool more = true; more;) {
          Part block(text_.data(), shape.right_columns.size());
          while (block.rows.rows < block_rows) {
            const uint64_t* record = right.Next();
            if (record == nullptr) {
              more = false;
              break;
            }
            block.Add(text_.data(), record, shape.right_columns.size());
          }
          joined.Add(block.rows.rows);
          if (block.rows.rows == 0) break;
          Index(block, shape, 1);
          if (!worker_files[w]) worker_files[w].emplace(temp_dir_);
          SpillWriter run(*worker_files[w], 1, shape.tuple_words, buffer);
          StreamInput tuples(*scratch, left_parts[p], shape.left_words, buffer, false);
          auto put = [&](const uint64_t* t) { run.Put(0, t); };
          Probe(shape, tuples, parts, &block, put, nullptr, 1, budget_ / workers, joined);
          SpillStream stream = std::move(run.Finish()[0]);
          if (stream.records > 0) worker_runs[w].push_back(std::move(stream));
        }
        if (listener_ != nullptr) listener_->PartDone();
      }
    });
    // Nor is the workers' memory used again by the merge.
    ReturnFreedMemory();
    std::vector<OrderedRun> all;
    for (SpillStream& run : runs) all.push_back({&*scratch, std::move(run)});
    for (size_t w = 0; w < workers; ++w) {
      for (SpillStream& run : worker_runs[w]) all.push_back({&*worker_files[w], std::move(run)});
    }
    uint64_t total = 0;
    for (const OrderedRun& run : all) total += run.stream.records;
    Begin(JoinStage::Kind::kMerging, k, part_count, total);
    return Merge(all, shape.tuple_words, out);
  }

  // Step k, the last, handing each result row to `emit` with the row of
  // every relation, from the tuples of the levels before it.
  uint64_t LastStep(size_t k, const StepShape& shape, LeftInput& left, const TempFile* levels,
                    const std::vector<SpillStream>& streams, const std::vector<size_t>& words,
                    const std::vector<FlowInput*>& flowing, std::vector<uint64_t>& offsets,
                    const SpilledRowSink& emit) {
    const size_t n = k + 1;
    // Each level is read once more, in order: a sixteenth of the budget for
    // all their buffers, a tuple each at least.
    const size_t buffer = static_cast<size_t>(
        std::clamp<uint64_t>(budget_ / 16 / k, 1, static_cast<uint64_t>(kMaxBuffer)));
    std::vector<LevelCursor> cursors;
    cursors.reserve(k);
    for (size_t j = 1; j < k; ++j) {
      if (flowing[j] != nullptr) {
        cursors.emplace_back(flowing[j]);
      } else {
        cursors.emplace_back(*levels, streams[j], words[j], buffer);
      }
    }
    // held[j]: the number of the tuple of level j whose rows `offsets`
    // holds for relations 0..j.
    std::vector<uint64_t> held(n, UINT64_MAX);
    auto put = [&](const uint64_t* t) {
      offsets[k] = t[kOwnRow];
      uint64_t number = t[kExtends];
      size_t j = k - 1;
      for (; j > 0; --j) {
        // Tuples in order extend tuples in order: where the same one is
        // extended, so is everything before it.
        if (held[j] == number) break;
        const uint64_t* tuple = cursors[j - 1].At(number);
        held[j] = number;
        offsets[j] = tuple[kOwnRow];
        number = tuple[kExtends];
      }
      // A row of relation 0 is numbered by its line's offset.
      if (j == 0) offsets[0] = number;
      emit(offsets.data());
    };
    return Step(k, shape, left, put);
  }

  // Hands the tuples of the ordered runs `runs` to `out` in order, merged
  // on every thread.
  template <typename Out>
  uint64_t Merge(const std::vector<OrderedRun>& runs, size_t words, Out& out) const {
    RowsDoneCounter done(listener_);
    return MergeRuns(
        runs, words, {threads_, budget_, temp_dir_}, [&](const uint64_t* t) { out(t); },
        [&](uint64_t records) { done.Add(records); });
  }

  std::string_view text_;
  const std::vector<const PackedRelation*>& relations_;
  const JoinChainPlan& plan_;
  std::string temp_dir_;
  size_t threads_;
  uint64_t seed_;       // the indexes'
  uint64_t part_seed_;  // the parts', apart from the indexes' so as not to crowd their slots
  uint64_t budget_ = 0;
  uint64_t held_budget_ = 1;  // for the rows of a step's relation and their index
  size_t buffer_ = kMinBuffer;
  SpillReport report_;
  JoinListener* listener_;
  uint64_t left_tuples_ = 0;  // the tuples of the level before the step under way
  size_t pass_from_ = 0;      // the first step of the pass under way, 0 for none
};

}  // namespace

uint64_t RunSpillJoin(std::string_view text, const std::vector<const PackedRelation*>& relations,
                      const JoinChainPlan& plan, const SpillSettings& settings,
                      const SpilledRowSink& emit, StepCounts* counts, JoinListener* listener,
                      SpillReport* report) {
  SpillJoin join(text, relations, plan, settings, listener);
  // Counted whether or not they are asked for.
  StepCounts own;
  const uint64_t rows = join.Run(emit, counts != nullptr ? *counts : own);
  if (report != nullptr) *report = join.report();
  return rows;
}
