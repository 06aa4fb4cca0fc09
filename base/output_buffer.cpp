#include "base/output_buffer.h"

#include <algorithm>
#include <cerrno>

#include "base/system_error.h"
#include "base/write_all.h"

OutputBuffer::OutputBuffer(int fd, std::string path, uint64_t direct_from, uint64_t at)
    : fd_(fd),
      path_(std::move(path)),
      // Chunks stay on their boundaries in the file only from one of them.
      direct_from_(at % kChunk == 0 ? direct_from : kNeverDirect),
      own_buffer_(kBufferSize),
      buffer_(own_buffer_.data()),
      flushed_(at) {}

OutputBuffer::OutputBuffer(std::string* target)
    : target_(target), own_buffer_(kBufferSize), buffer_(own_buffer_.data()) {}

OutputBuffer::OutputBuffer(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)),
      chunk_(kSinkChunk),
      own_buffer_(2 * kSinkChunk),
      buffer_(own_buffer_.data()) {}

void OutputBuffer::AppendSlow(std::string_view bytes) {
  if (direct_ == nullptr && direct_from_ == kNeverDirect) {
    // With no chunk boundaries to keep, the bytes go straight from where
    // they are.
    WriteOut(buffer_, used_);
    WriteOut(bytes.data(), bytes.size());
    flushed_ += used_ + bytes.size();
    used_ = 0;
    return;
  }
  // Chunk by chunk, so that every piece handed on is a whole chunk.
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), chunk_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), take);
    bytes.remove_prefix(take);
    Advance(take);
  }
}

void OutputBuffer::HandOn() {
  if (direct_ != nullptr) {
    char* const full = buffer_;
    direct_->WriteChunk();
    buffer_ = direct_->buffer();
    used_ -= kChunk;
    std::memcpy(buffer_, full + kChunk, used_);
    flushed_ += kChunk;
    return;
  }
  if (flushed_ >= direct_from_) {
    direct_ = DirectOutput::Start(fd_, flushed_, path_);
    if (direct_ != nullptr) {
      std::memcpy(direct_->buffer(), buffer_, used_);
      buffer_ = direct_->buffer();
      own_buffer_ = HugeBuffer();
      HandOn();
      return;
    }
    direct_from_ = kNeverDirect;
  }
  if (direct_from_ == kNeverDirect) {
    // No chunk boundaries to keep: everything goes at once.
    WriteOut(buffer_, used_);
    flushed_ += used_;
    used_ = 0;
    return;
  }
  WriteOut(buffer_, kChunk);
  used_ -= kChunk;
  std::memmove(buffer_, buffer_ + kChunk, used_);
  flushed_ += kChunk;
}

void OutputBuffer::Flush() {
  if (direct_ != nullptr) {
    // The bytes stay where the next chunk starts.
    direct_->Finish(used_);
    return;
  }
  WriteOut(buffer_, used_);
  flushed_ += used_;
  used_ = 0;
  // A flush in the middle leaves later chunks off their boundaries.
  if (flushed_ % kChunk != 0) direct_from_ = kNeverDirect;
}

void OutputBuffer::WriteOut(const char* data, size_t size) {
  if (target_ != nullptr) {
    target_->append(data, size);
    return;
  }
  if (sink_) {
    if (size > 0) sink_(std::string_view(data, size));
    return;
  }
  if (const int error = WriteAll(fd_, data, size)) {
    // Bytes written straight from a mapped input that was cut short make
    // the write fail with EFAULT where a copy of them would fault: read
    // here, the page that is gone faults, and the input's guard reports
    // the input cut short instead of a bad address.
    if (error == EFAULT) {
      for (size_t at = 0; at < size; at += 4096) static_cast<const volatile char*>(data)[at];
    }
    FailSystemCall("write", path_, error);
  }
}
