#ifndef NATJOIN_RUN_HEADER_LINE_H_
#define NATJOIN_RUN_HEADER_LINE_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "relation/packed_relation.h"
#include "run/input/input_warnings.h"

/// A relation's name and column declarations, as a header line gives them.
struct Header {
  std::string name;
  std::vector<ColumnDecl> columns;
  /// Where each column's name starts in the line (from 0).
  std::vector<size_t> name_at;
};

/// Something in a header line that the rules read otherwise than it looks:
/// its kind, the column (from 1) and what was made of it.
struct HeaderNote {
  WarningKind kind;
  size_t column;
  std::string message;
};

/// Reads a header line such as `Item(No int, Colour char(10))`. The name is
/// everything before the first '('. Each declaration is a name up to the next
/// space, one space, a type word whose first letter gives the type code ('i'
/// 'I', 'c' 'S', else a space), and any text within parentheses as the size;
/// a declaration ends at the next comma, and the one character after that
/// comma is skipped. The header ends at the ')' that closes its '('; the
/// rest of the line is ignored. Throws LineError where the line ends before
/// the header does. With `notes`, appends to it each place read otherwise
/// than it looks: a comma followed by no space or by two, two spaces before
/// a type, a type word that begins with neither 'i' nor 'c'.
Header ParseHeaderLine(std::string_view line, std::vector<HeaderNote>* notes = nullptr);

/// Whether `line`, read as a row, looks like a relation header: it parses
/// as one, ends with its ')', holds no quote, and each of its columns has
/// a name and a type word that begins with 'i' or 'c'.
bool LooksLikeHeader(std::string_view line);

/// Finds column names that differ only in case from one of an earlier
/// relation of the chain, which are then not joined with it.
class CaseTwins {
 public:
  /// Notes the columns of the next relation, `header`, read from the line
  /// `line` at line `line_number`, in `warnings`; then counts them as
  /// earlier columns.
  void Add(const Header& header, size_t line_number, std::string_view line,
           InputWarnings& warnings);

 private:
  struct Earlier {
    std::string name;
    std::string relation;
    size_t line;
  };
  std::unordered_set<std::string> names_;              // every name so far
  std::unordered_map<std::string, Earlier> by_lower_;  // the first of each lower-case form
};

#endif  // NATJOIN_RUN_HEADER_LINE_H_
