#include "run/input/row_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "relation/line_reader.h"
#include "relation/row_line.h"
#include "run/input/row_warnings.h"

namespace {

// Every instruction set this build and CPU can run, each forced in turn.
std::vector<ScanIsa> Isas() {
  std::vector<ScanIsa> isas;
  for (ScanIsa isa : {ScanIsa::kScalar, ScanIsa::kSse2, ScanIsa::kAvx2}) {
    if (ScanIsaAvailable(isa)) isas.push_back(isa);
  }
  return isas;
}

const char* Name(ScanIsa isa) {
  switch (isa) {
    case ScanIsa::kScalar:
      return "scalar";
    case ScanIsa::kSse2:
      return "sse2";
    case ScanIsa::kAvx2:
      return "avx2";
    case ScanIsa::kBest:
      break;
  }
  return "best";
}

// A copy of `text` in memory of exactly its size, so that the sanitizers
// catch a read past its end.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text)
      : bytes_(new char[text.empty() ? 1 : text.size()]), size_(text.size()) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

std::vector<std::string_view> ReferenceValues(std::string_view line) {
  std::vector<std::string_view> values;
  ForEachValue(line, [&](std::string_view value) { values.push_back(value); });
  return values;
}

// Checks SplitValues and CountRowValues against the byte-at-a-time rule on
// `line`, on every instruction set; the views must point at the same bytes.
void ExpectSplitsLikeReference(std::string_view text) {
  const ExactCopy copy(text);
  const std::string_view line = copy.view();
  const std::vector<std::string_view> expected = ReferenceValues(line);
  for (ScanIsa isa : Isas()) {
    std::vector<std::string_view> values;
    EXPECT_EQ(SplitValues(line, values, isa), expected.size()) << Name(isa) << " " << text;
    ASSERT_EQ(values.size(), expected.size()) << Name(isa) << " " << text;
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].data(), expected[i].data()) << Name(isa) << " " << text << " #" << i;
      EXPECT_EQ(values[i].size(), expected[i].size()) << Name(isa) << " " << text << " #" << i;
    }
    EXPECT_EQ(CountRowValues(line, isa), CountValues(line)) << Name(isa) << " " << text;
  }
}

TEST(RowScanner, SplitsLikeTheByteRuleOnTrickyLines) {
  const std::string long_bare(5000, 'x');
  const std::string cases[] = {
      "",
      ",",
      ",,",
      "a",
      "a,",
      "a,,",
      ",a",
      "a,,b",
      "1,2,3",
      "'",
      "''",
      "'''",
      "''''",
      "'a'",
      "'a',",
      "'a',b",
      "'a'b,c",  // the byte after a closing quote is skipped, whatever it is
      "'a''b'",
      "'a',,'b'",
      "a'b,c",  // a quote inside a bare value ends it
      "a',b",
      "a,'",
      "a,'b",
      "'a,b'",  // a comma inside quotes still ends the value
      "' x y ',' '",
      "a\r",  // a carriage return inside a line is an ordinary byte
      "\r",
      "a\r,b",
      "'a'\r",
      std::string("a\0b,\0", 5),
      std::string("'\0',\0\0", 6),
      "\x80\xff,'\xc3\xa9',\x7f",
      long_bare,
      long_bare + ",",
      long_bare + ",'" + long_bare + "'," + long_bare,
      "'" + long_bare,
  };
  for (const std::string& line : cases) ExpectSplitsLikeReference(line);
}

