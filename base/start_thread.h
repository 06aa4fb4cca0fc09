#ifndef NATJOIN_BASE_START_THREAD_H_
#define NATJOIN_BASE_START_THREAD_H_

#include <signal.h>

#include <thread>
#include <utility>

// Every thread of the program is started here, with the signals that end a
// run blocked in it: only the main thread takes them. The program makes its
// threads through base/parallel.h, which alone calls StartThread. Blocking them there
// for a moment (CleanupSignalBlock) then holds them back from the whole
// process, and a handler never runs beside the main thread's work.

/// The signals after which a run removes its temporary files and ends:
/// SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE.
sigset_t CleanupSignals();

/// Blocks the cleanup signals in the calling thread for its lifetime, then
/// gives the thread back the mask it had. On the main thread, the one that
/// takes them, no handler runs meanwhile: a temporary file made and named
/// there cannot be missed by the handler.
class CleanupSignalBlock {
 public:
  CleanupSignalBlock();
  ~CleanupSignalBlock();
  CleanupSignalBlock(const CleanupSignalBlock&) = delete;
  CleanupSignalBlock& operator=(const CleanupSignalBlock&) = delete;

 private:
  sigset_t saved_;
};

/// A std::thread running f(args...) with the cleanup signals blocked in it,
/// whatever the calling thread blocks. Throws std::system_error where no
/// thread can be started, as std::thread does.
template <typename F, typename... Args>
std::thread StartThread(F&& f, Args&&... args) {
  // A new thread starts with the mask of the thread that makes it.
  const CleanupSignalBlock block;
  return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

#endif  // NATJOIN_BASE_START_THREAD_H_
