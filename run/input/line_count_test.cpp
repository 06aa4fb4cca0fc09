#include "run/input/line_count.h"

#include <gtest/gtest.h>

#include <string>

#include "relation/line_reader.h"
#include "tests/xorshift.h"

namespace {

// The count as LineReader gives it, a line at a time, and whether an empty
// line ended it.
struct Count {
  size_t lines = 0;
  bool found_empty = false;
  bool operator==(const Count&) const = default;
};
Count ReferenceCount(std::string_view text) {
  LineReader lines(text);
  std::string_view line;
  Count count;
  while (lines.Read(line)) {
    if (line.empty()) {
      count.found_empty = true;
      break;
    }
    ++count.lines;
  }
  return count;
}

Count Counted(std::string_view text) {
  Count count;
  count.lines = LinesBeforeEmptyLine(text, &count.found_empty);
  EXPECT_EQ(LinesBeforeEmptyLine(text), count.lines);
  return count;
}

TEST(LinesBeforeEmptyLine, CountsAsTheLineReaderDoes) {
  const std::string cases[] = {"",         "\n",       "\r\n",       "a",          "a\n",
                               "a\nb",     "a\n\nb\n", "a\r\n\r\nb", "a\r\r\nb\n", "\r\r\n\n",
                               "a\rb\n\n", "a\n\r",    "a\n\r\r\n"};
  for (const std::string& text : cases) {
    EXPECT_EQ(Counted(text), ReferenceCount(text)) << "text '" << text << "'";
  }
  // Empty lines and carriage returns on every side of the 64-byte words
  // the count looks at, in random texts of breaks, returns and values.
  Xorshift random(3);
  const char alphabet[] = {'a', ',', '\n', '\r'};
  for (int round = 0; round < 20000; ++round) {
    const size_t size = random.Below(300);
    std::string text(size, 'a');
    // Mostly values and breaks, so that long runs of lines come before an
    // empty one.
    for (char& c : text)
      c = random.Below(8) == 0 ? alphabet[random.Below(4)] : (random.Below(6) == 0 ? '\n' : 'a');
    // Part of a larger text: the count must not look past its end.
    const std::string padded = text + "\n\n";
    const std::string_view view(padded.data(), size);
    ASSERT_EQ(Counted(view), ReferenceCount(view)) << "text '" << text << "'";
  }
}

}  // namespace
