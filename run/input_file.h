#ifndef NATJOIN_RUN_INPUT_FILE_H_
#define NATJOIN_RUN_INPUT_FILE_H_

#include <string>
#include <sys/stat.h>

/// Reads the whole file at `path` (a regular file, a pipe or a terminal).
/// Throws std::runtime_error naming the path when it cannot be opened or
/// read, or is a directory. Fills `*info` with the opened file's status.
std::string ReadWholeFile(const std::string& path, struct stat* info);

/// Reads everything left on the open descriptor `fd`, such as standard
/// input, and leaves it open. As ReadWholeFile, naming `name` in errors.
std::string ReadWholeDescriptor(int fd, const std::string& name, struct stat* info);

#endif  // NATJOIN_RUN_INPUT_FILE_H_