// Lines of every length up to a few vectors, with their delimiters just
// before, on and after the 16-, 32- and 64-byte boundaries.
TEST(RowScanner, SplitsLikeTheByteRuleAcrossVectorBoundaries) {
  for (size_t length = 0; length <= 200; ++length) {
    std::vector<std::string> lines;
    lines.push_back(std::string(length, 'v'));
    for (size_t at : {length - 1, length - 2, size_t{15}, size_t{16}, size_t{31}, size_t{32},
                      size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{128}}) {
      if (at >= length) continue;
      for (char delimiter : {',', '\''}) {
        std::string line(length, 'v');
        line[at] = delimiter;
        lines.push_back(line);
      }
    }
    std::string every_seventh(length, 'v');
    for (size_t i = 6; i < length; i += 7) every_seventh[i] = i % 2 == 0 ? ',' : '\'';
    lines.push_back(every_seventh);
    std::string all_commas(length, ',');
    lines.push_back(all_commas);
    for (const std::string& line : lines) ExpectSplitsLikeReference(line);
  }
}

// The reader's loop over the rows of one block, one line at a time.
RowScan ReferenceScan(std::string_view text, size_t width, size_t max_rows, const SpanSink* sink) {
  RowScan scan;
  if (max_rows == 0) {
    scan.stop = RowScan::Stop::kMaxRows;
    return scan;
  }
  LineReader lines(text);
  std::string_view line;
  while (true) {
    const bool more = lines.Read(line);
    scan.next = text.size() - lines.rest().size();
    if (!more) {
      scan.stop = RowScan::Stop::kEndOfText;
      return scan;
    }
    if (line.empty()) {
      scan.stop = RowScan::Stop::kEmptyLine;
      return scan;
    }
    const std::vector<std::string_view> values = ReferenceValues(line);
    if (values.size() != width) {
      scan.stop = RowScan::Stop::kWrongWidth;
      scan.values = values.size();
      return scan;
    }
    for (std::string_view value : values) {
      if (sink == nullptr) continue;
      if (value.size() < PackedRelation::kLongValue) {
        sink->spans->push_back(
            ValueSpan::Make(static_cast<uint64_t>(value.data() - sink->base), value.size()));
      } else {
        sink->spans->push_back(
            ValueSpan::Make(sink->long_values->size(), PackedRelation::kLongValue));
        sink->long_values->push_back(value);
      }
    }
    ++scan.rows;
    scan.rows_end = scan.next;
    if (scan.rows == max_rows) {
      scan.stop = RowScan::Stop::kMaxRows;
      return scan;
    }
  }
}

std::string Describe(const RowScan& scan) {
  return "stop " + std::to_string(static_cast<int>(scan.stop)) + " rows " +
         std::to_string(scan.rows) + " rows_end " + std::to_string(scan.rows_end) + " next " +
         std::to_string(scan.next) + " values " + std::to_string(scan.values) + " lines " +
         std::to_string(scan.lines());
}

// Checks ScanRows into row records against the spans of the reader's loop:
// the same rows, the same values where every row fits a record, and a scan
// marked unfit exactly where one does not.
void ExpectRecordsLikeSpans(std::string_view text, size_t width, size_t max_rows,
                            const RowScan& expected, const SpanVector& spans, ScanIsa isa,
                            const std::string& context) {
  const size_t bytes = PackedRelation::RecordBytes(width);
  bool fits = true;
  for (size_t r = 0; r < expected.rows; ++r) {
    const ValueSpan* row = spans.data() + r * width;
    for (size_t c = 0; c < width; ++c) {
      fits = fits && row[c].length() <= PackedRelation::kRecordReach &&
             row[c].offset() - row[0].offset() <= PackedRelation::kRecordReach;
    }
  }
  std::vector<uint8_t> records(expected.rows * bytes + 1, 0xA5);  // the last byte stays
  const RecordSink sink{text.data(), records.data(), expected.rows};
  const RowScan got = ScanRows(text, width, max_rows, sink, isa);
  EXPECT_EQ(Describe(got), Describe(expected)) << Name(isa) << " records, " << context;
  ASSERT_EQ(got.unfit, !fits) << Name(isa) << " records, " << context;
  EXPECT_EQ(records.back(), 0xA5) << Name(isa) << " records, " << context;
  if (!fits) return;
  PackedRelation relation;
  relation.record_text = text.data();
  relation.record_bytes = bytes;
  relation.records.assign(records.begin(), records.end() - 1);
  for (size_t r = 0; r < expected.rows; ++r) {
    for (size_t c = 0; c < width; ++c) {
      const ValueSpan span = spans[r * width + c];
      ASSERT_EQ(relation.Value(r, c), text.substr(span.offset(), span.length()))
          << Name(isa) << " row " << r << " value " << c << ", " << context;
    }
  }
}

