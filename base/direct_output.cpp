#include "base/direct_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/system_error.h"
#include "base/write_all.h"

namespace {

// The file grows ahead of the writes in steps this large. A write past the
// end of the file is one the kernel finishes before io_submit returns, so
// without the room made here every write would wait for the disk.
constexpr uint64_t kGrowth = uint64_t{64} << 20;
// Buffers and writes are aligned to this boundary.
constexpr size_t kBlock = 4096;

// Marks a write the kernel ended early without an error number.
constexpr int kShortWrite = -1;

long IoSetup(unsigned count, aio_context_t* context) {
  return ::syscall(SYS_io_setup, count, context);
}
long IoDestroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long IoSubmit(aio_context_t context, long count, iocb** requests) {
  return ::syscall(SYS_io_submit, context, count, requests);
}
long IoGetEvents(aio_context_t context, long at_least, long at_most, io_event* events) {
  return ::syscall(SYS_io_getevents, context, at_least, at_most, events, nullptr);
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
  aio_context_t context = 0;
  if (IoSetup(kBuffers, &context) != 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    IoDestroy(context);
    return nullptr;
  }
  return std::unique_ptr<DirectOutput>(
      new DirectOutput(fd, offset, std::move(path), context, std::move(buffers)));
}

DirectOutput::DirectOutput(int fd, uint64_t offset, std::string path, aio_context_t context,
                           std::unique_ptr<char, FreeDeleter> buffers)
    : fd_(fd),
      offset_(offset),
      reserved_(offset),
      path_(std::move(path)),
      context_(context),
      buffers_(std::move(buffers)) {}

DirectOutput::~DirectOutput() {
  // The kernel still reads from the buffers of writes in flight.
  try {
    while (pending_ > 0) Reap(1);
  } catch (const std::runtime_error&) {
    // The run has failed already; its file is removed.
  }
  IoDestroy(context_);
}

void DirectOutput::WriteChunk() {
  SetDirect(true);
  ReserveUpTo(offset_ + kChunk);
  Submit(current_, kChunk);
  offset_ += kChunk;
  current_ = (current_ + 1) % kBuffers;
  while (in_flight_[current_]) Reap(1);
  if (error_ != 0) Fail(error_);
}

void DirectOutput::Finish(size_t size) {
  while (pending_ > 0) Reap(1);
  if (error_ != 0) Fail(error_);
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

void DirectOutput::Submit(size_t index, size_t size) {
  iocb& request = requests_[index];
  request = iocb{};
  request.aio_data = index;
  request.aio_lio_opcode = IOCB_CMD_PWRITE;
  request.aio_fildes = static_cast<uint32_t>(fd_);
  request.aio_buf = reinterpret_cast<uint64_t>(buffers_.get() + index * kBufferSize);
  request.aio_nbytes = size;
  request.aio_offset = static_cast<int64_t>(offset_);
  iocb* list[] = {&request};
  for (;;) {
    if (IoSubmit(context_, 1, list) == 1) break;
    if (errno == EAGAIN && pending_ > 0) {
      Reap(1);
      continue;
    }
    if (errno != EINTR) Fail(errno);
  }
  in_flight_[index] = true;
  ++pending_;
}

void DirectOutput::Reap(long at_least) {
  io_event events[kBuffers];
  long count;
  do {
    count = IoGetEvents(context_, at_least, kBuffers, events);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    // Nothing can be known of the writes in flight: none is waited for.
    const int error = errno;
    pending_ = 0;
    Fail(error);
  }
  for (long i = 0; i < count; ++i) {
    const size_t index = events[i].data;
    const int64_t result = events[i].res;
    if (error_ == 0 && result < 0) error_ = static_cast<int>(-result);
    if (error_ == 0 && static_cast<uint64_t>(result) != requests_[index].aio_nbytes) {
      error_ = kShortWrite;
    }
    in_flight_[index] = false;
    --pending_;
  }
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
