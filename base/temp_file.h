#ifndef NATJOIN_BASE_TEMP_FILE_H_
#define NATJOIN_BASE_TEMP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

/// The directory temporary files go to: $TMPDIR when it is set and not
/// empty, otherwise /tmp.
std::string TempDirectory();

/// A temporary file that has no name while it is used, so that it goes
/// with the process however the process ends. Where the file system cannot
/// make a file without a name, the file is made under a fresh name and the
/// name removed at once.
class TempFile {
 public:
  /// How the file is made.
  enum class Naming {
    kUnnamedFirst,  // unnamed where the file system allows it
    kNamedOnly,     // always under a fresh name removed at once, as where it does not
  };

  /// Creates an empty temporary file in `dir`. Throws std::runtime_error
  /// "cannot create a temporary file in DIR: ..." when it cannot.
  explicit TempFile(const std::string& dir = TempDirectory(),
                    Naming naming = Naming::kUnnamedFirst);
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  /// Appends `size` bytes at the end of the file. Throws std::runtime_error
  /// "cannot write a temporary file in DIR: ..." when the write fails, a
  /// full disk included.
  void Append(const void* data, size_t size);
  /// Reads up to `size` bytes at `offset` into `data`; returns the number
  /// read, short only at the end of the file. Throws std::runtime_error on
  /// a failed read.
  size_t ReadAt(uint64_t offset, void* data, size_t size) const;
  /// Number of bytes appended so far.
  uint64_t size() const { return size_; }
  /// The open file, for a caller that maps it.
  int fd() const { return fd_; }
  /// The directory the file is in, for messages.
  const std::string& dir() const { return dir_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string dir_;
};

#endif  // NATJOIN_BASE_TEMP_FILE_H_