// Checks ScanRows, storing and only counting, against the reader's loop on
// every instruction set.
void ExpectScansLikeReference(std::string_view text_in, size_t width, size_t max_rows) {
  const ExactCopy copy(text_in);
  const std::string_view text = copy.view();
  SpanVector expected_spans;
  std::vector<std::string_view> expected_long;
  const SpanSink expected_sink{text.data(), &expected_spans, &expected_long};
  const RowScan expected = ReferenceScan(text, width, max_rows, &expected_sink);
  const std::string context = "width " + std::to_string(width) + " max " +
                              std::to_string(max_rows) + " text " +
                              std::string(text.substr(0, 300));
  for (ScanIsa isa : Isas()) {
    SpanVector spans = {ValueSpan::Make(7, 7)};  // kept: the scan appends
    std::vector<std::string_view> long_values;
    const SpanSink sink{text.data(), &spans, &long_values};
    const RowScan got = ScanRows(text, width, max_rows, &sink, isa);
    EXPECT_EQ(Describe(got), Describe(expected)) << Name(isa) << " " << context;
    ASSERT_EQ(spans.size(), expected_spans.size() + 1) << Name(isa) << " " << context;
    EXPECT_EQ(spans[0].bits, ValueSpan::Make(7, 7).bits);
    for (size_t i = 0; i < expected_spans.size(); ++i) {
      EXPECT_EQ(spans[i + 1].bits, expected_spans[i].bits) << Name(isa) << " #" << i << context;
    }
    EXPECT_EQ(long_values, expected_long) << Name(isa) << " " << context;
    EXPECT_EQ(Describe(ScanRows(text, width, max_rows, nullptr, isa)), Describe(expected))
        << Name(isa) << " counting only, " << context;
    if (width >= 1 && width <= PackedRelation::kMostRecordWidth) {
      ExpectRecordsLikeSpans(text, width, max_rows, expected, expected_spans, isa, context);
    }
  }
}

TEST(RowScanner, ScansABlockOfRowsLikeTheReader) {
  const std::string long_row = std::string(5000, 'k') + ",'" + std::string(3000, 'q') + "'\n";
  const struct {
    std::string text;
    size_t width;
    size_t max_rows;
  } cases[] = {
      {"", 2, SIZE_MAX},
      {"1,2\n3,4\n\nX(a int)\n", 2, SIZE_MAX},  // an empty line ends the block
      {"1,2\r\n3,4\r\n\r\nX\n", 2, SIZE_MAX},   // so does one holding a carriage return
      {"1,2\n3,4\n", 2, SIZE_MAX},              // the text ends after a line break
      {"1,2\n3,4", 2, SIZE_MAX},                // a last line without a break is no row
      {"1,2\n3", 2, SIZE_MAX},
      {"1,2\n\r", 2, SIZE_MAX},
      {"1,2\n3\n5,6\n", 2, SIZE_MAX},      // a row too narrow
      {"1,2\n3,4,5\n5,6\n", 2, SIZE_MAX},  // a row too wide
      {"1,2,\n3,4,\n\n", 2, SIZE_MAX},     // trailing commas add no value
      {"1,2\r\n3,4\r\n", 2, SIZE_MAX},     // one carriage return ends a line
      {"1,2\r\r\n", 2, SIZE_MAX},          // a second one is part of the last value
      {"'a'\r\n'b'\n", 1, SIZE_MAX},
      {"'a',\n", 1, SIZE_MAX},
      {"\n1,2\n", 2, SIZE_MAX},
      {"1,2\n3,4\n5,6\n", 2, 2},  // stops after as many rows as asked for
      {"1,2\n3,4\n", 2, 0},
      {"1,2\n" + long_row + "3,4\n\n", 2, SIZE_MAX},  // a row longer than a chunk
      {long_row + long_row + "\n", 2, SIZE_MAX},
      {long_row.substr(0, 7000), 2, SIZE_MAX},
      // The furthest a row record reaches: a value of 255 bytes, or one
      // starting 255 bytes after the row's first, fits; one byte more
      // does not.
      {"1," + std::string(255, 'r') + "\n2,x\n\n", 2, SIZE_MAX},
      {"1," + std::string(256, 'r') + "\n2,x\n\n", 2, SIZE_MAX},
      {"'" + std::string(253, 'r') + "',x\n", 2, SIZE_MAX},
      {"'" + std::string(254, 'r') + "',x\n", 2, SIZE_MAX},
      {std::string(254, 'r') + ",x\n", 2, SIZE_MAX},
      {std::string(255, 'r') + ",x\n", 2, SIZE_MAX},
  };
  for (const auto& c : cases) ExpectScansLikeReference(c.text, c.width, c.max_rows);
}

