#ifndef NATJOIN_BASE_SIGNALS_H_
#define NATJOIN_BASE_SIGNALS_H_

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/start_thread.h"

// Everything a signal may do to a run: the temporary files a fatal signal
// must not leave behind, and the mapped files whose bus errors end the run
// with a message. Handlers may run at any moment, so they see only
// lock-free state and call only async-signal-safe functions. The cleanup
// signals reach the main thread alone: every other thread is started with
// them blocked (StartThread), and CleanupSignalBlock holds them back there.

/// Installs, once, the handlers that run Cleanup and then end the process
/// for the cleanup signals (those the caller ignores stay ignored). Writes
/// past a file size limit then fail with EFBIG instead of killing the
/// process. The program calls it before it starts a thread or writes.
void InstallCleanupHandlers();

/// Removes every temporary file still watched. Safe in a signal handler.
void Cleanup();

/// Hands the temporary file `path` to the signal handlers, which remove it
/// if the run ends before UnwatchTemp. `path` must stay valid until then.
/// Returns false when every slot is taken (the file is then not removed).
bool WatchTemp(const char* path);
/// Forgets `path`, which is renamed into place or removed.
void UnwatchTemp(const char* path);

/// Called when a write met a closed pipe (EPIPE). On a thread that blocks
/// SIGPIPE, the write's own signal waits unseen; this sends SIGPIPE to the
/// process instead, and the main thread ends the run as it would have on a
/// write of its own. Does nothing where the caller ignored SIGPIPE.
void PassOnBrokenPipe();

/// Makes a bus error at [begin, begin + size) run Cleanup, write `message`
/// (one line, made Printable) to standard error once, however many threads
/// fault, and exit with status 1, instead of killing the process without a
/// word. Four ranges are guarded at a time, a range guarded again taking the
/// new message; a fifth is not guarded.
void GuardMapping(const char* begin, size_t size, const std::string& message);
/// Stops guarding the range that starts at `begin`, if it is guarded.
void UnguardMapping(const char* begin);

/// Writes `text`, a redraw of a line that the cursor stays on (a progress
/// line), to the terminal `fd`. From then until EraseLine, the cleanup
/// signals and a bus error erase the line (a carriage return and the
/// sequence that erases to the end of the line) before the process ends;
/// once one of them has come, nothing more is drawn. One thread draws at a
/// time, on one terminal. Returns whether all of `text` was written.
bool DrawErasableLine(int fd, std::string_view text);
/// Erases the line that DrawErasableLine drew, if it drew one, and stops
/// watching it.
void EraseLine();

#endif  // NATJOIN_BASE_SIGNALS_H_
