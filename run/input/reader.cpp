#include "run/input/reader.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/huge_pages.h"
#include "engine/distinct_keys.h"
#include "engine/row_index.h"
#include "relation/line_reader.h"
#include "run/input/block_scan.h"
#include "run/input/first_line.h"
#include "run/input/header_line.h"
#include "run/input/input_error.h"
#include "run/input/line_count.h"
#include "run/input/row_warnings.h"
#include "run/input/streamed_row_lines.h"

namespace {

// Bytes of a block split on one thread while the others split the pieces
// after it: small enough that a block of a few megabytes is shared out,
// large enough that starting a thread for it costs little.
constexpr size_t kPieceBytes = size_t{512} << 10;

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Whether the first rows of `rows_text` (its first 1,024 lines, or fewer
// before an empty one) are short enough for row records: a relation whose
// rows are longer would be split twice, into records and then spans.
bool FirstRowsFitRecords(std::string_view rows_text) {
  constexpr size_t kLooked = 1024;
  size_t at = 0;
  for (size_t line = 0; line < kLooked && at < rows_text.size(); ++line) {
    const size_t end = rows_text.find('\n', at);
    if (end == at) return true;                      // an empty line ends the block
    if (end == std::string_view::npos) return true;  // a last line without a break is no row
    if (end - at > PackedRelation::kRecordReach + 1) return false;  // with a '\r' ending it
    at = end + 1;
  }
  return true;
}

// `text` without one line break and one carriage return before it at its end.
std::string_view WithoutBreak(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Fails the run at line 2 when the first header is found wrong and line 2,
// which is always ignored, holds what looks like it.
void FailOnSecondLine(const std::string& file_name, std::string_view second_line) {
  if (!LooksLikeHeader(second_line)) return;
  throw InputError(file_name, 2, 0,
                   "this line looks like the first relation header, but line 2 is always "
                   "ignored: an empty line must come before it",
                   CaretLines(2, second_line, 0));
}

// Notes the first line of `rest`, the text after the last block read
// (starting at line `first_line`), that is not blank, if any: the first
// line names `count` relations, so it is never read.
void NoteTextNotRead(std::string_view rest, size_t first_line, int32_t count,
                     InputWarnings& warnings) {
  size_t number = first_line;
  for (size_t at = 0; at < rest.size(); ++number) {
    std::string_view line;
    const size_t next = NextLine(rest, at, line);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      warnings.Add(WarningKind::kBlocksUnread, number, 0,
                   "the first line names " + Plural(static_cast<size_t>(count), "relation") +
                       ", so this line and the rest of the file are not read",
                   line);
      return;
    }
    if (next == std::string_view::npos) return;
    at = next;
  }
}

// Reserves room for `count` elements in `array`, with huge pages, and maps
// its pages in at once: every row will be written.
template <typename Array>
void ReserveFilled(Array& array, size_t count, size_t threads) {
  ReserveHuge(array, count);
  PopulatePages(array.data(), count * sizeof(array[0]), threads);
}

// Adds `b` to `a`, UINT64_MAX past it.
uint64_t Saturated(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Bytes the values of `relation` take as it holds them.
uint64_t ValueBytes(const PackedRelation& relation) {
  return relation.records.capacity() + relation.spans.capacity() * sizeof(ValueSpan) +
         relation.long_values.capacity() * sizeof(std::string_view);
}

// What the relations held take at once: their values and indexes, and
// beside them either the builds of the indexes (two at once at most: one
// ahead, one on the reader's thread) or, once they are built, what the
// join holds of its own. Each index is counted first at the most its keys
// could take; once the relations come close to the budget, at what a pass
// over their keys finds.
class HeldTally {
 public:
  // The relations held go to `relations` once counted in, each at the
  // place it is counted in at.
  HeldTally(const ReadSettings& how, const std::vector<PackedRelation>& relations)
      : how_(how), relations_(relations) {}

  uint64_t total() const { return TotalWith(nullptr); }

  // Whether a relation that takes `values` and an index of `index` more
  // fits the budget, the indexes held counted by their keys where it is
  // close.
  bool Room(uint64_t values, const RowIndex::Footprint& index) {
    const Held more{0, {}, values, index, true};
    if (TotalWith(&more) <= how_.hold_budget) return true;
    for (Held& other : held_) Count(relations_[other.k], other);
    return TotalWith(&more) <= how_.hold_budget;
  }

  // Counts in `relation`, just read, which goes next into the relations,
  // with its index on `keys` (none for the first relation, with `indexed`
  // false), where it fits the budget; false, and nothing counted, where
  // it does not.
  bool Hold(const PackedRelation& relation, const std::vector<int32_t>& keys, bool indexed) {
    Held held{relations_.size(), keys, ValueBytes(relation), {}, !indexed};
    if (indexed) held.index = MostFor(relation, keys);
    if (TotalWith(&held) > how_.hold_budget) {
      // Close to the budget: every index counted by its keys, once.
      for (Held& other : held_) Count(relations_[other.k], other);
      Count(relation, held);
      if (TotalWith(&held) > how_.hold_budget) return false;
    }
    held_.push_back(held);
    return true;
  }

 private:
  struct Held {
    size_t k;  // its place in the relations
    std::vector<int32_t> keys;
    uint64_t values;
    RowIndex::Footprint index;
    bool counted;  // by its keys
  };

  RowIndex::Footprint MostFor(const PackedRelation& relation,
                              const std::vector<int32_t>& keys) const {
    const size_t rows = relation.rows;
    return RowIndex::FootprintFor(rows, keys.size(), RowIndex::CompactSlotsFor(relation, keys),
                                  rows, rows, how_.index_threads);
  }
  void Count(const PackedRelation& relation, Held& held) const {
    if (held.counted) return;
    const KeyCounts counts = CountKeys(relation, held.keys);
    const size_t rows = relation.rows;
    held.index = RowIndex::FootprintFor(rows, held.keys.size(),
                                        RowIndex::CompactSlotsFor(relation, held.keys),
                                        rows - counts.distinct, counts.largest, how_.index_threads);
    held.counted = true;
  }
  uint64_t TotalWith(const Held* more) const {
    uint64_t kept = 0;
    uint64_t builds[2] = {0, 0};  // the largest two, largest first
    const auto add = [&](const Held& held) {
      kept = Saturated(kept, Saturated(held.values, held.index.kept));
      const uint64_t building = held.index.building;
      if (building > builds[0]) {
        builds[1] = builds[0];
        builds[0] = building;
      } else if (building > builds[1]) {
        builds[1] = building;
      }
    };
    for (const Held& held : held_) add(held);
    if (more != nullptr) add(*more);
    return Saturated(kept, std::max(Saturated(builds[0], builds[1]), how_.join_bytes));
  }

  const ReadSettings& how_;
  const std::vector<PackedRelation>& relations_;
  std::vector<Held> held_;
};

}  // namespace

uint64_t HeldBytes(size_t rows, size_t width) {
  // No index numbers more rows: such a relation is joined by parts.
  if (rows > RowIndex::kMostRows) return UINT64_MAX;
  return uint64_t{rows} * width * sizeof(ValueSpan) + RowIndex::BytesFor(rows, 1);
}

void StreamAll(RelationFile& file) {
  for (PackedRelation& relation : file.relations) {
    if (relation.streamed != nullptr) continue;
    SpanVector().swap(relation.spans);
    RecordVector().swap(relation.records);
    relation.record_bytes = 0;
    std::vector<std::string_view>().swap(relation.long_values);
    relation.streamed = std::make_unique<StreamedRowLines>(relation.row_text);
  }
}

RelationFile ReadRelationFile(std::string_view text, const std::string& file_name,
                              const ReadSettings& how, HeldRelations* held_hook) {
  const size_t threads = how.threads;
  RelationFile file;
  uint64_t& held = file.held_bytes;
  // The relations held, and then those streamed past the budget, counted
  // at what holding them would have taken at most.
  HeldTally tally(how, file.relations);
  uint64_t streamed_bytes = 0;
  const auto add_held = [&](uint64_t bytes) {
    streamed_bytes = Saturated(streamed_bytes, bytes);
    held = Saturated(tally.total(), streamed_bytes);
  };
  bool past_budget = false;  // from here on nothing is held
  // A failure lets go of the relations told of before they go away.
  struct LetGoOnFailure {
    HeldRelations* hook;
    int failures = std::uncaught_exceptions();
    ~LetGoOnFailure() {
      if (hook != nullptr && std::uncaught_exceptions() > failures) hook->LetGo();
    }
  } let_go_on_failure{held_hook};
  LineReader lines(text);
  std::string_view line;
  // `at_fault`, when given, is the line at fault, shown with the message.
  auto fail = [&](size_t column, const std::string& message,
                  std::string_view at_fault = std::string_view()) -> void {
    throw InputError(file_name, lines.line_number(), column, message,
                     at_fault.data() == nullptr
                         ? std::string()
                         : CaretLines(lines.line_number(), at_fault, column));
  };
  InputWarnings* const warnings = how.warnings;

  auto ends_early = [&](int32_t blocks) -> void {
    fail(0, "the file ends after " + Plural(static_cast<size_t>(blocks), "relation block") +
                ", but its first line names " +
                Plural(static_cast<size_t>(file.count), "relation"));
  };

  if (text.empty()) {
    throw InputError(file_name, 0, 0,
                     "the file is empty; a relation file starts with a line naming the "
                     "relations to join, as in JOIN(A,B)");
  }
  lines.Read(line);
  try {
    file.count = CountRelations(line);
  } catch (const LineError& e) {
    fail(e.column, e.message, line);
  }
  lines.Read(line);  // line 2 is ignored
  const std::string_view second_line = line;
  CaseTwins twins;
  ChainPlanner planner;
  std::vector<std::string_view> names;

  file.relations.reserve(std::min<size_t>(static_cast<size_t>(file.count), 4096));
  for (int32_t i = 0; i < file.count; ++i) {
    // Skip extra empty lines; a read at the end of the file that delivers
    // nothing is no header line.
    bool more = false;
    do {
      if (lines.at_end()) {
        ends_early(i);
      }
      more = lines.Read(line);
    } while (line.empty() && more);
    if (line.empty()) {
      ends_early(i);
    }

    PackedRelation relation;
    try {
      std::vector<HeaderNote> notes;
      Header header = ParseHeaderLine(line, warnings != nullptr ? &notes : nullptr);
      if (warnings != nullptr) {
        for (HeaderNote& note : notes) {
          warnings->Add(note.kind, lines.line_number(), note.column, std::move(note.message), line);
        }
        twins.Add(header, lines.line_number(), line, *warnings);
      }
      relation.nev = std::move(header.name);
      relation.oszlopok = std::move(header.columns);
    } catch (const LineError& e) {
      if (i == 0) FailOnSecondLine(file_name, second_line);
      fail(e.column, e.message, line);
    }
    const size_t header_line = lines.line_number();
    names.clear();
    for (const ColumnDecl& column : relation.oszlopok) names.push_back(column.nev);
    planner.Add(names);
    // The key columns the relation is indexed on, after the first.
    static const std::vector<int32_t> kNoKeys;
    const std::vector<int32_t>& keys = i == 0 ? kNoKeys : planner.steps()[i - 1].right_keys;

    const size_t width = relation.width();
    relation.text = text.data();
    // A relation streamed past the budget is counted in held_bytes once
    // its rows are.
    const bool counted_later = past_budget && i > 0;
    bool streamed = (how.stream_first && i == 0) || past_budget;
    if (more) {
      // A block ends at an empty line; a last line without a line break
      // after it is not a row.
      const std::string_view rows_text = lines.rest();
      // The text left is split on several threads only where the block
      // reaches past its first two pieces: a shorter one is split here, or
      // each of many small blocks would start threads of its own.
      bool short_block = threads <= 1 || rows_text.size() < 2 * kPieceBytes;
      if (!short_block) LinesBeforeEmptyLine(rows_text.substr(0, 2 * kPieceBytes), &short_block);
      size_t split_threads = short_block ? 1 : threads;
      if (split_threads > 1 && held_hook != nullptr && held_hook->Busy()) --split_threads;
      // The lines of a block split on threads are counted on them, piece
      // by piece; the same pieces are then split, each thread mapping in
      // the memory its rows go to.
      std::vector<LinePiece> pieces;
      const std::vector<LinePiece>* counted = nullptr;
      // Reserves room for `count` elements of `array`, mapped in at once
      // where one thread splits the rows, else by the threads that split
      // them.
      const auto reserve = [&](auto& array, size_t count) {
        if (counted != nullptr) {
          ReserveHuge(array, count);
        } else {
          ReserveFilled(array, count, split_threads);
        }
      };
      if (!streamed) {
        // How many lines are left before an empty line: an upper bound on
        // the rows of the block. Counting them first lets the span array be
        // reserved once, with huge pages, instead of grown through fresh
        // memory again and again.
        size_t row_lines = 0;
        if (split_threads > 1) {
          pieces = CountLinesInPieces(rows_text, kPieceBytes, split_threads);
          counted = &pieces;
          for (const LinePiece& piece : pieces) row_lines += piece.lines;
        } else {
          row_lines = LinesBeforeEmptyLine(rows_text);
        }
        // The least the relation can take: its values, and an index of
        // distinct keys in compact slots. Past the budget it is not read
        // into memory at all; within it, it is read and counted again at
        // what its keys say (below).
        const bool records = width >= 1 && width <= PackedRelation::kMostRecordWidth &&
                             FirstRowsFitRecords(rows_text);
        const uint64_t least_values =
            uint64_t{row_lines} *
            (records ? PackedRelation::RecordBytes(width) : width * sizeof(ValueSpan));
        const RowIndex::Footprint least_index =
            i == 0 ? RowIndex::Footprint{}
                   : RowIndex::FootprintFor(row_lines, keys.size(), true, 0, 1, how.index_threads);
        if (!tally.Room(least_values, least_index)) {
          // From here on nothing is held; what was held stays, for the
          // caller to choose what to do with.
          add_held(HeldBytes(row_lines, width));
          past_budget = true;
          streamed = true;
        } else if (records) {
          // A narrow relation keeps its rows in records, unless one does
          // not fit (below).
          relation.record_bytes = PackedRelation::RecordBytes(width);
          relation.record_text = rows_text.data();
          reserve(relation.records, row_lines * relation.record_bytes);
          relation.records.resize(row_lines * relation.record_bytes);  // written by the scan
        } else {
          reserve(relation.spans, row_lines * width);
        }
      }
      RowScan scan = ScanBlock(rows_text, width, streamed ? nullptr : &relation, split_threads,
                               kPieceBytes, counted);
      if (scan.unfit) {
        // A row too long for a record: the relation keeps spans instead.
        RecordVector().swap(relation.records);
        relation.record_bytes = 0;
        reserve(relation.spans, scan.rows * width);
        scan = ScanBlock(rows_text, width, &relation, split_threads, kPieceBytes, counted);
      }
      relation.rows = scan.rows;
      // What holding a relation streamed past the budget would have taken.
      if (counted_later) add_held(HeldBytes(scan.rows, width));
      if (!streamed && scan.stop != RowScan::Stop::kWrongWidth &&
          !tally.Hold(relation, keys, i > 0)) {
        // Its keys repeat too much for its index to fit: it is streamed,
        // as every relation after it.
        add_held(HeldBytes(scan.rows, width));
        SpanVector().swap(relation.spans);
        RecordVector().swap(relation.records);
        relation.record_bytes = 0;
        std::vector<std::string_view>().swap(relation.long_values);
        past_budget = true;
        streamed = true;
      }
      relation.row_text = rows_text.substr(0, scan.rows_end);
      lines.Skip(scan.next, scan.lines(), scan.stop == RowScan::Stop::kEndOfText);
      if (warnings != nullptr && scan.suspect > 0) {
        CheckRowLines(rows_text.substr(0, scan.rows_end), header_line + 1, relation.nev, *warnings);
      }
      if (scan.stop == RowScan::Stop::kWrongWidth) {
        const std::string_view row =
            WithoutBreak(rows_text.substr(scan.rows_end, scan.next - scan.rows_end));
        const LineError e = WrongWidth(row, scan.values, width, relation.nev);
        fail(e.column, e.message, row);
      }
      if (warnings != nullptr && scan.stop == RowScan::Stop::kEndOfText) {
        const std::string_view last = WithoutBreak(rows_text.substr(scan.rows_end));
        if (!last.empty()) {
          warnings->Add(WarningKind::kLastLineUnread, lines.line_number(), 0,
                        "the last line has no line break after it, so it is not read as a row "
                        "of " +
                            relation.nev,
                        last);
        }
      }
      if (streamed) {
        relation.streamed = std::make_unique<StreamedRowLines>(rows_text.substr(0, scan.rows_end));
      }
    } else if (streamed) {
      relation.streamed = std::make_unique<StreamedRowLines>(std::string_view());
    }
    held = Saturated(tally.total(), streamed_bytes);
    const bool tell = held_hook != nullptr && i > 0 && relation.streamed == nullptr &&
                      file.relations.capacity() >= static_cast<size_t>(file.count);
    file.relations.push_back(std::move(relation));
    // Told only where no relation will move again.
    if (tell)
      held_hook->Held(file.relations.back(), static_cast<size_t>(i),
                      static_cast<size_t>(file.count), planner.steps()[static_cast<size_t>(i) - 1]);
  }
  if (warnings != nullptr && !lines.at_end()) {
    NoteTextNotRead(lines.rest(), lines.line_number() + 1, file.count, *warnings);
  }
  file.plan = planner.Finish();
  return file;
}

std::vector<ExtTabla> ToRelationList(const RelationFile& file) {
  std::vector<ExtTabla> list;
  list.reserve(file.relations.size());
  for (const PackedRelation& relation : file.relations) {
    relation.LoadWindow(0, relation.rows);
    ExtTabla named;
    for (const ColumnDecl& declaration : relation.oszlopok) {
      Belso column;
      column.SetNev(declaration.nev);
      column.SetId(declaration.id);
      column.meret = declaration.meret;
      named.tabla.Betesz(std::move(column));
    }
    for (size_t r = 0; r < relation.rows; ++r) {
      std::vector<std::string> row;
      for (size_t c = 0; c < relation.width(); ++c) row.emplace_back(relation.Value(r, c));
      named.tabla.SortBetesz(std::move(row));
    }
    named.nev = relation.nev;
    list.push_back(std::move(named));
  }
  return list;
}
