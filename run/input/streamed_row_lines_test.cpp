// A streamed relation re-reads its row lines a window at a time: each
// window must hold exactly the rows asked for, and rows that no longer
// split as they did when read must stop the run, not be misread.

#include "run/input/streamed_row_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A streamed relation A(x, y) whose rows are the lines of `rows`, which
// must outlive it.
PackedRelation StreamedOver(const std::string& rows, size_t count) {
  PackedRelation relation;
  relation.nev = "A";
  for (const char* name : {"x", "y"}) relation.oszlopok.push_back({name, 'C', ""});
  relation.text = rows.data();
  relation.rows = count;
  relation.streamed = std::make_unique<StreamedRowLines>(rows);
  return relation;
}

TEST(StreamedRowLines, EachWindowHoldsTheRowsAskedFor) {
  // Line endings vary on purpose: one carriage return before the line
  // break is no part of the last value.
  const std::string text = "1,a\n2,'b'\r\n'3',c\r\n4,''\n5,'e f'\n";
  const struct {
    const char* label;
    std::vector<std::pair<size_t, size_t>> windows;  // (first, count), loaded in turn
    std::vector<std::string> last;                   // "x y" of each row of the last window
  } cases[] = {
      {"all at once", {{0, 5}}, {"1 a", "2 b", "3 c", "4 ", "5 e f"}},
      {"in order", {{0, 2}, {2, 2}}, {"3 c", "4 "}},
      {"skipping rows", {{0, 1}, {3, 2}}, {"4 ", "5 e f"}},
      {"starting over", {{0, 2}, {2, 2}, {1, 2}}, {"2 b", "3 c"}},
      {"from the start again", {{3, 1}, {0, 1}}, {"1 a"}},
      {"cut at the last row", {{2, 2}, {4, 4096}}, {"5 e f"}},
  };
  for (const auto& c : cases) {
    const PackedRelation relation = StreamedOver(text, 5);
    for (const auto& [first, count] : c.windows) relation.LoadWindow(first, count);
    const size_t first = c.windows.back().first;
    ASSERT_EQ(relation.spans.size(), c.last.size() * 2) << c.label;
    for (size_t i = 0; i < c.last.size(); ++i) {
      const size_t r = first + i;
      const std::string row =
          std::string(relation.Value(r, 0)) + " " + std::string(relation.Value(r, 1));
      EXPECT_EQ(row, c.last[i]) << c.label << ", row " << r;
    }
  }
}

TEST(StreamedRowLines, RowsThatChangedAreRefused) {
  struct Case {
    const char* label;
    std::string (*change)(std::string);
  };
  const Case cases[] = {
      {"a value more", [](std::string t) { return t.replace(t.find("2,b"), 3, ",,b"); }},
      {"a value less", [](std::string t) { return t.replace(t.find("2,b"), 3, "2 b"); }},
      {"a line break more", [](std::string t) { return t.replace(t.find("2,b"), 3, "2\nb"); }},
      {"last line break gone",
       [](std::string t) {
         t[t.find("3,c") + 3] = ' ';
         return t;
       }},
  };
  for (const Case& c : cases) {
    std::string text = "1,a\n2,b\n3,c\n";
    const PackedRelation relation = StreamedOver(text, 3);
    relation.LoadWindow(0, 3);
    EXPECT_EQ(relation.Value(2, 1), "c") << c.label;

    // Same length, so that every view into the text stays in bounds.
    const std::string changed = c.change(text);
    ASSERT_EQ(changed.size(), text.size()) << c.label;
    std::copy(changed.begin(), changed.end(), text.begin());
    EXPECT_THROW(relation.LoadWindow(0, 3), TextChanged) << c.label;
  }
}

// Lines cut from the row lines at any line break split into their rows,
// and lines that are not whole rows of the relation's width are refused.
TEST(StreamedRowLines, LinesCutFromTheRowsSplitIntoTheirRows) {
  const std::string text = "1,a\n2,'b'\r\n'3',c\n4,''\n";
  const struct {
    const char* label;
    std::string lines;              // a piece of `text`, or other lines
    std::vector<std::string> rows;  // "x y" of each row; none when refused
    bool refused;
  } cases[] = {
      {"all", text, {"1 a", "2 b", "3 c", "4 "}, false},
      {"from the middle", "'3',c\n4,''\n", {"3 c", "4 "}, false},
      {"one line", "2,'b'\r\n", {"2 b"}, false},
      {"nothing", "", {}, false},
      {"a line without its break", "1,a\n2,b", {}, true},
      {"a value more", "1,a,b\n", {}, true},
      {"a value less", "1\n", {}, true},
      {"an empty line", "1,a\n\n2,b\n", {}, true},
  };
  for (const auto& c : cases) {
    const PackedRelation relation = StreamedOver(text, 4);
    PackedRelation into;
    into.oszlopok = relation.oszlopok;
    into.text = c.lines.data();
    if (c.refused) {
      EXPECT_THROW(relation.streamed->LoadLines(c.lines, into), TextChanged) << c.label;
      continue;
    }
    into.rows = relation.streamed->LoadLines(c.lines, into);
    ASSERT_EQ(into.rows, c.rows.size()) << c.label;
    for (size_t r = 0; r < into.rows; ++r) {
      EXPECT_EQ(std::string(into.Value(r, 0)) + " " + std::string(into.Value(r, 1)), c.rows[r])
          << c.label << ", row " << r;
    }
  }
}

}  // namespace
