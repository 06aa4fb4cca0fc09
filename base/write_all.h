#ifndef NATJOIN_BASE_WRITE_ALL_H_
#define NATJOIN_BASE_WRITE_ALL_H_

#include <cstddef>
#include <cstdint>

/// Writes all `size` bytes at `data` to `fd`, at `offset` when it is not
/// negative and at the file position otherwise, going on after partial
/// writes and interruptions. Returns 0, or the error number of the write
/// that failed (EIO for a write that took nothing). A closed pipe is also
/// passed on to the process as SIGPIPE (PassOnBrokenPipe).
int WriteAll(int fd, const char* data, size_t size, int64_t offset = -1);

#endif  // NATJOIN_BASE_WRITE_ALL_H_
