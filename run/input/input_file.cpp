#include "run/input/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/huge_pages.h"
#include "base/signals.h"
#include "base/system_error.h"
#include "base/temp_file.h"
#include "relation/packed_relation.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  FailSystemCall(what, path, errno);
}

// Bytes read at a time into a temporary file.
constexpr size_t kSpoolChunk = size_t{256} << 10;

// Closes the descriptor when the read ends, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Whether nothing has written to the file between the two looks at it.
// Links and permissions may change (the file renamed over, say): its bytes
// stay.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Throws when `size` bytes are more than a relation's values may lie in.
void CheckSize(uint64_t size, const std::string& path) {
  if (size <= PackedRelation::kMostTextBytes) return;
  throw std::runtime_error("cannot read " + path + ": it holds more than " +
                           std::to_string(PackedRelation::kMostTextBytes) +
                           " bytes (1 TiB), the most natjoin reads");
}

}  // namespace

InputText::~InputText() { Release(); }

InputText::InputText(InputText&& other) noexcept { *this = std::move(other); }

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this == &other) return *this;
  Release();
  owned_ = std::move(other.owned_);
  data_ = other.data_;
  size_ = other.size_;
  mapped_ = other.mapped_;
  fd_ = other.fd_;
  opened_ = other.opened_;
  name_ = std::move(other.name_);
  other.data_ = "";
  other.size_ = 0;
  other.mapped_ = false;
  other.fd_ = -1;
  return *this;
}

void InputText::Release() {
  if (mapped_) {
    UnguardMapping(data_);
    ::munmap(const_cast<char*>(data_), size_);
    mapped_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InputText::CheckUnchanged() const {
  // A copy in a temporary file keeps no descriptor: nothing else can write it.
  if (!mapped_ || fd_ < 0) return;
  struct stat now;
  if (::fstat(fd_, &now) != 0 || !SameVersion(now, opened_)) FailChanged();
}

void InputText::FailChanged() const {
  throw std::runtime_error("cannot read " + name_ + ": the file changed while it was being read");
}

InputText ReadWholeFile(const std::string& path, struct stat* info, uint64_t spool_above,
                        const BytesReadHook& on_read) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  const FdCloser closer{fd};
  return ReadWholeDescriptor(fd, path, info, spool_above, on_read);
}

void InputText::SpoolRest(int fd, const std::string& path, const BytesReadHook& on_read) {
  TempFile spool;
  spool.Append(owned_.data(), size_);
  owned_ = HugeBuffer();
  data_ = "";
  size_ = 0;
  std::unique_ptr<char[]> buffer(new char[kSpoolChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kSpoolChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (n == 0) break;
    spool.Append(buffer.get(), static_cast<size_t>(n));
    CheckSize(spool.size(), path);
    if (on_read) on_read(spool.size());
  }
  buffer.reset();
  // The mapping keeps the file once its descriptor is closed.
  const auto size = static_cast<size_t>(spool.size());
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, spool.fd(), 0);
  if (mapping == MAP_FAILED) FailSystemCall("map a temporary file in", spool.dir(), errno);
  data_ = static_cast<const char*>(mapping);
  size_ = size;
  mapped_ = true;
  GuardMapping(
      data_, size_,
      "natjoin: cannot read a temporary file in " + spool.dir() + ": Input/output error\n");
}

InputText ReadWholeDescriptor(int fd, const std::string& path, struct stat* info,
                              uint64_t spool_above, const BytesReadHook& on_read) {
  if (::fstat(fd, info) != 0) Fail("examine", path);
  if (S_ISDIR(info->st_mode)) {
    throw std::runtime_error("cannot read " + path + ": it is a directory");
  }
  InputText text;
  text.name_ = path;
  // A regular file read from its start is mapped. Its own descriptor is
  // kept, so that the caller's may be closed.
  const bool regular = S_ISREG(info->st_mode);
  if (regular) CheckSize(static_cast<uint64_t>(info->st_size), path);
  if (regular && info->st_size > 0 && ::lseek(fd, 0, SEEK_CUR) == 0) {
    const auto size = static_cast<size_t>(info->st_size);
    // Not populated here: the pages are mapped in by the threads that
    // first read them, side by side, instead of all by this one first.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      text.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (text.fd_ < 0) {
        ::munmap(mapping, size);
        Fail("read", path);
      }
      text.data_ = static_cast<const char*>(mapping);
      text.size_ = size;
      text.mapped_ = true;
      text.opened_ = *info;
      // A file cut short under the mapping makes the missing bytes fault.
      GuardMapping(
          text.data_, size,
          "natjoin: cannot read " + path + ": the file was cut short while it was being read\n");
      // As a read would, leave the descriptor at the end of what was taken.
      ::lseek(fd, info->st_size, SEEK_SET);
      return text;
    }
    // Some files cannot be mapped; they are read like any other.
  }
  // A regular file is read in one go (one byte more, to see that it ended)
  // unless it is to be spooled; anything else into a buffer that doubles as
  // it fills, up to one byte past `spool_above`.
  size_t capacity = regular && static_cast<uint64_t>(info->st_size) < spool_above
                        ? static_cast<size_t>(info->st_size) + 1
                        : 1 << 16;
  text.owned_ = HugeBuffer(capacity);
  for (;;) {
    if (text.size_ == capacity) {
      // Here capacity <= spool_above, or the bytes would have been spooled.
      capacity =
          capacity <= spool_above - capacity ? capacity * 2 : static_cast<size_t>(spool_above) + 1;
      HugeBuffer bigger(capacity);
      std::memcpy(bigger.data(), text.owned_.data(), text.size_);
      text.owned_ = std::move(bigger);
    }
    const ssize_t n = ::read(fd, text.owned_.data() + text.size_, capacity - text.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (n == 0) break;
    text.size_ += static_cast<size_t>(n);
    CheckSize(text.size_, path);
    if (on_read) on_read(text.size_);
    if (text.size_ > spool_above) {
      text.SpoolRest(fd, path, on_read);
      return text;
    }
  }
  text.data_ = text.owned_.data();
  // A regular file written to while it was read may have given a mix of
  // old and new bytes.
  struct stat after;
  if (regular && (::fstat(fd, &after) != 0 || !SameVersion(after, *info))) text.FailChanged();
  return text;
}