// Blocks of many short rows put the chunk boundaries at every place in a
// line: in a value, on a comma, between a carriage return and its break.
TEST(RowScanner, ScansRowsAcrossChunkBoundaries) {
  for (size_t pad = 0; pad < 24; ++pad) {
    std::string text;
    for (int r = 0; text.size() < 9000; ++r) {
      text += std::string(pad + static_cast<size_t>(r % 5), 'a') + ",'b" + std::to_string(r) +
              "'," + std::to_string(r * 7) + (r % 3 == 0 ? "\r\n" : "\n");
    }
    ExpectScansLikeReference(text + "\n", 3, SIZE_MAX);
    ExpectScansLikeReference(text, 3, SIZE_MAX);
  }
}

TEST(RowScanner, RowRecordsStayInTheirRoom) {
  const std::string text = "1,2\n3,4\n";
  const size_t bytes = PackedRelation::RecordBytes(2);
  std::vector<uint8_t> records(bytes + 1, 0xA5);  // room for one row, and a byte past it
  const RowScan scan = ScanRows(text, 2, SIZE_MAX, RecordSink{text.data(), records.data(), 1});
  EXPECT_EQ(scan.rows, 2u);
  EXPECT_TRUE(scan.unfit);
  EXPECT_EQ(records.back(), 0xA5);
  PackedRelation relation;
  relation.record_text = text.data();
  relation.record_bytes = bytes;
  relation.records.assign(records.begin(), records.end() - 1);
  EXPECT_EQ(relation.Value(0, 1), "2");
}

// A record keeps its row's offset from the records' base in 32 bits: rows
// whose base lies 4 GiB or more before them do not fit, and the scan says
// so; those just short of it keep their own values.
TEST(RowScanner, RowRecordsPast4GiBOfTheirBaseDoNotFit) {
  const std::string text = "1,2\n3,4\n";  // the second row at offset 4
  const struct {
    uint64_t before;  // bytes from the base to the text
    bool fits;
  } cases[] = {
      {0, true},
      {uint64_t{UINT32_MAX} - 4, true},  // the second row exactly at UINT32_MAX
      {uint64_t{UINT32_MAX} - 3, false},
      {uint64_t{1} << 32, false},
  };
  const size_t bytes = PackedRelation::RecordBytes(2);
  for (const auto& c : cases) {
    // The base is never read: only offsets are counted from it.
    const char* base = text.data() - c.before;
    std::vector<uint8_t> records(2 * bytes);
    const RowScan scan = ScanRows(text, 2, SIZE_MAX, RecordSink{base, records.data(), 2});
    EXPECT_EQ(scan.rows, 2u) << c.before;
    EXPECT_EQ(scan.unfit, !c.fits) << c.before;
    if (!c.fits) continue;
    PackedRelation relation;
    relation.record_text = base;
    relation.record_bytes = bytes;
    relation.records.assign(records.begin(), records.end());
    const std::vector<std::string_view> values{relation.Value(0, 0), relation.Value(0, 1),
                                               relation.Value(1, 0), relation.Value(1, 1)};
    EXPECT_EQ(values, (std::vector<std::string_view>{"1", "2", "3", "4"})) << c.before;
  }
}

