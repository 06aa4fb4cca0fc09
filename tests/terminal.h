#ifndef NATJOIN_TESTS_TERMINAL_H_
#define NATJOIN_TESTS_TERMINAL_H_

// A pseudo-terminal for the end-to-end tests, standing for the user's
// terminal: a run is given its device, and the test reads what the run
// draws there from the far end.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

class Terminal {
 public:
  /// A terminal `columns` wide.
  explicit Terminal(unsigned short columns = 80) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const struct winsize size = {24, columns, 0, 0};
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    // Held open here too, so that the far end reads on, and never sees the
    // terminal hung up, before a run opens it and after the run ends.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ >= 0) path_ = name;
  }
  ~Terminal() {
    for (int fd : {slave_, master_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// The terminal's device, or nothing when none could be made.
  const std::string& path() const { return path_; }

  /// Adds to `drawn` what is drawn on the terminal within `timeout_ms`
  /// (nothing when nothing comes). Returns false on an error.
  bool Read(std::string& drawn, int timeout_ms) {
    struct pollfd ready = {master_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout_ms);
    if (polled <= 0) return polled == 0 || errno == EINTR;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    drawn.append(buffer, static_cast<size_t>(n));
    return true;
  }

  /// What is drawn on the terminal while the process `pid` runs, and what
  /// it drew before it ended; `on_drawn` (when set) sees all drawn so far
  /// after each read. Gives up after `timeout_ms`.
  template <typename OnDrawn>
  std::string DrawnUntilExit(pid_t pid, OnDrawn&& on_drawn,
                             std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::string drawn;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        // What it drew before it ended is there to read now.
        for (size_t before = SIZE_MAX; before != drawn.size();) {
          before = drawn.size();
          if (!Read(drawn, 50)) break;
        }
        break;
      }
      if (!Read(drawn, 20)) break;
      on_drawn(drawn);
    }
    return drawn;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

#endif  // NATJOIN_TESTS_TERMINAL_H_
