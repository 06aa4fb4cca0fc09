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

}  // namespace
