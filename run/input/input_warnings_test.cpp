/*
 * Pins the exact text of CaretLines and Report, down to the spaces before the caret. The first
 * test runs a table of lines through CaretLines; the second fills one InputWarnings out of file
 * order and past the shown limit, then compares both forms of its report.
 */
#include "run/input/input_warnings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CaretLines, PutTheCaretUnderTheColumnAsShown) {
  const struct {
    const char* what;
    size_t line;
    std::string text;
    size_t column;
    std::string lines;
  } cases[] = {
      {"a column", 3, "1,O'Brien", 4, "  3 | 1,O'Brien\n    |    ^\n"},
      {"the first column", 12, "x", 1, "  12 | x\n     | ^\n"},
      {"the whole line", 7, "B(Y int)", 0, "  7 | B(Y int)\n"},
      {"past the end", 3, "A(X int", 8, "  3 | A(X int\n    |        ^\n"},
      // A tab is shown as \011: the caret moves with it.
      {"after a tab", 6, "3\t'Ana'", 3, "  6 | 3\\011'Ana'\n    |      ^\n"},
      // A character of two bytes takes one column.
      {"after UTF-8", 1, "K\xC3\xB6r,'x", 6, "  1 | K\xC3\xB6r,'x\n    |     ^\n"},
      {"a long line, cut around the column", 2, std::string(150, 'a') + "'" + std::string(150, 'b'),
       151,
       "  2 | ..." + std::string(40, 'a') + "'" + std::string(59, 'b') + "...\n    | " +
           std::string(43, ' ') + "^\n"},
      {"a long line, the column near its start", 2, "'" + std::string(150, 'b'), 1,
       "  2 | '" + std::string(99, 'b') + "...\n    | ^\n"},
  };
  // The row's description is printed on failure, to tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(CaretLines(c.line, c.text, c.column), c.lines) << c.what;
}

TEST(InputWarnings, ShowsAFewOfEachKindInFileOrderThenCounts) {
  InputWarnings warnings;
  EXPECT_TRUE(warnings.empty());
  // Found out of file order: a header's note after a later row's.
  for (size_t line = 10; line < 15; ++line) {
    warnings.Add(WarningKind::kQuoteInValue, line, 2, "quote", "a'b");
  }
  warnings.Add(WarningKind::kTypeWord, 3, 5, "type", "T(A INT)");
  // Raises the count from 5 to 15 with no message stored, which leaves 15 - 3 = 12 to report as
  // more.
  warnings.Count(WarningKind::kQuoteInValue, 10);
  warnings.Add(WarningKind::kIgnoredOperand, 0, 0, "'x' is ignored");
  EXPECT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.count(WarningKind::kQuoteInValue), 15u);
  const std::string shown =
      "'x' is ignored\n"
      "f.rel:3:5: type\n"
      "  3 | T(A INT)\n"
      "    |     ^\n"
      "f.rel:10:2: quote\n"
      "  10 | a'b\n"
      "     |  ^\n"
      "f.rel:11:2: quote\n"
      "  11 | a'b\n"
      "     |  ^\n"
      "f.rel:12:2: quote\n"
      "  12 | a'b\n"
      "     |  ^\n"
      "f.rel: 12 more with a quote inside a value (15 in all)\n";
  std::string warned;
  std::string failed;
  for (size_t at = 0; at < shown.size();) {
    // The expected text ends in a line break, so the search finds one for each line.
    const size_t end = shown.find('\n', at) + 1;
    const std::string line = shown.substr(at, end - at);
    // Source and caret lines start with spaces and take no lead; messages and the closing count
    // do.
    const bool message = line[0] != ' ';
    warned += (message ? "natjoin: warning: " : "") + line;
    failed += (message ? "natjoin: " : "") + line;
    at = end;
  }
  EXPECT_EQ(warnings.Report("f.rel", false), warned);
  // The total is 15 quotes, one type and one ignored operand: 17, though only five are shown.
  EXPECT_EQ(warnings.Report("f.rel", true),
            failed + "natjoin: 17 warnings, and --strict makes them errors: nothing was written\n");
}

}  // namespace
