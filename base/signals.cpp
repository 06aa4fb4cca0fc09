#include "base/signals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/printable.h"

namespace {

// Temporary files not yet renamed into place or removed.
constexpr size_t kMaxPending = 8;
std::atomic<const char*> pending_temps[kMaxPending];
static_assert(std::atomic<const char*>::is_always_lock_free);

// Whether SIGPIPE has the cleanup handler, rather than the caller's SIG_IGN.
std::atomic<bool> broken_pipe_handled{false};

// The mapped input that a bus error may come from, and the line that says
// so, written before the range is published.
std::atomic<const char*> guarded_begin{nullptr};
std::atomic<const char*> guarded_end{nullptr};
char guard_message[1024];
size_t guard_message_size = 0;
// Set by the first thread whose access to the range faults: it alone says
// so and ends the process.
std::atomic<bool> guard_fault_taken{false};

extern "C" void CleanupAndReraise(int signal_number) {
  Cleanup();
  // The handler was installed with SA_RESETHAND, so the default action is
  // back; raised again, the signal ends the process once the handler returns.
  ::raise(signal_number);
}

extern "C" void OnBusError(int signal_number, siginfo_t* info, void* /*context*/) {
  const char* address = static_cast<const char*>(info->si_addr);
  const char* begin = guarded_begin.load();
  if (begin != nullptr && address >= begin && address < guarded_end.load()) {
    // Threads reading the input side by side fault together; one line is
    // enough. The others wait, every signal blocked by the handler's mask,
    // for the first to end the process.
    if (guard_fault_taken.exchange(true)) {
      for (;;) ::pause();
    }
    Cleanup();
    ssize_t ignored = ::write(STDERR_FILENO, guard_message, guard_message_size);
    (void)ignored;
    ::_exit(1);
  }
  // Not the input's fault: the default action, once the access is retried.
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
  guarded_begin.store(nullptr);
  guard_message_size = std::min(line.size(), sizeof guard_message);
  std::memcpy(guard_message, line.data(), guard_message_size);
  if (line_break) guard_message[guard_message_size - 1] = '\n';  // a line cut short still ends
  guarded_end.store(begin + size);
  guarded_begin.store(begin);
}

void UnguardMapping(const char* begin) {
  const char* expected = begin;
  guarded_begin.compare_exchange_strong(expected, nullptr);
}
