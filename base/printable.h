#ifndef NATJOIN_BASE_PRINTABLE_H_
#define NATJOIN_BASE_PRINTABLE_H_

#include <cstddef>
#include <string>
#include <string_view>

// Text bound for a terminal or standard error, where names from the input
// and the command line must not steer the terminal: an escape sequence in
// a relation name could set its title, clear the screen or colour the lines
// after it.

/// `text` with every byte that a terminal could take as a command written
/// as a backslash and three octal digits (the escape byte as \033): the
/// control characters (below 0x20, 0x7F, and U+0080 to U+009F), line
/// breaks among them, and every byte that is not part of a well-formed
/// UTF-8 character. Everything else, backslashes too, stays as it is.
std::string Printable(std::string_view text);

/// The characters of `text`, which is UTF-8 (as Printable gives): the
/// columns it takes on a terminal, one a character.
size_t CharacterCount(std::string_view text);

/// The longest start of `text` (UTF-8) that holds at most `characters`
/// characters, never half of one.
std::string_view FirstCharacters(std::string_view text, size_t characters);

#endif  // NATJOIN_BASE_PRINTABLE_H_
