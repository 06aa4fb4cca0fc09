/*
 * Checks the three functions through tables of cases: Printable on what it escapes and what it
 * leaves alone, then CharacterCount and FirstCharacters on one shared text that mixes characters
 * of one, two and four bytes. Each row carries its input and the exact result expected. A failed
 * row is reported with its name or count, and the rows after it still run.
 */
#include "base/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Printable, EscapesWhatCouldSteerATerminalAndKeepsTheRest) {
  const struct {
    const char* name;
    // A view, so that the NUL case can carry its length with the sv suffix; built from a plain
    // literal it would end at the NUL.
    std::string_view text;
    std::string shown;
  } cases[] = {
      {"plain text", "natjoin: big.rel:3:7: A(x int)", "natjoin: big.rel:3:7: A(x int)"},
      {"a backslash stays", "a\\033b", "a\\033b"},
      {"escape sequences", "\x1b]0;owned\x07\x1b[2J\x1b[31mred",
       "\\033]0;owned\\007\\033[2J\\033[31mred"},
      {"line breaks, tab, carriage return", "a\nb\tc\rd", "a\\012b\\011c\\015d"},
      {"NUL and DEL", "x\0y\x7f"sv, "x\\000y\\177"},
      {"UTF-8 of two, three and four bytes", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"no-break space, the first character past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      // U+009B is CSI, which some terminals take as ESC [.
      {"C1 control as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\302\\2332J"},
      {"C1 control as a lone byte",
       "\x9b"
       "2J",
       "\\2332J"},
      {"byte that starts no character", "\xff\xfe", "\\377\\376"},
      {"character cut short", "a\xe6\x97", "a\\346\\227"},
      {"character cut short by another", "\xe6\x97\xc3\xa9", "\\346\\227\xc3\xa9"},
      {"overlong slash", "\xc0\xaf", "\\300\\257"},
      {"overlong three-byte form", "\xe0\x80\xaf", "\\340\\200\\257"},
      {"surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.name;
}

TEST(Printable, CountsAndCutsByCharacters) {
  const std::string_view text = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80!";  // "été 😀!"
  // The text has 11 bytes (2+1+2+1+4+1) but 6 characters, as continuation bytes are not counted.
  EXPECT_EQ(CharacterCount(text), 6u);
  EXPECT_EQ(CharacterCount(""), 0u);
  const struct {
    size_t characters;
    std::string_view start;
  } cases[] = {
      {0, ""},
      {1, "\xc3\xa9"},
      {2, "\xc3\xa9t"},
      {4, "\xc3\xa9t\xc3\xa9 "},
      {5, "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {6, text},
      {100, text},
  };
  // A cut falls only before a byte that starts a character: for 1 it comes at byte 2, after both
  // bytes of the first. A count past the end, such as 100, gives the whole text.
  for (const auto& c : cases)
    EXPECT_EQ(FirstCharacters(text, c.characters), c.start) << c.characters;
}

}  // namespace
