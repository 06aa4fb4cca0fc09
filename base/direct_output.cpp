#include "base/direct_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/system_error.h"
#include "base/write_all.h"

namespace {

// The file grows ahead of the writes in steps this large: a write inside
// the file leaves its size alone, where every write past its end would
// change the size, and the file's metadata, once more.
constexpr uint64_t kGrowth = uint64_t{64} << 20;
// Buffers and writes are aligned to this boundary.
constexpr size_t kBlock = 4096;

// Marks a write the kernel ended early without an error number.
constexpr int kShortWrite = -1;

// Writes `size` bytes at `data` to `fd` at `offset` in one direct write.
// Returns 0, the error number, or kShortWrite: the rest of a write cut
// short is no longer aligned, and is not written after it.
int WriteDirect(int fd, const char* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n == static_cast<ssize_t>(size)) return 0;
    if (n >= 0) return kShortWrite;
    if (errno != EINTR) return errno;
  }
}

uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Whether direct writes to `fd` may use kBlock-aligned buffers, offsets
// and lengths. File systems without direct I/O report no alignment.
bool TakesAlignedDirectWrites(int fd) {
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0) return false;
  if ((info.stx_mask & STATX_DIOALIGN) == 0) return false;
  const uint32_t memory = info.stx_dio_mem_align;
  const uint32_t offset = info.stx_dio_offset_align;
  return memory != 0 && offset != 0 && kBlock % memory == 0 && kBlock % offset == 0;
}

}  // namespace

void DirectOutput::FreeDeleter::operator()(char* p) const { std::free(p); }

std::unique_ptr<DirectOutput> DirectOutput::Start(int fd, uint64_t offset, std::string path) {
  if (offset % kChunk != 0 || !TakesAlignedDirectWrites(fd)) return nullptr;
  std::unique_ptr<char, FreeDeleter> buffers(
      static_cast<char*>(std::aligned_alloc(kBlock, kBuffers * kBufferSize)));
  if (!buffers) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return nullptr;
  std::unique_ptr<DirectOutput> out(
      new DirectOutput(fd, offset, std::move(path), std::move(buffers)));
  DirectOutput* const self = out.get();
  if (!out->writer_.Start([self](std::stop_token stop) { self->WriteBehind(stop); })) {
    ::fcntl(fd, F_SETFL, flags);
    return nullptr;
  }
  return out;
}

DirectOutput::DirectOutput(int fd, uint64_t offset, std::string path,
                           std::unique_ptr<char, FreeDeleter> buffers)
    : fd_(fd),
      offset_(offset),
      reserved_(offset),
      path_(std::move(path)),
      buffers_(std::move(buffers)) {}

DirectOutput::~DirectOutput() {
  // The write under way still reads from its buffer, and the thread from
  // the members it shares.
  writer_.Stop();
}

void DirectOutput::WriteBehind(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return pending_ > 0; });
    if (stop.stop_requested()) return;
    const size_t index = next_write_;
    // After a failure, the chunks handed on are only let go: the output
    // has failed, and the caller hears so at its next call.
    if (error_ == 0) {
      const uint64_t offset = offsets_[index];
      lock.unlock();
      const int error = WriteDirect(fd_, buffers_.get() + index * kBufferSize, kChunk, offset);
      lock.lock();
      if (error_ == 0) error_ = error;
    }
    handed_[index] = false;
    next_write_ = (index + 1) % kBuffers;
    --pending_;
    written_.notify_all();
  }
}

void DirectOutput::WaitFor(size_t index, std::unique_lock<std::mutex>& lock) {
  written_.wait(lock, [&] { return !handed_[index] || error_ != 0; });
  if (error_ != 0) Fail(error_);
}

void DirectOutput::WriteChunk() {
  SetDirect(true);
  ReserveUpTo(offset_ + kChunk);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_ != 0) Fail(error_);
    offsets_[current_] = offset_;
    handed_[current_] = true;
    ++pending_;
  }
  wake_.notify_one();
  offset_ += kChunk;
  current_ = (current_ + 1) % kBuffers;
  std::unique_lock<std::mutex> lock(mutex_);
  WaitFor(current_, lock);
}

void DirectOutput::Finish(size_t size) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return pending_ == 0; });
    if (error_ != 0) Fail(error_);
  }
  // The file is cut back to the chunks written, and the tail, which need
  // not fill a block, goes through the page cache. The next direct write
  // over it makes the kernel drop the cached copy first.
  if (::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) Fail(errno);
  reserved_ = offset_;
  SetDirect(false);
  if (const int error = WriteAll(fd_, buffer(), size, static_cast<int64_t>(offset_))) Fail(error);
}

void DirectOutput::SetDirect(bool on) {
  if (direct_ == on) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) {
    Fail(errno);
  }
  direct_ = on;
}

void DirectOutput::ReserveUpTo(uint64_t end) {
  if (end <= reserved_) return;
  uint64_t size = RoundUp(end, kGrowth);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    // Under a limit on file sizes, the step may not fit where the output
    // still does.
    if (errno != EFBIG) Fail(errno);
    size = end;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail(errno);
  }
  reserved_ = size;
}

void DirectOutput::Fail(int error) const {
  if (error != kShortWrite) FailSystemCall("write", path_, error);
  throw std::runtime_error("cannot write " + path_ + ": the disk took only part of a write");
}
