#ifndef NATJOIN_RUN_HEADER_LINE_H_
#define NATJOIN_RUN_HEADER_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "relation/packed_relation.h"

/// A relation's name and column declarations, as a header line gives them.
struct Header {
  std::string name;
  std::vector<ColumnDecl> columns;
};

/// Reads a header line such as `Item(No int, Colour char(10))`. The name is
/// everything before the first '('. Each declaration is a name up to the next
/// space, one space, a type word whose first letter gives the type code ('i'
/// 'I', 'c' 'S', else a space), and any text within parentheses as the size;
/// a declaration ends at the next comma, and the one character after that
/// comma is skipped. The header ends at the ')' that closes its '('; the
/// rest of the line is ignored. Throws LineError where the line ends before
/// the header does.
Header ParseHeaderLine(std::string_view line);

#endif  // NATJOIN_RUN_HEADER_LINE_H_
