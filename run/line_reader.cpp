/*
 * Hands out a text line by line as views into it, copying nothing.
 */
#include "run/line_reader.h"

#include <cstring>

// True means the line ended in a line break; an unended rest is still put in `line`, but with
// false.
bool LineReader::Read(std::string_view& line) {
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
