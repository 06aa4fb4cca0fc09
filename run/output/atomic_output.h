#ifndef NATJOIN_RUN_ATOMIC_OUTPUT_H_
#define NATJOIN_RUN_ATOMIC_OUTPUT_H_

#include <string>
#include <sys/stat.h>

/// An output file that appears whole or not at all. For a regular file (or
/// a path that does not exist yet) the bytes go to a temporary file in the
/// same directory, which Commit renames over the path; a symbolic link is
/// followed, so the link stays and its target is replaced. Any other file
/// (a pipe, a terminal, /dev/stdout, /dev/full) is written directly.
class AtomicOutput {
 public:
  /// Opens the output for `path`. Throws std::runtime_error naming the path
  /// when it cannot be created, or exists and may not be written.
  explicit AtomicOutput(const std::string& path);
  /// Removes the temporary file unless Commit succeeded.
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  /// The descriptor to write to.
  int fd() const { return fd_; }
  /// Whether the bytes go to a new regular file (not to a pipe, a device or
  /// a file written in place).
  bool writes_new_file() const { return !temp_.empty(); }
  /// Closes the output and, for a regular file, renames it into place,
  /// first flushing it to the disk when it replaces an existing file. Throws std::runtime_error when any step fails;
  /// the old file then stays.
  void Commit();

 private:
  void ForgetTemp();

  std::string path_;    // as the user gave it, for messages
  std::string target_;  // the file to replace, links followed
  std::string temp_;    // empty when writing directly
  bool watched_ = false;  // temp_ is known to the signal handler
  bool replacing_ = false;  // an existing file is to be replaced
  int fd_ = -1;
};

/// Removes every temporary output file not yet committed or removed. Safe
/// to call from a signal handler, for a run that must end at once.
void RemovePendingTemps();

/// Whether `path` names the file described by `info` (same device and
/// inode), through whatever links or relative parts it takes.
bool NamesSameFile(const std::string& path, const struct stat& info);

#endif  // NATJOIN_RUN_ATOMIC_OUTPUT_H_
