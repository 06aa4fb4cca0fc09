/*
 * Checks ScanBlock by scanning the same text once on one thread and then on several with tiny
 * pieces, and asking for the same result. The texts come from a random generator or are built by
 * hand, and each mode is tried: counting only, storing spans, storing records, and storing with
 * the lines counted ahead. Values turns either kind of storage into plain strings, so that spans
 * and records can be compared with each other. The relations point into the text, which must
 * outlive them.
 */
#include "run/input/block_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "run/input/line_count.h"

namespace {

// Rows of `width` values, mostly: some rows of other widths, empty lines,
// quotes and carriage returns, and now and then no final line break.
std::string RandomRows(std::mt19937_64& random, size_t width, size_t rows) {
  const char* values[] = {"1", "'a b'", "", "''", "xyz", "'q,'", "7\r"};
  std::string text;
  for (size_t r = 0; r < rows; ++r) {
    // About one row in 200 is a value too long and one a value too short. At width 2 a short row
    // is a single value, and when that value is the empty one the line itself is empty.
    const size_t roll = random() % 200;
    const size_t w = roll == 0 ? width + 1 : roll == 1 ? width - 1 : width;
    if (roll == 2) text += random() % 2 ? "\n" : "\r\n";
    for (size_t c = 0; c < w; ++c) {
      if (c > 0) text += ',';
      // The 7 is the number of entries in `values`, and must change with it.
      const char* value = values[random() % 7];
      // A carriage return only ends a line.
      text += c + 1 < w && std::string_view(value) == "7\r" ? "7" : value;
    }
    text += '\n';
  }
  // Three values, so this last line is a row only when `width` is 3.
  if (random() % 3 == 0) text += "tail,without,break";
  return text;
}

// The values a scan stored, one string per value.
std::vector<std::string> Values(const PackedRelation& relation) {
  std::vector<std::string> out;
  if (relation.record_bytes != 0) {
    // Takes a record as one uint32_t and two bytes per value: 10 bytes give a width of 3.
    const size_t width = (relation.record_bytes - sizeof(uint32_t)) / 2;
    for (size_t r = 0; r < relation.records.size() / relation.record_bytes; ++r) {
      for (size_t c = 0; c < width; ++c) out.emplace_back(relation.Value(r, c));
    }
    return out;
  }
  for (size_t i = 0; i < relation.spans.size(); ++i) out.emplace_back(relation.At(i));
  return out;
}

// A relation to scan `text` of `width` values a row into as row records.
void KeepRecords(PackedRelation& relation, std::string_view text, size_t width) {
  relation.record_text = text.data();
  relation.record_bytes = PackedRelation::RecordBytes(width);
  // On one thread ScanBlock takes the number of rows it may write from this size, so the room must
  // be there before the scan.
  relation.records.resize(LinesBeforeEmptyLine(text) * relation.record_bytes);
}

TEST(ScanBlock, PiecesOnThreadsScanLikeOneScan) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 300; ++round) {
    const size_t width = 2 + random() % 3;
    const std::string text = RandomRows(random, width, random() % 400);
    PackedRelation serial;
    serial.text = text.data();
    const RowScan expected = ScanBlock(text, width, &serial, 1);
    for (size_t threads : {2, 3, 4}) {
      // Pieces this small cut even short texts. A text under twice the piece size is still scanned
      // serially, so 500 takes effect only from 1000 bytes on.
      for (size_t piece : {1, 7, 64, 500}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", " << threads << " threads, pieces of " << piece);
        PackedRelation parallel;
        parallel.text = text.data();
        const RowScan got = ScanBlock(text, width, &parallel, threads, piece);
        const RowScan counted = ScanBlock(text, width, nullptr, threads, piece);
        for (const RowScan& scan : {got, counted}) {
          EXPECT_EQ(scan.stop, expected.stop);
          EXPECT_EQ(scan.rows, expected.rows);
          EXPECT_EQ(scan.rows_end, expected.rows_end);
          EXPECT_EQ(scan.next, expected.next);
          EXPECT_EQ(scan.values, expected.values);
        }
        EXPECT_EQ(Values(parallel), Values(serial));
        PackedRelation records;
        KeepRecords(records, text, width);
        const RowScan in_records = ScanBlock(text, width, &records, threads, piece);
        EXPECT_EQ(in_records.rows, expected.rows);
        EXPECT_EQ(in_records.next, expected.next);
        // Stops here because a serial scan leaves unfit records at their full size, with no cut
        // back to the rows read.
        ASSERT_FALSE(in_records.unfit);
        EXPECT_EQ(Values(records), Values(serial));
        // With the lines counted ahead in the same pieces, as the reader
        // counts them, in spans and in records.
        const std::vector<LinePiece> pieces = CountLinesInPieces(text, piece, threads);
        PackedRelation ahead;
        ahead.text = text.data();
        const RowScan got_counted = ScanBlock(text, width, &ahead, threads, piece, &pieces);
        EXPECT_EQ(got_counted.stop, expected.stop);
        EXPECT_EQ(got_counted.rows, expected.rows);
        EXPECT_EQ(got_counted.next, expected.next);
        EXPECT_EQ(Values(ahead), Values(serial));
        PackedRelation counted_records;
        KeepRecords(counted_records, text, width);
        const RowScan in_counted_records =
            ScanBlock(text, width, &counted_records, threads, piece, &pieces);
        EXPECT_EQ(in_counted_records.rows, expected.rows);
        EXPECT_EQ(in_counted_records.next, expected.next);
        EXPECT_EQ(Values(counted_records), Values(serial));
      }
    }
    if (HasFailure()) break;
  }
}

// A row that does not fit a record, in whichever piece it lies, marks the
// scan of the whole block.
TEST(ScanBlock, ARowTooLongForARecordMarksTheBlock) {
  std::string text;
  for (int r = 0; r < 200; ++r) {
    // Row 150 starts at byte 790 and ends at 1095, so with pieces of 64 bytes no line starts in
    // shares 13 to 16, which give no piece.
    text += std::to_string(r) + "," + (r == 150 ? std::string(300, 'w') : "x") + "\n";
  }
  text += "\n";
  for (size_t threads : {1, 2, 3}) {
    PackedRelation relation;
    KeepRecords(relation, text, 2);
    const RowScan scan = ScanBlock(text, 2, &relation, threads, 64);
    EXPECT_EQ(scan.rows, 200u) << threads;
    EXPECT_TRUE(scan.unfit) << threads;
  }
}

TEST(ScanBlock, LongValuesKeepTheirOrderAcrossPieces) {
  // One byte more than the length that marks a span as long, so the value has to go to
  // `long_values`.
  const std::string huge_a(PackedRelation::kLongValue + 1, 'a');
  const std::string huge_b(PackedRelation::kLongValue + 2, 'b');
  const std::string text = "1," + huge_a + "\n2,x\n3," + huge_b + "\n4,'" + huge_a + "'\n\n";
  PackedRelation serial, parallel;
  serial.text = parallel.text = text.data();
  ScanBlock(text, 2, &serial, 1);
  // Each piece numbers its long values from 0. Where rows 1, 3 and 4 fall in different pieces,
  // their spans must be renumbered to 0, 1 and 2.
  const RowScan scan = ScanBlock(text, 2, &parallel, 2, 16);
  EXPECT_EQ(scan.rows, 4u);
  EXPECT_EQ(parallel.long_values.size(), 3u);
  EXPECT_EQ(Values(parallel), Values(serial));
}

}  // namespace
