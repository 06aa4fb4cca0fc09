#include "run/input/line_count.h"

#include <gtest/gtest.h>

#include <string>

#include "run/input/line_reader.h"
#include "tests/xorshift.h"

namespace {

// The count as LineReader gives it, a line at a time.
size_t ReferenceCount(std::string_view text) {
  LineReader lines(text);
  std::string_view line;
  size_t count = 0;
  while (lines.Read(line) && !line.empty()) ++count;
  return count;
}

TEST(LinesBeforeEmptyLine, CountsAsTheLineReaderDoes) {
  const std::string cases[] = {"",         "\n",       "\r\n",       "a",          "a\n",
                               "a\nb",     "a\n\nb\n", "a\r\n\r\nb", "a\r\r\nb\n", "\r\r\n\n",
                               "a\rb\n\n", "a\n\r",    "a\n\r\r\n"};
  for (const std::string& text : cases) {
    EXPECT_EQ(LinesBeforeEmptyLine(text), ReferenceCount(text)) << "text '" << text << "'";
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
    ASSERT_EQ(LinesBeforeEmptyLine(view), ReferenceCount(view)) << "text '" << text << "'";
  }
}

}  // namespace
