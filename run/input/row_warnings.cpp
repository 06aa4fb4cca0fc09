/*
 * Turns row lines whose reading may surprise their writer into messages that say how they were
 * read. WalkQuotes repeats the split of a line into values and notes the first quote slip on the
 * way; QuoteMessage words that slip together with the values. CheckRowLines goes through a run of
 * row lines and adds warnings to the caller's InputWarnings, while WrongWidth explains one row
 * with the wrong number of values and returns an error. Nothing is kept here between calls.
 */
#include "run/input/row_warnings.h"

#include <cstring>
#include <vector>

#include "run/input/header_line.h"

namespace {

std::string Plural(size_t n, const char* word) {
  // Only a count of 1 leaves the word bare: 1 gives "1 value", 0 gives "0 values".
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The first place in a row line where a quote is read otherwise than it
// looks, and what of.
struct QuoteSlip {
  enum class What {
    kNone,
    kInValue,       // a quote ends a value it did not open
    kAfterClosing,  // the byte after a closing quote is dropped, and it is no comma
    kCommaInQuotes  // a comma ends a value a quote opened
  };
  What what = What::kNone;
  // Counted from 0; the callers add 1 to get the column they report.
  size_t at = 0;  // offset of the quote, the dropped byte or the comma
};

// Splits `line` as the row scan does, keeping the values, and finds its
// first quote slip.
QuoteSlip WalkQuotes(std::string_view line, std::vector<std::string_view>& values) {
  QuoteSlip slip;
  const auto note = [&](QuoteSlip::What what, size_t at) {
    // Only the first slip is kept, since it shifts how the rest of the line is read. In 'x,y' the
    // comma at offset 2 is the slip; the quote at offset 4, which then ends a bare y, merely
    // follows from it.
    if (slip.what == QuoteSlip::What::kNone) slip = {what, at};
  };
  const size_t end = line.size();
  size_t p = 0;
  while (p < end) {
    const bool opened = line[p] == '\'';
    if (opened) ++p;
    size_t d = p;
    while (d < end && line[d] != '\'' && line[d] != ',') ++d;
    // The values are views into the line and must not outlive its bytes. They are appended, so a
    // caller that reuses the vector has to clear it first.
    values.push_back(line.substr(p, d - p));
    const bool quote = d < end && line[d] == '\'';
    if (quote && !opened) note(QuoteSlip::What::kInValue, d);
    if (!quote && opened && d < end) note(QuoteSlip::What::kCommaInQuotes, d);
    // A closing quote at the end of the line drops nothing, and a comma after one is the ordinary
    // separator, so neither is a slip.
    if (quote && opened && d + 1 < end && line[d + 1] != ',') {
      note(QuoteSlip::What::kAfterClosing, d + 1);
    }
    // A comma is stepped over alone, a quote together with the byte after it. In 'a',b the quote
    // is at 2 and the next value starts at 4; in 1,O'Brien the quote is at 3, so B is lost and the
    // next value is rien. When the delimiter is the last byte, p reaches or passes the end and no
    // empty value is added.
    p = d + 1 + (quote ? 1 : 0);
  }
  return slip;
}

// The values as read, for a message: 'a', 'b', ... (a few, each cut short).
std::string ValuesRead(const std::vector<std::string_view>& values) {
  constexpr size_t kValues = 6;
  constexpr size_t kBytes = 24;
  std::string text;
  // Of 8 values the first 6 are shown and then ", ..."; a value of 30 bytes is shown as its first
  // 24 and three dots inside the quotes.
  for (size_t i = 0; i < values.size() && i < kValues; ++i) {
    if (i > 0) text += ", ";
    text +=
        "'" + std::string(values[i].substr(0, kBytes)) + (values[i].size() > kBytes ? "...'" : "'");
  }
  if (values.size() > kValues) text += ", ...";
  return text;
}

std::string QuoteMessage(std::string_view line, const QuoteSlip& slip,
                         const std::vector<std::string_view>& values) {
  const std::string read = ": the line is read as " + ValuesRead(values);
  switch (slip.what) {
    case QuoteSlip::What::kInValue: {
      // The byte before the quote only picks the wording: a tab or a space there is often meant as
      // layout, yet it is part of the value that the quote ends.
      const char before = slip.at > 0 ? line[slip.at - 1] : ',';
      if (before == '\t') {
        return "a tab is no separator: the quote after it ends the value, and the character "
               "after the quote is dropped" +
               read;
      }
      if (before == ' ') {
        return "a space before the quote: the quote ends the value there, and the character "
               "after it is dropped" +
               read;
      }
      return "a single quote inside a value ends it, and the character after the quote is "
             "dropped" +
             read;
    }
    case QuoteSlip::What::kAfterClosing:
      return "the character after a closing quote is dropped" + read;
    case QuoteSlip::What::kCommaInQuotes:
      return "a comma between quotes still ends the value" + read;
    case QuoteSlip::What::kNone:
      break;
  }
  return "";
}

// Does the whole walk and ignores the slip, so the count agrees with the values a quote message
// would list.
size_t CountValues(std::string_view line) {
  std::vector<std::string_view> values;
  WalkQuotes(line, values);
  return values.size();
}

// An empty line is not blank in this sense: it ends a block, while a line of spaces or tabs is a
// row.
bool BlankButSpaces(std::string_view line) {
  return !line.empty() && line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

void CheckRowLines(std::string_view rows, size_t first_line, const std::string& relation,
                   InputWarnings& warnings) {
  std::vector<std::string_view> values;
  size_t number = first_line;
  std::string_view previous;  // the line before, a row too
  std::string_view line_at;
  // The steps in the loop header run after a continue too, so empty lines are still numbered and
  // still become the previous line.
  for (size_t at = 0; at < rows.size(); previous = line_at, ++number) {
    const char* begin = rows.data() + at;
    const auto* found = static_cast<const char*>(std::memchr(begin, '\n', rows.size() - at));
    const size_t length = found == nullptr ? rows.size() - at : static_cast<size_t>(found - begin);
    std::string_view line(begin, length);
    // Steps over the line break as well. After a last line without one, this lands one past the
    // end, which also ends the loop.
    at += length + 1;
    // One carriage return belongs to the line break. It must go before the last byte is tested
    // below, or a trailing comma or a header's ')' would be missed in such files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_at = line;
    if (line.empty()) continue;
    // Each kind of slip needs a quote somewhere in the line, so a line without one skips the walk.
    if (std::memchr(line.data(), '\'', line.size()) != nullptr) {
      values.clear();
      const QuoteSlip slip = WalkQuotes(line, values);
      if (slip.what != QuoteSlip::What::kNone) {
        const WarningKind kind = slip.what == QuoteSlip::What::kCommaInQuotes
                                     ? WarningKind::kCommaInQuotes
                                     : WarningKind::kQuoteInValue;
        // The message copies values out of the line, so it is built only while this kind is still
        // wanted; otherwise the row is just counted.
        if (warnings.Wanted(kind)) {
          warnings.Add(kind, number, slip.at + 1, QuoteMessage(line, slip, values), line);
        } else {
          warnings.Count(kind, 1);
        }
      }
    }
    // Tested apart from the quotes, so one line can be noted twice: 'a, has a comma after an
    // opened quote, and the same comma ends the line.
    if (line.back() == ',') {
      if (warnings.Wanted(WarningKind::kTrailingComma)) {
        warnings.Add(WarningKind::kTrailingComma, number, line.size(),
                     "a comma at the end of a line adds no value: the row is read as " +
                         Plural(CountValues(line), "value") + " (an empty value is written '')",
                     line);
      } else {
        warnings.Count(WarningKind::kTrailingComma, 1);
      }
    } else if (line.back() == ')' && LooksLikeHeader(line)) {
      warnings.Add(WarningKind::kHeaderAsRow, number, 0,
                   "this line looks like a relation header, but it is read as a row of " +
                       relation +
                       (BlankButSpaces(previous)
                            ? ": the line before it is blank but for spaces, and only an empty "
                              "line ends a block"
                            : ": an empty line must come before a header"),
                   line);
    }
  }
}

// Tries the causes in order and returns the first that applies. Blank lines and headers come first
// because the whole line is then misplaced, and advice about its commas or quotes would mislead.
// The line must not be empty, as its last byte is read.
LineError WrongWidth(std::string_view line, size_t values, size_t width,
                     const std::string& relation) {
  const std::string counts = "row has " + Plural(values, "value") + " but relation " + relation +
                             " has " + Plural(width, "column");
  if (BlankButSpaces(line)) {
    return {0, "this line is blank but for spaces, so it is read as a row of relation " + relation +
                   " (" + Plural(values, "value") + " for " + Plural(width, "column") +
                   "); the line that ends a block must be empty"};
  }
  if (LooksLikeHeader(line)) {
    return {0,
            "this line looks like a relation header; an empty line must come before it "
            "(read as a row of relation " +
                relation + ", it has " + Plural(values, "value") + " for " +
                Plural(width, "column") + ")"};
  }
  std::vector<std::string_view> read;
  const QuoteSlip slip = WalkQuotes(line, read);
  if (slip.what == QuoteSlip::What::kCommaInQuotes) {
    return {slip.at + 1, counts + ": a value cannot hold a comma, not even between quotes"};
  }
  if (slip.what != QuoteSlip::What::kNone) {
    return {slip.at + 1, counts +
                             ": a value cannot hold a single quote: write it without one, or "
                             "use another character"};
  }
  // A trailing comma explains only a row that is too short: "2," is 1 value where 2 are needed.
  // With too many values, the plain counts are given.
  if (line.back() == ',' && values < width) {
    // The end of the line is what matters here, so a long line keeps its last 17 bytes after three
    // dots, 20 in all.
    const std::string shown =
        line.size() <= 20 ? std::string(line) : "..." + std::string(line.substr(line.size() - 17));
    return {line.size(), counts + ": '" + shown + "' is " + Plural(values, "value") +
                             ", as a comma at the end of a line adds none; an empty value is "
                             "written ''"};
  }
  return {0, counts};
}
