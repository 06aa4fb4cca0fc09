#ifndef NATJOIN_TESTS_OUTPUT_DIFFERENCE_H_
#define NATJOIN_TESTS_OUTPUT_DIFFERENCE_H_

// Comparing two outputs that may be long: a failure names the sizes and
// the first line that differs, never the whole texts, whose diff can take
// more memory than the machine has.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

/// `text` with bytes outside printable ASCII, the backslash and the quote
/// written as escapes (\n, \t, \r, \xHH), at most `limit` bytes of it, and
/// "..." when it was longer.
inline std::string Escaped(std::string_view text, size_t limit = 160) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\\' || c == '"') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

/// How `got` differs from `expected`: both sizes, then the first line that
/// differs (numbered from 1) as each has it, from a little before the first
/// differing byte when the line is long. Empty when they are equal. Meant
/// for `EXPECT_EQ(DescribeDifference(got, expected), "")` wherever outputs
/// may be large.
inline std::string DescribeDifference(std::string_view got, std::string_view expected) {
  if (got == expected) return "";
  const auto [from, _] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const size_t at = static_cast<size_t>(from - got.begin());
  const size_t line_start = at == 0 ? 0 : got.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  const size_t line = 1 + static_cast<size_t>(std::count(got.begin(), got.begin() + at, '\n'));
  // Long lines are shown from shortly before the difference.
  const size_t shown_from = at - line_start > 60 ? at - 40 : line_start;
  auto line_of = [&](std::string_view text) {
    const std::string_view rest = text.substr(shown_from);
    return std::string(shown_from > line_start ? "..." : "") +
           Escaped(rest.substr(0, std::min(rest.find('\n'), rest.size())));
  };
  return "got " + std::to_string(got.size()) + " bytes, expected " +
         std::to_string(expected.size()) + "; they differ first at byte " + std::to_string(at) +
         ", on line " + std::to_string(line) + ":\n  got      \"" + line_of(got) +
         (at == got.size() ? "\" (the end)" : "\"") + "\n  expected \"" + line_of(expected) +
         (at == expected.size() ? "\" (the end)" : "\"");
}

#endif  // NATJOIN_TESTS_OUTPUT_DIFFERENCE_H_
