/*
 * Collects the warnings about an input file and turns them into the text the user sees. Add counts
 * a warning under its kind, and stores its message and text only while that kind has places left,
 * so a mistake repeated on many rows stores few entries. Report sorts what was stored by position,
 * has CaretLines draw the line where there is one, and takes from the counts how many were left
 * out.
 */
#include "run/input/input_warnings.h"

#include <algorithm>

#include "base/printable.h"

namespace {

// The most characters of a line shown, and how many before the caret when
// a long line is cut.
constexpr size_t kShownCharacters = 100;
// Must stay below kShownCharacters, or the unsigned difference CaretLines takes would wrap.
constexpr size_t kBeforeCaret = 40;
// The bytes of a line kept with a warning: far more than is shown.
constexpr size_t kKeptBytes = 4096;

// What a kind is about, for the line that counts the warnings not shown.
const char* KindNoun(WarningKind kind) {
  // No default case, so a compiler that checks enum switches can point out a kind that has no
  // phrase.
  switch (kind) {
    case WarningKind::kHeaderSpacing:
      return "a space missing or doubled in a header";
    case WarningKind::kTypeWord:
      return "a type that is neither int nor char";
    case WarningKind::kCaseOnly:
      return "column names that differ only in case";
    case WarningKind::kQuoteInValue:
      return "a quote inside a value";
    case WarningKind::kCommaInQuotes:
      return "a comma between quotes";
    case WarningKind::kTrailingComma:
      return "a comma at the end of a row";
    case WarningKind::kHeaderAsRow:
      return "a header line read as a row";
    case WarningKind::kLastLineUnread:
      return "a last line that is not read";
    case WarningKind::kBlocksUnread:
      return "text after the last block read";
    case WarningKind::kIgnoredOperand:
      return "a path after OUTPUT";
    case WarningKind::kCount:
      break;
  }
  return "";
}

}  // namespace

std::string CaretLines(size_t line_number, std::string_view text, size_t column) {
  const std::string number = std::to_string(line_number);
  std::string shown = Printable(text);
  size_t caret = 0;
  if (column > 0) {
    // The text before the column is measured as printed, because an escape widens it: with a digit
    // and a tab before column 3, the tab shows as \011 and the caret goes 5 in, not 2.
    caret = CharacterCount(Printable(text.substr(0, std::min(column - 1, text.size()))));
    if (column - 1 > text.size()) caret += column - 1 - text.size();
  }
  const size_t characters = CharacterCount(shown);
  if (characters > kShownCharacters) {
    // A caret at most 60 in keeps the line's start. Further on, the cut begins 40 before it: caret
    // 150 gives start 110, and then 150 - 110 + 3 = 43, the 3 being the leading dots.
    const size_t start = caret > kShownCharacters - kBeforeCaret ? caret - kBeforeCaret : 0;
    std::string_view rest = shown;
    rest.remove_prefix(FirstCharacters(rest, start).size());
    const std::string_view kept = FirstCharacters(rest, kShownCharacters);
    std::string cut = (start > 0 ? "..." : "") + std::string(kept);
    if (kept.size() < rest.size()) cut += "...";
    if (start > 0) caret = caret - start + 3;
    shown = std::move(cut);
  }
  std::string lines = "  " + number + " | " + shown + "\n";
  if (column > 0)
    lines += "  " + std::string(number.size(), ' ') + " | " + std::string(caret, ' ') + "^\n";
  return lines;
}

void InputWarnings::Add(WarningKind kind, size_t line, size_t column, std::string message,
                        std::string_view text) {
  size_t& count = counts_[static_cast<size_t>(kind)];
  // The count rises even when nothing is stored: the first three calls find 0, 1 and 2, the fourth
  // finds 3 and returns.
  if (count++ >= kShownPerKind) return;
  // A column past the usual limit extends the copy, so that the caret still has its character
  // above it.
  shown_.push_back({kind, line, column, std::move(message),
                    std::string(text.substr(0, std::max(kKeptBytes, column + 1)))});
}

bool InputWarnings::empty() const {
  // Asks the counts, not the stored list, so warnings noted through Count alone are seen too.
  return std::all_of(counts_.begin(), counts_.end(), [](size_t n) { return n == 0; });
}

std::string InputWarnings::Report(const std::string& file_name, bool as_errors) const {
  std::vector<const Shown*> order;
  for (const Shown& warning : shown_) order.push_back(&warning);
  // In file order; a warning about no place in the file first.
  std::stable_sort(order.begin(), order.end(), [](const Shown* a, const Shown* b) {
    return a->line != b->line ? a->line < b->line : a->column < b->column;
  });
  const std::string lead = as_errors ? "natjoin: " : "natjoin: warning: ";
  const std::string file = Printable(file_name);
  std::string report;
  for (const Shown* warning : order) {
    report += lead;
    if (warning->line > 0) {
      report += file + ":" + std::to_string(warning->line);
      if (warning->column > 0) report += ":" + std::to_string(warning->column);
      report += ": ";
    }
    report += Printable(warning->message) + "\n";
    if (warning->line > 0 && !warning->text.empty()) {
      report += CaretLines(warning->line, warning->text, warning->column);
    }
  }
  size_t total = 0;
  for (size_t k = 0; k < counts_.size(); ++k) {
    // Totals include the warnings not shown, so --strict reports the full number.
    total += counts_[k];
    if (counts_[k] <= kShownPerKind) continue;
    report += lead + file + ": " + std::to_string(counts_[k] - kShownPerKind) + " more with " +
              KindNoun(static_cast<WarningKind>(k)) + " (" + std::to_string(counts_[k]) +
              " in all)\n";
  }
  if (as_errors) {
    report += "natjoin: " + std::to_string(total) + (total == 1 ? " warning" : " warnings") +
              ", and --strict makes them errors: nothing was written\n";
  }
  return report;
}
