#include "base/mapped_copy.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/signals.h"
#include "base/system_error.h"

std::unique_ptr<MappedCopy> MappedCopy::Start(int fd, std::string_view bytes,
                                              const std::string& path) {
  if (bytes.empty()) return nullptr;
  const auto size = static_cast<off_t>(bytes.size());
  if (::fallocate(fd, 0, 0, size) != 0) {
    const int error = errno;
    // Where the file system allocates nothing ahead, a store into a page it
    // has no room for would be a bus error: the bytes go by writes instead.
    if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return nullptr;
    FailSystemCall("write", path, error);
  }
  void* target = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (target == MAP_FAILED) return nullptr;
  // In huge pages where the file system has them: a fault for every 4 KiB
  // page would cost more than the copy.
  ::madvise(target, bytes.size(), MADV_HUGEPAGE);
  std::unique_ptr<MappedCopy> copy(new MappedCopy(fd, bytes, static_cast<char*>(target)));
  copy->message_ = "natjoin: cannot write " + path +
                   ": the disk failed under a write to its mapped pages (bus error)\n";
  GuardMapping(copy->target_, bytes.size(), copy->message_);
  return copy;
}

MappedCopy::MappedCopy(int fd, std::string_view bytes, char* target)
    : fd_(fd), bytes_(bytes), target_(target) {}

MappedCopy::~MappedCopy() {
  UnguardMapping(target_);
  ::munmap(target_, bytes_.size());
}

void MappedCopy::CopyPieces(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const size_t at = next_.fetch_add(kPieceBytes, std::memory_order_relaxed);
    if (at >= bytes_.size()) return;
    const size_t size = std::min(kPieceBytes, bytes_.size() - at);
    std::memcpy(target_ + at, bytes_.data() + at, size);
    // The disk starts taking the piece at once, not when the file is
    // brought to it whole at the end.
    ::sync_file_range(fd_, static_cast<off_t>(at), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    // The pages stay in the file's cache, dirty where not yet written back;
    // the process lets go of them, and holds no more than the pieces under
    // way at once.
    ::madvise(target_ + at, size, MADV_DONTNEED);
  }
}
