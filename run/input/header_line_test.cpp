#include "run/input/header_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A column declaration as the header gives it: name, type code and size.
struct Declared {
  std::string nev;
  char id;
  std::string meret;
  bool operator==(const Declared&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Declared& d) {
  return os << "{\"" << d.nev << "\" '" << d.id << "' \"" << d.meret << "\"}";
}

std::vector<Declared> Declarations(const Header& header) {
  std::vector<Declared> out;
  for (const ColumnDecl& column : header.columns) {
    out.push_back({column.nev, column.id, column.meret});
  }
  return out;
}

TEST(ParseHeaderLine, NamesTypeWordsAndSizes) {
  const struct {
    std::string_view line;
    std::string name;
    std::vector<Declared> columns;
  } cases[] = {
      {"Item(No int, Colour char(10), Store int)",
       "Item",
       {{"No", 'I', ""}, {"Colour", 'S', "10"}, {"Store", 'I', ""}}},
      // Only the type word's first letter counts, and only in lower case.
      {"T(A integer, B character(5))", "T", {{"A", 'I', ""}, {"B", 'S', "5"}}},
      {"T(A float)", "T", {{"A", ' ', ""}}},
      {"T(A varchar(8))", "T", {{"A", ' ', "8"}}},
      {"T(A INT, B Char(2))", "T", {{"A", ' ', ""}, {"B", ' ', "2"}}},
      {"T(A int(5))", "T", {{"A", 'I', "5"}}},
      {"T(A char, B c)", "T", {{"A", 'S', ""}, {"B", 'S', ""}}},
      // The size is the text between the parentheses, spaces and all.
      {"T(A char( 5 ))", "T", {{"A", 'S', " 5 "}}},
      // Nested parentheses: only text at depth one and above, up to the
      // first ')', becomes the size.
      {"T(A char(1(2)3), B int)", "T", {{"A", 'S', "12"}, {"B", 'I', ""}}},
      // The character after a comma is skipped whatever it is.
      {"T(A int,B int)", "T", {{"A", 'I', ""}, {"", 'I', ""}}},
      {"T(A int,xBcd char(2))", "T", {{"A", 'I', ""}, {"Bcd", 'S', "2"}}},
      // Two spaces: the type word starts with the second space.
      {"T(A  int(3))", "T", {{"A", ' ', "3"}}},
      // The type word's first character is never counted as a parenthesis,
      // so here the ')' after 5 closes the header.
      {"T(A (5), B int)", "T", {{"A", ' ', ""}}},
      // A type word that is a comma ends its declaration at once.
      {"T(A ,B int)", "T", {{"A", ' ', ""}, {"", 'I', ""}}},
      // The relation name is everything before the first '('.
      {"T (A int)", "T ", {{"A", 'I', ""}}},
      {"My Rel(A int)", "My Rel", {{"A", 'I', ""}}},
      {"(A int)", "", {{"A", 'I', ""}}},
      // Text after the closing parenthesis is ignored.
      {"T(A int) and (B char(2))", "T", {{"A", 'I', ""}}},
      {"T(A int)\r", "T", {{"A", 'I', ""}}},
      // Repeated names and names of any bytes are kept as written.
      {"T(A int, A char(2), a int)", "T", {{"A", 'I', ""}, {"A", 'S', "2"}, {"a", 'I', ""}}},
      {"T(K\xC3\xB6r int)", "T", {{"K\xC3\xB6r", 'I', ""}}},
  };
  for (const auto& c : cases) {
    const Header header = ParseHeaderLine(c.line);
    EXPECT_EQ(header.name, c.name) << c.line;
    EXPECT_EQ(Declarations(header), c.columns) << c.line;
  }
}

// Lines whose header ends early are in the malformed-file table of
// reader_test.cpp, with their messages.

// A header note as the test sees it: kind, column and the start of its
// message.
struct Noted {
  WarningKind kind;
  size_t column;
  std::string message;
  bool operator==(const Noted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Noted& n) {
  return os << "{" << static_cast<int>(n.kind) << " at " << n.column << ": " << n.message << "}";
}

TEST(ParseHeaderLine, NotesWhatIsReadOtherwiseThanItLooks) {
  using K = WarningKind;
  const struct {
    std::string_view line;
    std::vector<Noted> notes;
  } cases[] = {
      // Written as the rules want: nothing to note.
      {"Item(No int, Colour char(10), Store int)", {}},
      {"T(A integer, B character(5), C c, D int(5))", {}},
      {"T(A int,\tB int)", {}},  // the tab is skipped as the space would be
      {"T(A int) and (B INT)", {}},
      {"My Rel(A int)", {}},
      {"Student(StudentId int,Name char(20))",
       {{K::kHeaderSpacing, 24, "no space after the comma: the next column is read as 'ame'"}}},
      {"T(A int,B int)",
       {{K::kHeaderSpacing, 10,
         "no space after the comma: the next column is read with an "
         "empty name"}}},
      {"T(A int,  B int)",
       {{K::kHeaderSpacing, 10,
         "two spaces after the comma: the next column is read with an "
         "empty name and the type 'B'"}}},
      {"T(A  int(3))",
       {{K::kHeaderSpacing, 5,
         "two spaces between column 'A' and its type: the type is read "
         "from the second space, which is neither int nor char, so the "
         "column is read as text"}}},
      {"T(StudentId INT, B float, C varchar(8), D Char(2))",
       {{K::kTypeWord, 13,
         "type 'INT' begins with neither a lowercase i (int) nor c (char): "
         "column 'StudentId' is read as text, its values quoted in the result"},
        {K::kTypeWord, 20,
         "type 'float' begins with neither a lowercase i (int) nor c (char): "
         "column 'B' is read as text, its values quoted in the result"},
        {K::kTypeWord, 29,
         "type 'varchar' begins with neither a lowercase i (int) nor c "
         "(char): column 'C' is read as text, its values quoted in the result"},
        {K::kTypeWord, 43,
         "type 'Char' begins with neither a lowercase i (int) nor c (char): "
         "column 'D' is read as text, its values quoted in the result"}}},
  };
  for (const auto& c : cases) {
    std::vector<HeaderNote> notes;
    ParseHeaderLine(c.line, &notes);
    std::vector<Noted> got;
    for (const HeaderNote& note : notes) got.push_back({note.kind, note.column, note.message});
    EXPECT_EQ(got, c.notes) << c.line;
  }
}

TEST(LooksLikeHeader, HeadersButNotRows) {
  const struct {
    std::string_view line;
    bool header;
  } cases[] = {
      {"Enroll(A int, B char(3))", true},
      {"B(Y int)", true},
      {"1,2", false},
      {"f(x)", false},              // no type
      {"1,f(x y)", false},          // a type that is neither int nor char
      {"'a (b int)'", false},       // quoted
      {"B(Y int) -- note", false},  // does not end with the header's ')'
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeHeader(c.line), c.header) << c.line;
}

// Column names that differ from an earlier relation's only in case are
// noted where they stand, once each, with the name they differ from.
TEST(CaseTwins, NotesNamesThatDifferOnlyInCase) {
  InputWarnings warnings;
  CaseTwins twins;
  const std::string_view lines[] = {
      "Customer(CustId int, Name char(9))",
      // name is noted though Name is shared: the two are different columns.
      "Order(custid int, name char(9), Name char(9))",
      "Line(CUSTID int, custid int)",  // custid came before: joined
  };
  size_t number = 3;
  for (const std::string_view line : lines)
    twins.Add(ParseHeaderLine(line), number++, line, warnings);
  EXPECT_EQ(warnings.count(WarningKind::kCaseOnly), 3u);
  EXPECT_EQ(warnings.Report("f.rel", false),
            "natjoin: warning: f.rel:4:7: column 'custid' of Order and column 'CustId' of "
            "Customer (line 3) differ only in case, so they are not joined\n"
            "  4 | Order(custid int, name char(9), Name char(9))\n"
            "    |       ^\n"
            "natjoin: warning: f.rel:4:19: column 'name' of Order and column 'Name' of "
            "Customer (line 3) differ only in case, so they are not joined\n"
            "  4 | Order(custid int, name char(9), Name char(9))\n"
            "    |                   ^\n"
            "natjoin: warning: f.rel:5:6: column 'CUSTID' of Line and column 'CustId' of "
            "Customer (line 3) differ only in case, so they are not joined\n"
            "  5 | Line(CUSTID int, custid int)\n"
            "    |      ^\n");
}

}  // namespace
