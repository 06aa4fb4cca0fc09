#ifndef NATJOIN_RUN_INPUT_INPUT_WARNINGS_H_
#define NATJOIN_RUN_INPUT_INPUT_WARNINGS_H_

// Warnings: places where the file rules read a relation file otherwise
// than its text suggests. The file is read by the rules all the same; the
// user is told what was made of it.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// What a warning is about. Each kind is shown a few times, then counted.
enum class WarningKind {
  kHeaderSpacing,   // no space, or two, where the header rules want one
  kTypeWord,        // a type word that makes neither an integer nor a text column
  kCaseOnly,        // column names that differ only in case, so are not joined
  kQuoteInValue,    // a quote that does not open or close a value
  kCommaInQuotes,   // a comma between quotes, which still ends the value
  kTrailingComma,   // a comma at the end of a row line, which adds no value
  kHeaderAsRow,     // a header line read as a row, for want of an empty line
  kLastLineUnread,  // the last line has no line break, so is no row
  kBlocksUnread,    // text after the blocks the first line names
  kIgnoredOperand,  // a path after OUTPUT
  kCount
};

/// The lines that show `text`, line `line_number` of a file, with a caret
/// under its column `column` (from 1; 0 shows the line alone):
///     3 | Student(StudentId int,Name char(20))
///       |                        ^
/// made Printable, a long line cut to a stretch around the column.
std::string CaretLines(size_t line_number, std::string_view text, size_t column);

/// The warnings of one run, in the order they are found.
class InputWarnings {
 public:
  /// Warnings shown of each kind; the rest are counted.
  static constexpr size_t kShownPerKind = 3;

  /// Notes a warning at line `line` (from 1; 0 for one about no place in
  /// the file), column `column` (from 1; 0 for the whole line), whose text
  /// is `text`.
  void Add(WarningKind kind, size_t line, size_t column, std::string message,
           std::string_view text = {});
  /// Notes `more` warnings of `kind` found beyond those added.
  void Count(WarningKind kind, size_t more) { counts_[static_cast<size_t>(kind)] += more; }
  /// How many warnings of `kind` were found.
  size_t count(WarningKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  /// Whether a warning was found.
  bool empty() const;
  /// Whether another warning of `kind` would be shown: worth its message.
  bool Wanted(WarningKind kind) const { return count(kind) < kShownPerKind; }

  /// The warnings for standard error, about the file `file_name`: those
  /// shown in file order, each `natjoin: warning: FILE:LINE:COLUMN: ...`
  /// with its line and a caret, then a line for each kind with more than
  /// were shown. With `as_errors` (--strict), the same without "warning: ",
  /// and a last line saying why they fail the run. Made Printable.
  std::string Report(const std::string& file_name, bool as_errors) const;

 private:
  struct Shown {
    WarningKind kind;
    size_t line;
    size_t column;
    std::string message;
    std::string text;
  };
  std::vector<Shown> shown_;
  std::array<size_t, static_cast<size_t>(WarningKind::kCount)> counts_{};
};

/// Thrown with --strict when the input gave warnings: the run fails
/// with them as its errors, before anything is written.
class WarningsAreErrors : public std::runtime_error {
 public:
  WarningsAreErrors() : std::runtime_error("warnings are errors with --strict") {}
};

#endif  // NATJOIN_RUN_INPUT_INPUT_WARNINGS_H_
