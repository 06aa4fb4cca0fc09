// Splitting a block of rows into value spans: one line and one byte at a
// time (LineReader and ForEachValue) against the row scanner, on the same
// text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "relation/line_reader.h"
#include "relation/packed_relation.h"
#include "relation/row_line.h"
#include "run/input/row_scanner.h"

namespace {

constexpr int64_t kRows = 1000000;

// Rows of a fact relation: three numbers and a short quoted text, ended by
// an empty line.
std::string NumberRows() {
  std::mt19937_64 random(42);
  std::string text;
  for (int64_t i = 0; i < kRows; ++i) {
    text.append(std::to_string(i)).append(",");
    text.append(std::to_string(random() % 1000)).append(",");
    text.append(std::to_string(random() % 100000)).append(",'n");
    text.append(std::to_string(i % 97)).append("'\n");
  }
  return text + "\n";
}

// Rows keyed by quoted texts of 20 to 40 bytes with spaces, a number and a
// second shorter text, ended by an empty line.
std::string TextKeyRows() {
  std::mt19937_64 random(43);
  auto words = [&](size_t length) {
    std::string s;
    while (s.size() < length) {
      if (!s.empty()) s += ' ';
      s += static_cast<char>('a' + random() % 26);
      for (size_t n = random() % 7; n > 0; --n) s += static_cast<char>('a' + random() % 26);
    }
    s.resize(length);
    return s;
  };
  std::string text;
  for (int64_t i = 0; i < kRows / 2; ++i) {
    text.append("'").append(words(20 + random() % 21)).append("',");
    text.append(std::to_string(random() % 100000)).append(",'");
    text.append(words(5 + random() % 10)).append("'\n");
  }
  return text + "\n";
}

// Rows of numbers alone, as in a chain of relations keyed by numbers, ended
// by an empty line.
std::string BareNumberRows() {
  std::mt19937_64 random(44);
  std::string text;
  for (int64_t i = 0; i < kRows; ++i) {
    text.append(std::to_string(random() % 200000)).append(",");
    text.append(std::to_string(random() % 200000)).append(",");
    text.append(std::to_string(i)).append("\n");
  }
  return text + "\n";
}

// The text of each kind of row: 0 numbers and a quoted note, 1 text keys,
// 2 numbers alone.
const std::string& Text(int64_t kind) {
  static const std::string numbers = NumberRows();
  static const std::string text_keys = TextKeyRows();
  static const std::string bare_numbers = BareNumberRows();
  return kind == 0 ? numbers : kind == 1 ? text_keys : bare_numbers;
}

constexpr size_t Width(int64_t kind) { return kind == 0 ? 4 : 3; }

// A relation ready to take the values of `text`, its span array reserved
// as the reader reserves it.
PackedRelation RelationFor(const std::string& text, size_t width) {
  PackedRelation relation;
  relation.oszlopok.resize(width);
  relation.text = text.data();
  relation.spans.reserve(static_cast<size_t>(kRows) * width);
  return relation;
}

// The reader's loop: one line at a time, one byte at a time.
void BM_LinesThenValues(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  const size_t width = Width(state.range(0));
  PackedRelation relation = RelationFor(text, width);
  for (auto _ : state) {
    relation.spans.clear();
    LineReader lines(text);
    std::string_view line;
    size_t rows = 0;
    while (lines.Read(line) && !line.empty()) {
      const size_t got =
          ForEachValue(line, [&](std::string_view value) { relation.Append(value); });
      if (got != width) state.SkipWithError("a row of another width");
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(relation.spans.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LinesThenValues)->ArgNames({"rows"})->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The row scanner on the same text, on each instruction set.
void BM_ScanRows(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  const size_t width = Width(state.range(0));
  const auto isa = static_cast<ScanIsa>(state.range(1));
  if (!ScanIsaAvailable(isa)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  PackedRelation relation = RelationFor(text, width);
  const SpanSink sink{relation.text, &relation.spans, &relation.long_values};
  for (auto _ : state) {
    relation.spans.clear();
    const RowScan scan = ScanRows(text, width, SIZE_MAX, &sink, isa);
    if (scan.stop != RowScan::Stop::kEmptyLine) state.SkipWithError("a row of another width");
    benchmark::DoNotOptimize(relation.spans.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanRows)
    ->ArgNames({"rows", "isa"})
    ->ArgsProduct({{0, 1, 2},
                   {static_cast<int64_t>(ScanIsa::kScalar), static_cast<int64_t>(ScanIsa::kSse2),
                    static_cast<int64_t>(ScanIsa::kAvx2)}})
    ->Unit(benchmark::kMillisecond);

// Only counting the values of each row, as for a relation read in order
// later: one line at a time against the row scanner.
void BM_CountLinesThenValues(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  for (auto _ : state) {
    LineReader lines(text);
    std::string_view line;
    size_t values = 0;
    while (lines.Read(line) && !line.empty()) values += CountValues(line);
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountLinesThenValues)
    ->ArgNames({"rows"})
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

void BM_CountScanRows(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  const size_t width = Width(state.range(0));
  for (auto _ : state) {
    const RowScan scan = ScanRows(text, width, SIZE_MAX, nullptr);
    benchmark::DoNotOptimize(scan.rows);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountScanRows)->ArgNames({"rows"})->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
