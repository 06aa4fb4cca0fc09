/*
 * Writes output to a temporary file beside the target and renames it into place on Commit, so that
 * readers see the old file or the finished one. Without a Commit the destructor removes the
 * temporary file. Devices, pipes and the like are opened and written directly, with an empty temp_
 * marking that case.
 */
#include "run/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they end at, which need
// not exist yet.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // The bound ends a cycle of links, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return current;
    std::string link(buffer.data(), static_cast<size_t>(n));
    // A relative link counts from the directory holding it: out/a pointing to b becomes out/b.
    current = link.front() == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  errno = ELOOP;
  Fail("resolve", path, ELOOP);
}

// Matched by name because such a path, for example /dev/stdout redirected to a file, can look like
// a regular file to stat.
bool IsDeviceOrProcPath(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& path) : path_(path) {
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if ((exists && !S_ISREG(info.st_mode)) || IsDeviceOrProcPath(path)) {
    if (exists && S_ISDIR(info.st_mode)) {
      throw std::runtime_error("cannot write " + path + ": it is a directory");
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("open", path, errno);
    return;
  }

  // Renaming onto a symbolic link would replace the link, not the file it leads to.
  target_ = FollowLinks(path);
  // The same directory keeps both names on one file system, which rename requires.
  std::string pattern = DirectoryOf(target_) + "/.natjoin-XXXXXX";
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) Fail("create a file beside", path, errno);
  temp_ = pattern;
  // The finished file gets the old file's permissions, or those a new file
  // would get.
  mode_t mode;
  if (exists) {
    // Keeps the permission bits along with set-user-ID, set-group-ID and sticky.
    mode = info.st_mode & 07777;
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0) {
      // Not permitted for other owners' files: the file becomes ours.
    }
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // Comes after fchown, which may clear the set-ID bits.
  if (::fchmod(fd_, mode) != 0) Fail("set the permissions of a file beside", path, errno);
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicOutput::Commit() {
  const int fd = fd_;
  // Cleared first, so that the destructor does not close the descriptor again if close fails.
  fd_ = -1;
  if (::close(fd) != 0) Fail("write", path_, errno);
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail("replace", path_, errno);
  // Reached only after the rename; until then the destructor still deletes the temporary file.
  temp_.clear();
}

bool NamesSameFile(const std::string& path, const struct stat& info) {
  struct stat other;
  if (::stat(path.c_str(), &other) != 0) return false;
  // Inode numbers are unique only within one device, so both are compared.
  return other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}
