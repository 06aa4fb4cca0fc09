#ifndef NATJOIN_BASE_SYSTEM_ERROR_H_
#define NATJOIN_BASE_SYSTEM_ERROR_H_

#include <string>

/// Throws std::runtime_error "cannot WHAT PATH: " followed by the text of
/// the error number `error`, the one message of every failed system call.
[[noreturn]] void FailSystemCall(const std::string& what, const std::string& path, int error);

#endif  // NATJOIN_BASE_SYSTEM_ERROR_H_
