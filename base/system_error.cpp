/*
 * Turns a failed call's error number into an exception with readable text.
 */
#include "base/system_error.h"

#include <cstring>
#include <stdexcept>

void FailSystemCall(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}
