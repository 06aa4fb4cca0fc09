#ifndef NATJOIN_RUN_LINE_READER_H_
#define NATJOIN_RUN_LINE_READER_H_

#include <cstddef>
#include <cstring>
#include <string_view>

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
    const char* start = text_.data() + pos_;
    const size_t left = text_.size() - pos_;
    const void* found = left == 0 ? nullptr : std::memchr(start, '\n', left);
    size_t length;
    if (found == nullptr) {
      length = left;
      pos_ = text_.size();
      at_end_ = true;
    } else {
      length = static_cast<size_t>(static_cast<const char*>(found) - start);
      pos_ += length + 1;
    }
    if (length > 0 && start[length - 1] == '\r') --length;
    line = std::string_view(start, length);
    return !at_end_;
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

#endif  // NATJOIN_RUN_LINE_READER_H_
