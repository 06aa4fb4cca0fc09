#ifndef NATJOIN_RUN_INPUT_ERROR_H_
#define NATJOIN_RUN_INPUT_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>

/// Something wrong with a relation file, where the user can find it: a line
/// (from 1; 0 when the whole file is meant) and a column (from 1; 0 when the
/// whole line is meant).
class InputError : public std::runtime_error {
 public:
  /// `context`, when given, shows the line at fault (see CaretLines).
  InputError(std::string file, size_t line, size_t column, const std::string& message,
             std::string context = {})
      : std::runtime_error(message),
        file_(std::move(file)),
        line_(line),
        column_(column),
        context_(std::move(context)) {}

  const std::string& file() const { return file_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  /// The lines that show the line at fault with a caret under the column,
  /// Printable; empty when there is none to show.
  const std::string& context() const { return context_; }
  /// "FILE:LINE:COLUMN: message", leaving out a line or column that is 0.
  std::string Describe() const {
    std::string where = file_;
    if (line_ > 0) where.append(":").append(std::to_string(line_));
    if (line_ > 0 && column_ > 0) where.append(":").append(std::to_string(column_));
    where.append(": ").append(what());
    return where;
  }

 private:
  std::string file_;
  size_t line_;
  size_t column_;
  std::string context_;
};

/// A fault found within one line: the column (from 1, 0 for the whole
/// line) and what is wrong. The reader adds the file and line.
struct LineError {
  size_t column;
  std::string message;
};

#endif  // NATJOIN_RUN_INPUT_ERROR_H_
