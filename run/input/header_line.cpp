#include "run/input/header_line.h"

#include <cctype>

#include "run/input/input_error.h"

namespace {

[[noreturn]] void Fail(size_t position, std::string message) {
  throw LineError{position + 1, std::move(message)};
}

// The type word that starts at `p`: up to a space, comma or parenthesis.
std::string_view TypeWord(std::string_view line, size_t p) {
  size_t end = p;
  while (end < line.size() && line[end] != ' ' && line[end] != ',' && line[end] != '(' &&
         line[end] != ')') {
    ++end;
  }
  return line.substr(p, end - p);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

Header ParseHeaderLine(std::string_view line, std::vector<HeaderNote>* notes) {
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
  // What the character skipped after the last comma was, when not the one
  // space the rules skip there: a notes for the declaration it begins.
  char skipped = ' ';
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
    header.name_at.push_back(p);
    if (notes != nullptr && !header.columns.empty()) {
      if (skipped != ' ' && skipped != '\t') {
        notes->push_back(
            {WarningKind::kHeaderSpacing, p + 1,
             column.nev.empty()
                 ? std::string("no space after the comma: the next column is read "
                               "with an empty name")
                 : "no space after the comma: the next column is read as '" + column.nev + "'"});
      } else if (column.nev.empty()) {
        notes->push_back({WarningKind::kHeaderSpacing, p + 1,
                          "two spaces after the comma: the next column is read with an empty "
                          "name and the type '" +
                              std::string(TypeWord(line, space + 1)) + "'"});
      }
    }
    p = space + 1;
    if (p >= n) Fail(p, "column \"" + column.nev + "\" has no type after it");
    if (line[p] == 'i')
      column.id = 'I';
    else if (line[p] == 'c')
      column.id = 'S';
    if (notes != nullptr && column.id == ' ' && !column.nev.empty()) {
      if (line[p] == ' ') {
        notes->push_back({WarningKind::kHeaderSpacing, p + 1,
                          "two spaces between column '" + column.nev +
                              "' and its type: the type is read from the second space, which is "
                              "neither int nor char, so the column is read as text"});
      } else {
        notes->push_back({WarningKind::kTypeWord, p + 1,
                          "type '" + std::string(TypeWord(line, p)) +
                              "' begins with neither a lowercase i (int) nor c (char): column '" +
                              column.nev + "' is read as text, its values quoted in the result"});
      }
    }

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
    skipped = p + 1 < n ? line[p + 1] : ' ';
    p += 2;  // past the comma and the one character after it
  }
  return header;
}

bool LooksLikeHeader(std::string_view line) {
  if (line.empty() || line.back() != ')' || line.find('\'') != std::string_view::npos) {
    return false;
  }
  try {
    const Header header = ParseHeaderLine(line);
    for (size_t c = 0; c < header.columns.size(); ++c) {
      const ColumnDecl& column = header.columns[c];
      if (column.nev.empty() || column.id == ' ') return false;
    }
    // The header's own ')' ends the line: the parse stopped there.
    return header.name.find(')') == std::string::npos;
  } catch (const LineError&) {
    return false;
  }
}

void CaseTwins::Add(const Header& header, size_t line_number, std::string_view line,
                    InputWarnings& warnings) {
  // Against the relations before this one only: the first relation has
  // nothing to be joined with.
  if (!by_lower_.empty() || !names_.empty()) {
    for (size_t c = 0; c < header.columns.size(); ++c) {
      const std::string& name = header.columns[c].nev;
      if (names_.count(name) != 0) continue;
      const auto twin = by_lower_.find(Lower(name));
      if (twin == by_lower_.end()) continue;
      warnings.Add(WarningKind::kCaseOnly, line_number, header.name_at[c] + 1,
                   "column '" + name + "' of " + header.name + " and column '" + twin->second.name +
                       "' of " + twin->second.relation + " (line " +
                       std::to_string(twin->second.line) +
                       ") differ only in case, so they are not joined",
                   line);
    }
  }
  for (const ColumnDecl& column : header.columns) {
    if (names_.insert(column.nev).second) {
      by_lower_.emplace(Lower(column.nev), Earlier{column.nev, header.name, line_number});
    }
  }
}
