// Feeds arbitrary bytes, as one line, to the three line scanners (the first
// line's relation count, the header line, the row line) and, as a whole
// text, to the line reader. Each scanner is compared with a direct,
// character-by-character transcription of the format's rules, which gives
// up wherever those rules would read past the end of the line: there the
// scanner must throw LineError, and everywhere else give the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relation/line_reader.h"
#include "relation/row_line.h"
#include "run/input/first_line.h"
#include "run/input/header_line.h"
#include "run/input/input_error.h"

namespace {

[[noreturn]] void Broken(const char* what, std::string_view line) {
  std::fprintf(stderr, "syntax_fuzz: %s for a line of %zu bytes\n", what, line.size());
  std::abort();
}

// The relation count: from position 5, names and commas up to a ')'.
std::optional<int64_t> CountByRules(std::string_view line) {
  size_t p = 5;
  int64_t count = 1;
  for (;;) {
    if (p >= line.size()) return std::nullopt;
    if (line[p] == ')') return count;
    if (line[p] == ',') ++count;
    ++p;
  }
}

// The header: the name before the first '(', then declarations while the
// depth counter is not below 0, the counter and the inside flag carried from
// one declaration to the next.
std::optional<Header> HeaderByRules(std::string_view line) {
  const size_t n = line.size();
  Header header;
  size_t p = 0;
  while (p < n && line[p] != '(') header.name += line[p++];
  if (p >= n) return std::nullopt;
  ++p;
  int64_t depth = 0;
  bool inside = false;
  while (depth >= 0) {
    ColumnDecl column;
    while (p < n && line[p] != ' ') column.nev += line[p++];
    if (p >= n) return std::nullopt;
    ++p;
    if (p >= n) return std::nullopt;
    if (line[p] == 'i') column.id = 'I';
    if (line[p] == 'c') column.id = 'S';
    std::string size;
    for (;;) {
      if (line[p] == ',') break;
      if (depth < 0) break;
      ++p;
      if (p >= n) return std::nullopt;
      const char c = line[p];
      if (c == '(') {
        ++depth;
        inside = true;
      }
      if (c == ')') {
        --depth;
        inside = false;
      }
      if (inside && c != '(') size += c;
    }
    column.meret = size;
    header.columns.push_back(column);
    p += 2;
  }
  return header;
}

// A row line: values bare or quoted, ended by a quote or a comma.
std::vector<std::string> RowByRules(std::string_view line) {
  std::vector<std::string> row;
  size_t p = 0;
  while (p < line.size()) {
    if (line[p] == '\'') ++p;
    std::string value;
    while (p < line.size() && line[p] != '\'' && line[p] != ',') value += line[p++];
    if (p < line.size() && line[p] == '\'') ++p;
    row.push_back(value);
    ++p;
  }
  return row;
}

bool ColumnsEqual(const std::vector<ColumnDecl>& a, const std::vector<ColumnDecl>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].nev != b[i].nev || a[i].id != b[i].id || a[i].meret != b[i].meret) return false;
  }
  return true;
}

// A thrown LineError must point into the line or just past its end.
void CheckLineError(const LineError& e, std::string_view line, const char* scanner) {
  if (e.column > line.size() + 1 || e.message.empty()) Broken(scanner, line);
}

void CheckFirstLine(std::string_view line) {
  const std::optional<int64_t> expected = CountByRules(line);
  try {
    const int32_t count = CountRelations(line);
    if (!expected || *expected != count) Broken("CountRelations disagrees with the rules", line);
  } catch (const LineError& e) {
    CheckLineError(e, line, "CountRelations");
    if (expected) Broken("CountRelations rejected a countable first line", line);
  }
}

void CheckHeader(std::string_view line) {
  const std::optional<Header> expected = HeaderByRules(line);
  try {
    const Header header = ParseHeaderLine(line);
    if (!expected) Broken("ParseHeaderLine accepted a line the rules cannot read", line);
    if (header.name != expected->name || !ColumnsEqual(header.columns, expected->columns)) {
      Broken("ParseHeaderLine disagrees with the rules", line);
    }
  } catch (const LineError& e) {
    CheckLineError(e, line, "ParseHeaderLine");
    if (expected) Broken("ParseHeaderLine rejected a header the rules read", line);
  }
}

void CheckRow(std::string_view line) {
  std::vector<std::string_view> values;
  SplitRow(line, values);
  const std::vector<std::string> expected = RowByRules(line);
  if (values.size() != expected.size()) Broken("SplitRow gives a different number of values", line);
  if (CountValues(line) != expected.size()) Broken("CountValues gives a different count", line);
  for (size_t i = 0; i < values.size(); ++i) {
    // Values are views into the line.
    if (values[i].data() < line.data() ||
        values[i].data() + values[i].size() > line.data() + line.size()) {
      Broken("SplitRow gives a value outside the line", line);
    }
    if (values[i] != expected[i]) Broken("SplitRow disagrees with the rules", line);
  }
}

// Lines are consecutive views into the text, each ended by "\n", "\r\n" or
// the end of the text; after the read that reports the end, reads deliver
// nothing and leave the line alone.
void CheckLines(std::string_view text) {
  LineReader reader(text);
  std::string_view line;
  size_t pos = 0;
  for (;;) {
    const bool more = reader.Read(line);
    if (line.data() != text.data() + pos) Broken("LineReader skipped bytes", text);
    pos += line.size();
    if (!more) {
      const std::string_view rest = text.substr(pos);
      if (!(rest.empty() || rest == "\r")) Broken("LineReader stopped early", text);
      break;
    }
    if (text.substr(pos, 1) == "\n") {
      pos += 1;
    } else if (text.substr(pos, 2) == "\r\n") {
      pos += 2;
    } else {
      Broken("LineReader ended a line without a line break", text);
    }
  }
  const std::string_view last = line;
  if (reader.Read(line) || line.data() != last.data() || line.size() != last.size()) {
    Broken("LineReader read past the end", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckFirstLine(text);
  CheckHeader(text);
  CheckRow(text);
  CheckLines(text);
  return 0;
}
