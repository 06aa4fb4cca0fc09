/*
 * Checks the wording and position of what is said about rows that are read otherwise than they
 * look. The CheckRowLines tests pass row lines straight in and compare the report or the counts
 * that InputWarnings gives back. The WrongWidth test goes through ReadRelationFile instead, with a
 * whole small file as text, and compares the error it throws. Messages are compared in full in
 * most places, so a change of wording in the code has to be made here too.
 */
#include "run/input/row_warnings.h"

#include <gtest/gtest.h>

#include <string>

#include "run/input/reader.h"

namespace {

// What CheckRowLines notes of one row line (line 5 of relation R), as the
// first line of its report, or "" for nothing.
std::string Noted(const std::string& row) {
  InputWarnings warnings;
  const std::string rows = row + "\n";
  CheckRowLines(rows, 5, "R", warnings);
  const std::string report = warnings.Report("f.rel", false);
  // The report goes on to show the row itself, which is cut off here. An empty report has no line
  // break: find gives npos, and substr then returns the empty string.
  return report.substr(0, report.find('\n'));
}

// Columns count from 1 and point at the byte that caused the slip. In 1,O'Brien that is the quote
// at offset 3, so column 4; in 'it''s' it is the dropped second quote at offset 4, so column 5.
// The header row has no column, since the whole line is meant.
TEST(CheckRowLines, NotesRowsReadOtherwiseThanTheyLook) {
  const struct {
    std::string row;
    std::string noted;
  } cases[] = {
      // Read as written.
      {"1,'Ana',7", ""},
      {"1,,3", ""},
      {"''", ""},
      {"'a b', c", ""},
      {"'it',7", ""},
      {"'open", ""},  // a quote that is never closed still reads as meant
      {"f(x)", ""},   // a value that ends with ')' but is no header
      {"1,O'Brien",
       "natjoin: warning: f.rel:5:4: a single quote inside a value ends it, and the character "
       "after the quote is dropped: the line is read as '1', 'O', 'rien'"},
      {"1\t'Ana'",
       "natjoin: warning: f.rel:5:3: a tab is no separator: the quote after it ends the value, "
       "and the character after the quote is dropped: the line is read as '1\\011', 'na'"},
      {"1, 'Ana'",
       "natjoin: warning: f.rel:5:4: a space before the quote: the quote ends the value there, "
       "and the character after it is dropped: the line is read as '1', ' ', 'na'"},
      {"'it''s'",
       "natjoin: warning: f.rel:5:5: the character after a closing quote is dropped: the line "
       "is read as 'it', 's'"},
      {"'x,y'",
       "natjoin: warning: f.rel:5:3: a comma between quotes still ends the value: the line is "
       "read as 'x', 'y'"},
      {"1,2,",
       "natjoin: warning: f.rel:5:4: a comma at the end of a line adds no value: the row is "
       "read as 2 values (an empty value is written '')"},
      {"Enroll(A int, B int)",
       "natjoin: warning: f.rel:5: this line looks like a relation header, but it is read as a "
       "row of R: an empty line must come before a header"},
  };
  for (const auto& c : cases) EXPECT_EQ(Noted(c.row), c.noted) << c.row;
}

// A line of spaces is a row, not the end of a block: a header after one is
// read as a row too, and the warning says why.
TEST(CheckRowLines, AHeaderAfterALineOfSpaces) {
  InputWarnings warnings;
  CheckRowLines("1\n   \nB(Y int)\n", 4, "A", warnings);
  EXPECT_EQ(warnings.Report("f.rel", false),
            "natjoin: warning: f.rel:6: this line looks like a relation header, but it is read "
            "as a row of A: the line before it is blank but for spaces, and only an empty line "
            "ends a block\n"
            "  6 | B(Y int)\n");
}

TEST(CheckRowLines, CountsLinesFromTheFirstAndEachKindApart) {
  InputWarnings warnings;
  CheckRowLines("1,2\n1,O'B\n3,4\r\n5,6,\n7,'a,b'\n8,O'C\n", 10, "R", warnings);
  EXPECT_EQ(warnings.count(WarningKind::kQuoteInValue), 2u);
  EXPECT_EQ(warnings.count(WarningKind::kTrailingComma), 1u);
  EXPECT_EQ(warnings.count(WarningKind::kCommaInQuotes), 1u);
  const std::string report = warnings.Report("f.rel", false);
  // These positions cover all four noted rows, so a line number that drifts after the carriage
  // return or after a noted row shows up here.
  for (const char* at : {"f.rel:11:4:", "f.rel:13:4:", "f.rel:14:5:", "f.rel:15:4:"}) {
    EXPECT_NE(report.find(at), std::string::npos) << at << " in " << report;
  }
}

// The message of a file that cannot be read, and the lines shown under it.
std::string Failure(const std::string& text) {
  // Only InputError is caught; another exception would leave the function and fail the test.
  try {
    ReadRelationFile(text, "f.rel");
  } catch (const InputError& e) {
    return e.Describe() + "\n" + e.context();
  }
  // Text that reads without trouble gives this string, which matches none of the expected
  // messages, so a missing error shows as a plain mismatch.
  return "read without an error";
}

TEST(WrongWidth, SaysWhatMadeTheCount) {
  const struct {
    // Names the case in the output when its comparison fails.
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"a quote inside a value", "JOIN(A,B)\n\nA(K int, N char(9))\n1,O'Brien\n",
       "f.rel:4:4: row has 3 values but relation A has 2 columns: a value cannot hold a single "
       "quote: write it without one, or use another character\n"
       "  4 | 1,O'Brien\n"
       "    |    ^\n"},
      {"a comma between quotes", "JOIN(A,B)\n\nA(K int, N char(9))\n1,'a,b'\n",
       "f.rel:4:5: row has 3 values but relation A has 2 columns: a value cannot hold a comma, "
       "not even between quotes\n"
       "  4 | 1,'a,b'\n"
       "    |     ^\n"},
      {"a comma at the end", "JOIN(A,B)\n\nA(K int, N char(9))\n2,\n",
       "f.rel:4:2: row has 1 value but relation A has 2 columns: '2,' is 1 value, as a comma at "
       "the end of a line adds none; an empty value is written ''\n"
       "  4 | 2,\n"
       "    |  ^\n"},
      {"a header with no empty line before it",
       "JOIN(A,B)\n\nA(K int, N char(9))\n1,'x'\nB(K int, N char(9), Z int)\n",
       "f.rel:5: this line looks like a relation header; an empty line must come before it (read "
       "as a row of relation A, it has 3 values for 2 columns)\n"
       "  5 | B(K int, N char(9), Z int)\n"},
      {"a line of spaces between blocks",
       "JOIN(A,B)\n\nA(K int, N char(9))\n1,'x'\n   \nB(K int)\n1\n",
       "f.rel:5: this line is blank but for spaces, so it is read as a row of relation A (1 value "
       "for 2 columns); the line that ends a block must be empty\n"
       "  5 |    \n"},
      {"the first header on line 2", "JOIN(A,B)\nA(K int, N char(9))\n1,'x'\n\nB(K int)\n1\n",
       "f.rel:2: this line looks like the first relation header, but line 2 is always ignored: "
       "an empty line must come before it\n"
       "  2 | A(K int, N char(9))\n"},
      {"just the counts", "JOIN(A,B)\n\nA(K int, N char(9))\n1,'x',3\n",
       "f.rel:4: row has 3 values but relation A has 2 columns\n"
       "  4 | 1,'x',3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Failure(c.text), c.message) << c.what;
}

}  // namespace
