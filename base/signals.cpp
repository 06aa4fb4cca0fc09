#include "base/signals.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/printable.h"
#include "base/write_all.h"

namespace {

// Temporary files not yet renamed into place or removed.
constexpr size_t kMaxPending = 8;
std::atomic<const char*> pending_temps[kMaxPending];
static_assert(std::atomic<const char*>::is_always_lock_free);

// Whether SIGPIPE has the cleanup handler, rather than the caller's SIG_IGN.
std::atomic<bool> broken_pipe_handled{false};

// The mappings that a bus error may come from (the input, and the output
// written through a mapping), each with the line that says so, written
// before its range is published. A slot is taken before it is written.
struct Guard {
  std::atomic<bool> taken{false};
  std::atomic<const char*> begin{nullptr};
  std::atomic<const char*> end{nullptr};
  char message[1024];
  size_t message_size = 0;
};
constexpr size_t kGuards = 4;
Guard guards[kGuards];
// Set by the first thread whose access to a range faults: it alone says
// so and ends the process.
std::atomic<bool> guard_fault_taken{false};

// The terminal that a line is drawn on: kNoLine before one is drawn and
// after it is erased, kSignalled once a signal has erased it for good.
constexpr int kNoLine = -1;
constexpr int kSignalled = -2;
std::atomic<int> line_fd{kNoLine};
// Set while a redraw is being written, so that a signal that comes
// meanwhile erases the line after it, not before.
std::atomic<bool> line_drawing{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
constexpr char kEraseLine[] = "\r\x1b[K";

// Erases the line drawn, for good. A redraw under way on another thread is
// let finish first, for a moment at most: a terminal that has not taken it
// by then (held by flow control, say) would not take the erasing either,
// and the process must still end.
void EraseLineForGood() {
  const int fd = line_fd.exchange(kSignalled);
  if (fd < 0) return;
  for (int waited = 0; waited < 100 && line_drawing.load(); ++waited) {
    const timespec moment{0, 1'000'000};
    ::nanosleep(&moment, nullptr);
  }
  if (line_drawing.load()) return;
  ssize_t ignored = ::write(fd, kEraseLine, sizeof kEraseLine - 1);
  (void)ignored;
}

extern "C" void CleanupAndReraise(int signal_number) {
  EraseLineForGood();
  Cleanup();
  // The handler was installed with SA_RESETHAND, so the default action is
  // back; raised again, the signal ends the process once the handler returns.
  ::raise(signal_number);
}

extern "C" void OnBusError(int signal_number, siginfo_t* info, void* /*context*/) {
  const char* address = static_cast<const char*>(info->si_addr);
  for (const Guard& guard : guards) {
    const char* begin = guard.begin.load();
    if (begin == nullptr || address < begin || address >= guard.end.load()) continue;
    // Threads reading the input side by side fault together; one line is
    // enough. The others wait, every signal blocked by the handler's mask,
    // for the first to end the process.
    if (guard_fault_taken.exchange(true)) {
      for (;;) ::pause();
    }
    EraseLineForGood();
    Cleanup();
    ssize_t ignored = ::write(STDERR_FILENO, guard.message, guard.message_size);
    (void)ignored;
    ::_exit(1);
  }
  // Not a guarded mapping's fault: the default action, once the access is
  // retried.
  ::signal(signal_number, SIG_DFL);
}

}  // namespace

void InstallCleanupHandlers() {
  static const bool installed = [] {
    const sigset_t cleanup = CleanupSignals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&cleanup, signal_number) != 1) continue;
      struct sigaction old;
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = CleanupAndReraise;
      action.sa_flags = SA_RESETHAND;
      sigfillset(&action.sa_mask);
      if (::sigaction(signal_number, &action, nullptr) == 0 && signal_number == SIGPIPE) {
        broken_pipe_handled.store(true);
      }
    }
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)installed;
}

void Cleanup() {
  for (std::atomic<const char*>& slot : pending_temps) {
    if (const char* temp = slot.load()) ::unlink(temp);
  }
}

bool WatchTemp(const char* path) {
  for (std::atomic<const char*>& slot : pending_temps) {
    const char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, path)) return true;
  }
  return false;
}

void UnwatchTemp(const char* path) {
  for (std::atomic<const char*>& slot : pending_temps) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

void PassOnBrokenPipe() {
  if (broken_pipe_handled.load()) ::kill(::getpid(), SIGPIPE);
}

void GuardMapping(const char* begin, size_t size, const std::string& message) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
    return true;
  }();
  (void)installed;
  // The line break that ends the message is the one byte not made printable.
  const bool line_break = !message.empty() && message.back() == '\n';
  std::string line = Printable(std::string_view(message).substr(0, message.size() - line_break));
  if (line_break) line += '\n';
  UnguardMapping(begin);
  for (Guard& guard : guards) {
    bool taken = false;
    if (!guard.taken.compare_exchange_strong(taken, true)) continue;
    guard.message_size = std::min(line.size(), sizeof guard.message);
    std::memcpy(guard.message, line.data(), guard.message_size);
    if (line_break) guard.message[guard.message_size - 1] = '\n';  // a line cut short still ends
    guard.end.store(begin + size);
    guard.begin.store(begin);
    return;
  }
}

void UnguardMapping(const char* begin) {
  for (Guard& guard : guards) {
    const char* expected = begin;
    if (guard.begin.compare_exchange_strong(expected, nullptr)) guard.taken.store(false);
  }
}

bool DrawErasableLine(int fd, std::string_view text) {
  // The flag is up before the terminal is looked at, and a signal takes
  // the terminal before it looks at the flag: either the signal sees the
  // redraw under way and waits for it, or the redraw sees the signal and
  // draws nothing.
  line_drawing.store(true);
  int drawn_on = line_fd.load();
  bool drawn = false;
  if (drawn_on == fd || (drawn_on == kNoLine && line_fd.compare_exchange_strong(drawn_on, fd))) {
    drawn = WriteAll(fd, text.data(), text.size()) == 0;
  }
  line_drawing.store(false);
  return drawn;
}

void EraseLine() {
  int fd = line_fd.load();
  if (fd < 0) return;
  // Erased before it is forgotten: a signal that comes between the two
  // erases it once more, which does no harm.
  (void)WriteAll(fd, kEraseLine, sizeof kEraseLine - 1);
  line_fd.compare_exchange_strong(fd, kNoLine);
}
