#ifndef NATJOIN_RUN_INPUT_FILE_H_
#define NATJOIN_RUN_INPUT_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// The bytes of a whole input, read into memory that is not cleared first
/// (it is overwritten by the read at once).
class InputText {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a view of it

 private:
  friend InputText ReadWholeDescriptor(int fd, const std::string& name, struct stat* info);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

/// Reads the whole file at `path` (a regular file, a pipe or a terminal).
/// Throws std::runtime_error naming the path when it cannot be opened or
/// read, or is a directory. Fills `*info` with the opened file's status.
InputText ReadWholeFile(const std::string& path, struct stat* info);

/// Reads everything left on the open descriptor `fd`, such as standard
/// input, and leaves it open. As ReadWholeFile, naming `name` in errors.
InputText ReadWholeDescriptor(int fd, const std::string& name, struct stat* info);

#endif  // NATJOIN_RUN_INPUT_FILE_H_
