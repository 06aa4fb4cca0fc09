#include "run/input/input_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "relation/huge_pages.h"
#include "run/output/atomic_output.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Closes the descriptor when the read ends, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The mapped input that a bus error may come from, and the line that says
// so. The handler may run at any moment, so it sees only lock-free atomics
// and a message written before the range was published.
std::atomic<const char*> guarded_begin{nullptr};
std::atomic<const char*> guarded_end{nullptr};
char guard_message[1024];
size_t guard_message_size = 0;

extern "C" void OnBusError(int signal_number, siginfo_t* info, void* /*context*/) {
  const char* address = static_cast<const char*>(info->si_addr);
  const char* begin = guarded_begin.load();
  if (begin != nullptr && address >= begin && address < guarded_end.load()) {
    RemovePendingTemps();
    ssize_t ignored = ::write(STDERR_FILENO, guard_message, guard_message_size);
    (void)ignored;
    ::_exit(1);
  }
  // Not the input's fault: the default action, once the access is retried.
  ::signal(signal_number, SIG_DFL);
}

// Makes a bus error at [begin, begin + size) end the run with a message
// naming `name`, instead of killing it without one.
void GuardMapping(const char* begin, size_t size, const std::string& name) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
    return true;
  }();
  (void)installed;
  const std::string message =
      "natjoin: cannot read " + name + ": the file was cut short while it was being read\n";
  guard_message_size = std::min(message.size(), sizeof guard_message);
  std::memcpy(guard_message, message.data(), guard_message_size);
  guarded_end.store(begin + size);
  guarded_begin.store(begin);
}

void Unguard(const char* begin) {
  const char* expected = begin;
  guarded_begin.compare_exchange_strong(expected, nullptr);
}

// Whether nothing has written to the file between the two looks at it.
// Links and permissions may change (the file renamed over, say): its bytes
// stay.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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
    Unguard(data_);
    ::munmap(const_cast<char*>(data_), size_);
    mapped_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InputText::CheckUnchanged() const {
  if (!mapped_) return;
  struct stat now;
  if (::fstat(fd_, &now) != 0 || !SameVersion(now, opened_)) {
    throw std::runtime_error("cannot read " + name_ +
                             ": the file changed while it was being read");
  }
}

InputText ReadWholeFile(const std::string& path, struct stat* info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  const FdCloser closer{fd};
  return ReadWholeDescriptor(fd, path, info);
}

InputText ReadWholeDescriptor(int fd, const std::string& path, struct stat* info) {
  if (::fstat(fd, info) != 0) Fail("examine", path);
  if (S_ISDIR(info->st_mode)) {
    throw std::runtime_error("cannot read " + path + ": it is a directory");
  }
  InputText text;
  // A regular file read from its start is mapped. Its own descriptor is
  // kept, so that the caller's may be closed.
  if (S_ISREG(info->st_mode) && info->st_size > 0 && ::lseek(fd, 0, SEEK_CUR) == 0) {
    const auto size = static_cast<size_t>(info->st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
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
      text.name_ = path;
      GuardMapping(text.data_, size, path);
      // As a read would, leave the descriptor at the end of what was taken.
      ::lseek(fd, info->st_size, SEEK_SET);
      return text;
    }
    // Some files cannot be mapped; they are read like any other.
  }
  // A regular file is read in one go (one byte more, to see that it ended);
  // anything else into a buffer that doubles as it fills.
  size_t capacity = S_ISREG(info->st_mode) ? static_cast<size_t>(info->st_size) + 1 : 1 << 16;
  text.owned_.reset(new char[capacity]);
  AdviseHugePages(text.owned_.get(), capacity);
  for (;;) {
    if (text.size_ == capacity) {
      capacity *= 2;
      std::unique_ptr<char[]> bigger(new char[capacity]);
      AdviseHugePages(bigger.get(), capacity);
      std::memcpy(bigger.get(), text.owned_.get(), text.size_);
      text.owned_ = std::move(bigger);
    }
    const ssize_t n = ::read(fd, text.owned_.get() + text.size_, capacity - text.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (n == 0) break;
    text.size_ += static_cast<size_t>(n);
  }
  text.data_ = text.owned_.get();
  return text;
}
