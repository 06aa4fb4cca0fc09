/*
 * Builds the set of cleanup signals and blocks it in the calling thread for a scope.
 */
#include "base/start_thread.h"

#include <pthread.h>

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    sigaddset(&set, signal_number);
  }
  return set;
}

CleanupSignalBlock::CleanupSignalBlock() {
  const sigset_t set = CleanupSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

// Restoring the saved mask, rather than unblocking the set, keeps signals blocked that were
// blocked before.
CleanupSignalBlock::~CleanupSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
