/*
 * Implements the parts of OutputBuffer that hand bytes on, to a descriptor or a string.
 */
#include "run/output_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

OutputBuffer::OutputBuffer(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), buffer_(new char[kCapacity]) {}

OutputBuffer::OutputBuffer(std::string* target) : target_(target), buffer_(new char[kCapacity]) {}

// Flushing first keeps the bytes in order. After that a piece below the capacity of 1 MiB fits the
// empty buffer, and a larger or equal one goes straight out.
void OutputBuffer::AppendSlow(std::string_view bytes) {
  Flush();
  if (bytes.size() >= kCapacity) {
    WriteOut(bytes.data(), bytes.size());
    flushed_ += bytes.size();
    return;
  }
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

void OutputBuffer::Flush() {
  WriteOut(buffer_.get(), used_);
  // Counted after the write, so written() stays the same when WriteOut throws.
  flushed_ += used_;
  used_ = 0;
}

void OutputBuffer::WriteOut(const char* data, size_t size) {
  if (target_ != nullptr) {
    target_->append(data, size);
    return;
  }
  // write may take fewer bytes than asked, so the loop goes on with the rest.
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}
