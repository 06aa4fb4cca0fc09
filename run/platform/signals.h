#ifndef NATJOIN_RUN_PLATFORM_SIGNALS_H_
#define NATJOIN_RUN_PLATFORM_SIGNALS_H_

#include <signal.h>

#include <cstddef>
#include <string>

// Everything a signal may do to a run: the temporary files a fatal signal
// must not leave behind, and the mapped input whose bus errors end the run
// with a message. Handlers may run at any moment, so they see only
// lock-free state and call only async-signal-safe functions.

/// Installs, once, the handlers that run Cleanup and then end the process
/// for the signals that end it by default (those the caller ignores stay
/// ignored). Writes past a file size limit then fail with EFBIG instead of
/// killing the process.
void InstallCleanupHandlers();

/// Removes every temporary file still watched. Safe in a signal handler.
void Cleanup();

/// Hands the temporary file `path` to the signal handlers, which remove it
/// if the run ends before UnwatchTemp. `path` must stay valid until then.
/// Returns false when every slot is taken (the file is then not removed).
bool WatchTemp(const char* path);
/// Forgets `path`, which is renamed into place or removed.
void UnwatchTemp(const char* path);

/// Blocks the cleanup signals for its lifetime, so that a temporary file
/// cannot be created and then missed by the handler.
class CleanupSignalBlock {
 public:
  CleanupSignalBlock();
  ~CleanupSignalBlock();
  CleanupSignalBlock(const CleanupSignalBlock&) = delete;
  CleanupSignalBlock& operator=(const CleanupSignalBlock&) = delete;

 private:
  sigset_t saved_;
};

/// Makes a bus error at [begin, begin + size) run Cleanup, write `message`
/// (one line) to standard error and exit with status 1, instead of killing
/// the process without a word. One range is guarded at a time.
void GuardMapping(const char* begin, size_t size, const std::string& message);
/// Stops guarding the range that starts at `begin`, if it is guarded.
void UnguardMapping(const char* begin);

#endif  // NATJOIN_RUN_PLATFORM_SIGNALS_H_
