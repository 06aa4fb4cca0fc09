#ifndef NATJOIN_RUN_INPUT_FILE_H_
#define NATJOIN_RUN_INPUT_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/huge_pages.h"

/// Called with the number of bytes read so far, after each read of an
/// input that is read rather than mapped.
using BytesReadHook = std::function<void(uint64_t bytes)>;

/// The bytes of a whole input. A regular file is mapped into memory, so
/// that its bytes are used where the kernel already holds them instead of
/// being copied into fresh memory, which costs more to fault in than the
/// cached pages of the file; anything else (a pipe, a terminal, an empty or
/// unsized file) is read into memory, or, past a given size, copied to a
/// temporary file that is then mapped.
///
/// A regular file that is read rather than mapped and is written to while
/// it is read is found, and the read fails. A mapped file could still
/// change under the run. A change of contents is found by CheckUnchanged; a
/// file cut short makes the missing bytes fault, which ends the process
/// with a message and exit status 1, after removing any temporary output
/// file (see GuardMapping).
class InputText {
 public:
  InputText() = default;
  ~InputText();
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&& other) noexcept;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a view of it
  /// Whether the bytes are mapped (the file's own, or its copy in a
  /// temporary file) rather than held in memory.
  bool mapped() const { return mapped_; }
  /// Throws std::runtime_error when a mapped file's size or modification
  /// time differs from when it was opened: its bytes may then have changed
  /// while the run used them, and a result built from them cannot be
  /// trusted. Does nothing for a copy, in memory or in a temporary file,
  /// which cannot change.
  void CheckUnchanged() const;
  /// Throws the std::runtime_error that says the input changed while it was
  /// being read: for a caller that found its rows no longer as they were.
  [[noreturn]] void FailChanged() const;

 private:
  friend InputText ReadWholeDescriptor(int fd, const std::string& name, struct stat* info,
                                       uint64_t spool_above, const BytesReadHook& on_read);
  void Release();
  /// Moves the bytes held so far and the rest of `fd` into a temporary
  /// file, and maps that in their place, telling `on_read` (when set) the
  /// bytes read so far after each read.
  void SpoolRest(int fd, const std::string& name, const BytesReadHook& on_read);

  HugeBuffer owned_;
  const char* data_ = "";
  size_t size_ = 0;
  bool mapped_ = false;
  int fd_ = -1;  // kept open while a file of the user's is mapped, to see whether it changed
  struct stat opened_ {};
  std::string name_;
};

/// Reads the whole file at `path` (a regular file, a pipe or a terminal),
/// as ReadWholeDescriptor reads one open: what cannot be mapped and goes on
/// past `spool_above` bytes is copied to a temporary file. Throws
/// std::runtime_error naming the path when it cannot be opened or read, is
/// a directory, or holds more than PackedRelation::kMostTextBytes. Fills
/// `*info` with the opened file's status. `on_read`, when set, is told
/// the bytes read so far after each read of a file that is not mapped.
InputText ReadWholeFile(const std::string& path, struct stat* info,
                        uint64_t spool_above = UINT64_MAX, const BytesReadHook& on_read = nullptr);

/// Reads everything left on the open descriptor `fd`, such as standard
/// input, and leaves it open. As ReadWholeFile, naming `name` in errors. A
/// regular file is mapped from its start. Anything else that goes on past
/// `spool_above` bytes is copied to a temporary file in TempDirectory(),
/// which is mapped; a failed write there throws std::runtime_error "cannot
/// write a temporary file in DIR: ...". `on_read` as for ReadWholeFile.
InputText ReadWholeDescriptor(int fd, const std::string& name, struct stat* info,
                              uint64_t spool_above = UINT64_MAX,
                              const BytesReadHook& on_read = nullptr);

#endif  // NATJOIN_RUN_INPUT_FILE_H_
