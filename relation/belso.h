#ifndef NATJOIN_RELATION_BELSO_H_
#define NATJOIN_RELATION_BELSO_H_

#include <iostream>
#include <string>
#include <vector>

/// One column of a relation: its type code, declared size, name and values.
/// A plain value: copying a column copies all of its values.
struct Belso {
  /// Type code: 'I' for an int column, 'S' for a char(N) column, a space for
  /// a column whose type word began with neither letter.
  char id = ' ';
  /// The size written between the type word's parentheses, kept as text.
  std::string meret;
  /// The column name.
  std::string nev;
  /// The column's values, one per row, in row order.
  std::vector<std::string> ertekek;

  /// Sets the type code.
  void SetId(char c) { id = c; }
  /// Sets the column name.
  void SetNev(std::string name) { nev = std::move(name); }

  /// Appends `value` when this is an int column ('I'). Otherwise writes the
  /// int-mismatch message to `out`, flushes it, reads and discards one
  /// non-blank character from `in` (returning at once at end of input) and
  /// leaves the values unchanged.
  void BeteszInt(std::string value, std::ostream& out = std::cout, std::istream& in = std::cin);
  /// As BeteszInt, for char columns ('S') and the string-mismatch message.
  void BeteszStr(std::string value, std::ostream& out = std::cout, std::istream& in = std::cin);
};

/// A column with `column`'s type code, size and name and no values.
inline Belso DeclarationOf(const Belso& column) {
  Belso declaration;
  declaration.id = column.id;
  declaration.meret = column.meret;
  declaration.nev = column.nev;
  return declaration;
}

/// The message BeteszInt writes on a type mismatch: single-byte text, with
/// the accented a as the byte 0xE1.
inline constexpr char kIntMismatchMessage[] = "HIBA!! Integerbe akart\xE1l Stringet tenni!";
/// The message BeteszStr writes on a type mismatch.
inline constexpr char kStrMismatchMessage[] = "HIBA!! Stringbe akart\xE1l Integert tenni!";

#endif  // NATJOIN_RELATION_BELSO_H_