TEST(RowScanner, KeepsValuesTooLongForASpanAside) {
  const std::string huge(PackedRelation::kLongValue + 5, 'h');
  ExpectScansLikeReference("1,'" + huge + "'\n2,x\n\n", 2, SIZE_MAX);
  ExpectScansLikeReference("1," + huge.substr(0, PackedRelation::kLongValue) + "\n\n", 2, SIZE_MAX);
}

// Random text from the bytes that matter, checked every way against the
// byte-at-a-time rules.
TEST(RowScanner, AgreesWithTheByteRulesOnRandomText) {
  std::mt19937_64 random(20240613);
  const char alphabet[] = {'a', 'a', 'a', 'b', ',', ',', '\'', '\r', '\n', ' ', '\x80', '\0'};
  for (int round = 0; round < 3000; ++round) {
    const size_t length = random() % (round % 10 == 0 ? 9000 : 300);
    // Some texts have few line breaks, so that rows are long.
    const bool few_breaks = round % 4 == 0;
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      char c = alphabet[random() % sizeof(alphabet)];
      if (c == '\n' && few_breaks && random() % 16 != 0) c = 'c';
      text += c;
    }
    LineReader lines(text);
    std::string_view line;
    bool more = true;
    size_t first_width = 0;
    for (int i = 0; more; ++i) {
      more = lines.Read(line);
      if (i == 0) first_width = CountValues(line);
      ExpectSplitsLikeReference(line);
    }
    const size_t max_rows = round % 5 == 0 ? random() % 4 : SIZE_MAX;
    ExpectScansLikeReference(text, first_width, max_rows);
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// Whether CheckRowLines notes anything of the rows `rows`.
bool AnyWarning(std::string_view rows) {
  InputWarnings warnings;
  CheckRowLines(rows, 1, "R", warnings);
  return !warnings.empty();
}

// The scan only counts the places that may warn; the rows are looked at
// again only where it counted some. So a row that warns must be counted,
// on every instruction set and whether the values are stored or not.
TEST(RowScanner, CountsEveryRowThatMayWarn) {
  std::mt19937_64 random(20270102);
  const char alphabet[] = {'a', 'a', 'b', ',', ',', '\'', ' ', '\t', ')', '(', '\n', '\n'};
  size_t warned = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t i = 0, length = random() % 200; i < length; ++i) {
      text += alphabet[random() % sizeof(alphabet)];
    }
    // Now and then a header read as a row, or a plain row.
    if (round % 7 == 0) text += "\nB(a int, b char(2))\n";
    if (round % 11 == 0) text = "1,2\n3,4\n";
    const ExactCopy copy(text);
    for (ScanIsa isa : Isas()) {
      // Each line alone, as a block of one row of its own width.
      LineReader lines(copy.view());
      std::string_view line;
      while (lines.Read(line) && !line.empty()) {
        const std::string row = std::string(line) + "\n";
        const RowScan scan = ScanRows(row, CountValues(line), SIZE_MAX, nullptr, isa);
        ASSERT_EQ(scan.rows, 1u) << row;
        const bool warns = AnyWarning(row);
        warned += warns ? 1 : 0;
        if (warns) {
          EXPECT_GT(scan.suspect, 0u) << Name(isa) << ": " << row;
        }
        std::vector<std::string_view> long_values;
        SpanVector spans;
        const SpanSink sink{row.data(), &spans, &long_values};
        const RowScan stored = ScanRows(row, CountValues(line), SIZE_MAX, &sink, isa);
        EXPECT_EQ(stored.suspect, scan.suspect) << Name(isa) << ": " << row;
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(warned, 100u) << "too few rows that warn to tell";
}

}  // namespace
