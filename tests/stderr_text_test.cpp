// What natjoin writes to standard error is text for the user's terminal:
// names from the file and the command line carry no control bytes to it,
// which could set its title, clear it or colour what follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/binary_run.h"

namespace {

// The first byte of `text` below a space or DEL, other than a line break
// that ends a line, or npos.
size_t FirstControlByte(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && i > 0 && text[i - 1] != '\n') continue;
    if (byte < 0x20 || byte == 0x7F) return i;
  }
  return std::string::npos;
}

TEST(StandardError, ShowsControlBytesInNamesAsText) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error, or its start where `lines` > 1
    size_t lines;
  } cases[] = {
      {"input name",
       {"in\x1b]0;owned\x07.rel", "out"},
       1,
       "natjoin: cannot open in\\033]0;owned\\007.rel: No such file or directory\n",
       1},
      {"line break in the input name",
       {"a\nb.rel", "out"},
       1,
       "natjoin: cannot open a\\012b.rel: No such file or directory\n",
       1},
      {"file and column names in a syntax error",
       {"bad\x1b[2J.rel", "out"},
       1,
       "natjoin: bad\\033[2J.rel:3:3: column declaration \"\\033[31mQty)\" has no space between "
       "the column name and its type\n"
       "  3 | A(\\033[31mQty)\n"
       "    |   ^\n",
       3},
      {"unknown option",
       {"--\x1b[2Jx", "in.rel", "out"},
       2,
       "natjoin: unrecognized option '--\\033[2Jx'\n",
       3},
      {"relation names in --explain",
       {"--explain", "ex.rel", "out"},
       0,
       "natjoin: join 1 of 1: A\\2332J (1 row) with B\\033[2J (1 row) on K -> 1 row; index built "
       "in ",
       8},
  };
  const ScratchDir dir;
  dir.Write("bad\x1b[2J.rel", "JOIN(A)\n\nA(\x1b[31mQty)\n1\n");
  dir.Write("in.rel", kItems);
  dir.Write("ex.rel",
            "JOIN(A,B)\n\nA\x9b"
            "2J(K int)\n1\n\nB\x1b[2J(K int)\n1\n");
  for (const auto& c : cases) {
    const RunResult run = RunNatjoin(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
    EXPECT_EQ(FirstControlByte(run.err), std::string::npos) << c.label << ": " << run.err;
    EXPECT_EQ(static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')), c.lines)
        << c.label << ": " << run.err;
    if (c.lines == 1) {
      EXPECT_EQ(run.err, c.err) << c.label;
    } else {
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.label;
    }
  }
}

}  // namespace
