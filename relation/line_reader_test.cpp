#include "relation/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Every line a reader delivers, up to and including the read that reports
// end of file; that last line is marked with a trailing "<eof>".
std::vector<std::string> ReadAll(std::string_view text) {
  LineReader reader(text);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.Read(line)) lines.emplace_back(line);
  lines.push_back(std::string(line) + "<eof>");
  return lines;
}

TEST(LineReader, LinesAndEndOfFile) {
  const struct {
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      // A line break as the last character does not report end of file: the
      // read after it does, delivering nothing.
      {"x\ny\nz\n", {"x", "y", "z", "<eof>"}},
      // The last line without a line break arrives with end of file.
      {"x\ny\nz", {"x", "y", "z<eof>"}},
      {"", {"<eof>"}},
      {"\n", {"", "<eof>"}},
      {"\n\n", {"", "", "<eof>"}},
      {"a\n\nb\n", {"a", "", "b", "<eof>"}},
      // One carriage return at the end of a line is removed, and only one.
      {"a\r\nb\r\n", {"a", "b", "<eof>"}},
      {"a\r\r\n", {"a\r", "<eof>"}},
      {"a\r", {"a<eof>"}},
      {"\r\n", {"", "<eof>"}},
      // A carriage return inside a line stays.
      {"a\rb\n", {"a\rb", "<eof>"}},
      {"   \n", {"   ", "<eof>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text), c.lines) << c.text;
}

TEST(LineReader, ReadsAfterEndOfFileLeaveTheLineAlone) {
  LineReader reader("a\nlast");
  std::string_view line;
  ASSERT_TRUE(reader.Read(line));
  EXPECT_EQ(reader.line_number(), 1u);
  EXPECT_FALSE(reader.at_end());
  EXPECT_FALSE(reader.Read(line));
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.line_number(), 2u);

  line = "untouched";
  EXPECT_FALSE(reader.Read(line));
  EXPECT_FALSE(reader.Read(line));
  EXPECT_EQ(line, "untouched");
  EXPECT_EQ(reader.line_number(), 2u);
}

}  // namespace
