#include "run/input/header_line.h"

#include "run/input/input_error.h"

namespace {

[[noreturn]] void Fail(size_t position, std::string message) {
  throw LineError{position + 1, std::move(message)};
}

}  // namespace

Header ParseHeaderLine(std::string_view line) {
  Header header;
  const size_t open = line.find('(');
  if (open == std::string_view::npos) {
    Fail(0,
         "expected a relation header such as Name(Col int, Other char(10)), "
         "but the line has no '('");
  }
  header.name = std::string(line.substr(0, open));
  const size_t n = line.size();
  size_t p = open + 1;
  // "T()" declares no columns; but in "T() int)" the ')' begins a column name.
  if (p < n && line[p] == ')' && line.find(' ', p) == std::string_view::npos) {
    Fail(p, "relation " + header.name + " declares no columns");
  }

  // The depth counter and the inside flag carry over from one declaration to
  // the next: the header ends when a ')' takes the depth below 0.
  int64_t depth = 0;
  bool inside = false;
  while (depth >= 0) {
    if (p >= n) {
      Fail(n, "the header of relation " + header.name +
                  (header.columns.empty()
                       ? " ends after its '('; expected a column declaration"
                       : " ends after a comma; expected another column declaration"));
    }
    const size_t space = line.find(' ', p);
    if (space == std::string_view::npos) {
      Fail(p, "column declaration \"" + std::string(line.substr(p)) +
                  "\" has no space between the column name and its type");
    }
    ColumnDecl column;
    column.nev = std::string(line.substr(p, space - p));
    p = space + 1;
    if (p >= n) Fail(p, "column \"" + column.nev + "\" has no type after it");
    if (line[p] == 'i')
      column.id = 'I';
    else if (line[p] == 'c')
      column.id = 'S';

    // The type word's first character is tested for a comma but never
    // counted as a parenthesis; no parenthesis goes into the size text.
    std::string size;
    while (line[p] != ',' && depth >= 0) {
      ++p;
      if (p >= n) {
        Fail(n, "the header of relation " + header.name +
                    " has no closing ')' (the declaration of column \"" + column.nev +
                    "\" runs to the end of the line)");
      }
      const char c = line[p];
      if (c == '(') {
        ++depth;
        inside = true;
      } else if (c == ')') {
        --depth;
        inside = false;
      }
      if (inside && c != '(') size += c;
    }
    column.meret = std::move(size);
    header.columns.push_back(std::move(column));
    p += 2;  // past the comma and the one character after it
  }
  return header;
}
