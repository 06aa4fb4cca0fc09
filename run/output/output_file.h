#ifndef NATJOIN_RUN_OUTPUT_OUTPUT_FILE_H_
#define NATJOIN_RUN_OUTPUT_OUTPUT_FILE_H_

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/parallel.h"

/// An open output, as OpenOutput chose to write it: standard output; a
/// pipe or a device, written directly; a regular file, replaced whole or
/// not at all; or, where a file beside it cannot be made or cannot replace
/// it, an existing file rewritten in place.
class OutputFile {
 public:
  /// Closes the output; a file not committed is left as it was before
  /// (in place: as far as it was written).
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// The descriptor to write to.
  int fd() const { return fd_; }
  /// Bytes after which the writes may bypass the page cache: some hundred
  /// MiB for a new file, never for anything else.
  uint64_t direct_from() const { return direct_from_; }
  /// For a file that replaces another, which Commit must bring to the disk:
  /// from now on, a thread of its own brings what is written there as the
  /// file grows, so that Commit waits only for the last bytes. Does nothing
  /// for any other output, or where no thread can be started.
  void FlushBehind();
  /// Ends the output: a new file is linked to its name; a replacing file
  /// reaches the disk and is renamed over the old one, as is a new file
  /// whose name was taken meanwhile; anything else is closed. Throws
  /// std::runtime_error naming the path when a step fails; an old file then
  /// stays.
  void Commit();

 private:
  enum class Kind { kStandardOutput, kDirect, kUnnamedTemp, kNamedTemp, kInPlace };
  friend struct OutputOpener;
  OutputFile() = default;
  void CommitTemp();
  // Ends the thread FlushBehind started, once its flush under way is done.
  void StopFlushing();

  Kind kind_ = Kind::kDirect;
  std::string path_;        // as the user gave it, for messages
  std::string target_;      // the file to replace, links followed
  std::string temp_;        // the named temporary file, or empty
  bool watched_ = false;    // temp_ is known to the signal handlers
  bool replacing_ = false;  // an existing file is to be replaced
  uint64_t direct_from_ = UINT64_MAX;
  int fd_ = -1;
  // The thread of FlushBehind, and how it is told to end.
  BackgroundTask flusher_;
  std::mutex flusher_mutex_;
  std::condition_variable_any flusher_wake_;
  int flusher_error_ = 0;  // errno of a flush of that thread that failed
};

/// How OpenOutput may make a temporary file.
enum class TempFiles {
  kUnnamedFirst,  // unnamed until commit where the file system allows it
  kNamedOnly,     // always named from the start, as where it does not
};

/// Opens the output `path`: "-" is standard output; any file but a regular
/// one (a pipe, a terminal, a device), whatever its path, is written
/// directly; a regular file (or a path that does not exist yet) is written
/// to a temporary file in its directory, links followed, which Commit links
/// to a new output's name or renames over an old one. Where that file cannot
/// be made, or could not be renamed over the existing output (another
/// user's file in a directory with the sticky bit, a file that its links do
/// not name), but the output can be written, it is rewritten in place.
/// Throws std::runtime_error naming the path when the output cannot be
/// created, or exists and may not be written.
std::unique_ptr<OutputFile> OpenOutput(const std::string& path,
                                       TempFiles temp_files = TempFiles::kUnnamedFirst);

/// As OpenOutput where the output is to be replaced whole, through a
/// temporary file that a failed run leaves nothing of; elsewhere (standard
/// output, a pipe or a device, a file that would be rewritten in place)
/// returns nullptr, having opened and changed nothing. Throws as OpenOutput.
std::unique_ptr<OutputFile> OpenOutputReplacedWhole(
    const std::string& path, TempFiles temp_files = TempFiles::kUnnamedFirst);

/// Throws std::runtime_error when writing `output` ("-": standard output)
/// would overwrite the input `input` ("-": standard input), whose status
/// is `input_info`: the input would be lost if the run then failed.
void CheckOutputIsNotInput(const std::string& output, const std::string& input,
                           const struct stat& input_info);

#endif  // NATJOIN_RUN_OUTPUT_OUTPUT_FILE_H_
