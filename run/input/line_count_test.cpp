#include "run/input/line_count.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "relation/line_reader.h"
#include "tests/xorshift.h"

namespace {

// The count as LineReader gives it, a line at a time, and whether an empty
// line ended it.
struct Count {
  size_t lines = 0;
  bool found_empty = false;
  bool operator==(const Count&) const = default;
};
Count ReferenceCount(std::string_view text) {
  LineReader lines(text);
  std::string_view line;
  Count count;
  while (lines.Read(line)) {
    if (line.empty()) {
      count.found_empty = true;
      break;
    }
    ++count.lines;
  }
  return count;
}

Count Counted(std::string_view text) {
  Count count;
  count.lines = LinesBeforeEmptyLine(text, &count.found_empty);
  EXPECT_EQ(LinesBeforeEmptyLine(text), count.lines);
  return count;
}

TEST(LinesBeforeEmptyLine, CountsAsTheLineReaderDoes) {
  const std::string cases[] = {"",         "\n",       "\r\n",       "a",          "a\n",
                               "a\nb",     "a\n\nb\n", "a\r\n\r\nb", "a\r\r\nb\n", "\r\r\n\n",
                               "a\rb\n\n", "a\n\r",    "a\n\r\r\n"};
  for (const std::string& text : cases) {
    EXPECT_EQ(Counted(text), ReferenceCount(text)) << "text '" << text << "'";
  }
  // Empty lines and carriage returns on every side of the 64-byte words
  // the count looks at, in random texts of breaks, returns and values.
  Xorshift random(3);
  const char alphabet[] = {'a', ',', '\n', '\r'};
  for (int round = 0; round < 20000; ++round) {
    const size_t size = random.Below(300);
    std::string text(size, 'a');
    // Mostly values and breaks, so that long runs of lines come before an
    // empty one.
    for (char& c : text)
      c = random.Below(8) == 0 ? alphabet[random.Below(4)] : (random.Below(6) == 0 ? '\n' : 'a');
    // Part of a larger text: the count must not look past its end.
    const std::string padded = text + "\n\n";
    const std::string_view view(padded.data(), size);
    ASSERT_EQ(Counted(view), ReferenceCount(view)) << "text '" << text << "'";
  }
}

// Counted in pieces on threads, the lines are those of one count: the
// pieces follow each other from the start, each from the start of a line,
// none empty, and end with the first holding an empty line or at the end of
// the text. Long lines run over many pieces' shares of the bytes.
TEST(CountLinesInPieces, CountsAsOneCountInPiecesThatFollowEachOther) {
  Xorshift random(11);
  for (int round = 0; round < 3000; ++round) {
    const size_t size = random.Below(600);
    std::string text(size, 'a');
    const size_t breaks = 1 + random.Below(40);  // fewer make long lines
    for (char& c : text) {
      const size_t roll = random.Below(breaks * 8);
      c = roll < 8 ? "\n\r,a"[roll % 4] : 'a';
    }
    if (random.Below(3) == 0) text += "\n\n";
    const Count expected = ReferenceCount(text);
    for (const size_t threads : {1, 2, 5}) {
      for (const size_t piece_bytes : {1, 3, 16, 100, 1000}) {
        SCOPED_TRACE(::testing::Message() << "text '" << text << "', " << threads
                                          << " threads, pieces of " << piece_bytes);
        const std::vector<LinePiece> pieces = CountLinesInPieces(text, piece_bytes, threads);
        size_t lines = 0;
        size_t at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
          ASSERT_EQ(pieces[i].begin, at);
          ASSERT_LT(pieces[i].begin, pieces[i].end);
          // Only the last piece may hold the empty line.
          ASSERT_EQ(pieces[i].empty_line, expected.found_empty && i + 1 == pieces.size());
          lines += pieces[i].lines;
          at = pieces[i].end;
        }
        if (!expected.found_empty) {
          ASSERT_EQ(at, text.size());
        }
        ASSERT_EQ(lines, expected.lines);
      }
    }
  }
}

// A piece is the lines that start in its share of the bytes, cut by
// itself, so that the pieces cut one by one on their own tile the text.
TEST(CutPiece, ThePiecesOfEveryShareTileTheText) {
  const struct {
    std::string text;
    size_t piece_bytes;
    // Begin and end of each share's piece; one with no line is empty at
    // its share's end.
    std::vector<std::pair<size_t, size_t>> pieces;
  } cases[] = {
      {"ab\ncd\nef\n", 4, {{0, 6}, {6, 9}, {9, 9}}},
      {"ab\ncd\nef\n", 3, {{0, 3}, {3, 6}, {6, 9}}},
      // A line over two shares: the second has none starting in it.
      {"abcdefg\nh\n", 3, {{0, 8}, {6, 6}, {8, 10}, {10, 10}}},
      {"abc", 2, {{0, 3}, {3, 3}}},
      {"a\n\nb", 2, {{0, 2}, {2, 4}, {4, 4}}},
  };
  for (const auto& c : cases) {
    for (size_t number = 0; number < c.pieces.size(); ++number) {
      const LinePiece piece = CutPiece(c.text, c.piece_bytes, number);
      EXPECT_EQ(std::make_pair(piece.begin, piece.end), c.pieces[number])
          << "'" << c.text << "' piece " << number;
    }
  }
}

}  // namespace
