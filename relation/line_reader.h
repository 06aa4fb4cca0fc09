#ifndef NATJOIN_RELATION_LINE_READER_H_
#define NATJOIN_RELATION_LINE_READER_H_

#include <cstddef>
#include <cstring>
#include <string_view>

/// Finds the line of `text` that starts at `pos`: sets `line` to the text
/// from `pos` to the next line break, without one carriage return that ends
/// it, and returns the position after that line break. When no line break
/// follows, `line` is the rest of the text (its one ending carriage return
/// dropped as well) and the result is std::string_view::npos. Every reader
/// of lines finds them here.
inline size_t NextLine(std::string_view text, size_t pos, std::string_view& line) {
  const char* start = text.data() + pos;
  const size_t left = text.size() - pos;
  const auto* end = left == 0 ? nullptr : static_cast<const char*>(std::memchr(start, '\n', left));
  size_t length = end == nullptr ? left : static_cast<size_t>(end - start);
  const size_t next = end == nullptr ? std::string_view::npos : pos + length + 1;
  if (length > 0 && start[length - 1] == '\r') --length;
  line = std::string_view(start, length);
  return next;
}

/// Reads text one line at a time. A line is the text before the next line
/// break, without one carriage return that ends it. A read that reaches the
/// end of the text before a line break reports end of file; every read after
/// that delivers nothing.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  /// Reads the next line into `line`. Returns false when the read reported
  /// end of file: then `line` holds what it took (possibly nothing) on the
  /// first such read, and is left unchanged on every later one.
  bool Read(std::string_view& line) {
    if (at_end_) return false;
    ++line_number_;
    const size_t next = NextLine(text_, pos_, line);
    at_end_ = next == std::string_view::npos;
    pos_ = at_end_ ? text_.size() : next;
    return !at_end_;
  }
  /// Moves on past `bytes` bytes of the text not read yet, which held
  /// `count` lines as Read would deliver them; `at_end` when the last of them
  /// reported end of file.
  void Skip(size_t bytes, size_t count, bool at_end) {
    pos_ += bytes;
    line_number_ += count;
    at_end_ = at_end;
  }
  /// Whether a read has reported end of file.
  bool at_end() const { return at_end_; }
  /// The text not read yet.
  std::string_view rest() const { return text_.substr(pos_); }
  /// Number of the line the last read delivered, from 1.
  size_t line_number() const { return line_number_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_number_ = 0;
  bool at_end_ = false;
};

#endif  // NATJOIN_RELATION_LINE_READER_H_
