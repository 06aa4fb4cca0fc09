/*
 * Guards the folder of data files that a SQL script refers to, so that a failed run takes back
 * what it made. The constructor refuses unusable paths and takes a new or an empty folder. Files
 * then go one at a time through Create, the returned buffer and CommitFile, and Keep marks
 * success; without Keep the destructor removes the linked files, then the folders. linked_ and
 * watched_ run in parallel: watched_[i] tells whether linked_[i] is registered with the signal
 * handlers.
 */
#include "run/output/sql_data_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/signals.h"
#include "base/system_error.h"

namespace {

// Whether `text` is UTF-8 without control characters.
bool IsPrintableUtf8(std::string_view text) {
  // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The lead byte tells the length: 0xC3 starts a character of 2 bytes. Continuation bytes,
    // 0xC0, 0xC1 and those above 0xF4 start none and give 0.
    size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // A lone 0xC3 at the end has 1 byte left of 2 and is refused here, before p[1] would be read
    // past the end.
    if (length == 0 || static_cast<size_t>(end - p) < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace

std::optional<std::string> SqlDataPathProblem(const SqlSettings& sql) {
  const auto check = [](const std::string& path, const char* option) -> std::optional<std::string> {
    if (!IsPrintableUtf8(path)) {
      return std::string(option) +
             " holds a control character or bytes that are not UTF-8, which a script cannot name";
    }
    return std::nullopt;
  };
  if (auto problem = check(sql.data_dir, "--data-dir")) return problem;
  if (auto problem = check(sql.data_location, "--data-location")) return problem;
  const std::string& named = sql.data_location.empty() ? sql.data_dir : sql.data_location;
  if (sql.dialect == SqlDialect::kDuckDb && named.find_first_of("*?[") != std::string::npos) {
    return "--data-dir holds *, ? or [, which DuckDB's read_csv takes as a pattern of file names";
  }
  if (sql.dialect == SqlDialect::kSpark && named.find_first_of("*?[]{}\\") != std::string::npos) {
    return std::string(sql.data_location.empty() ? "--data-dir" : "--data-location") +
           " holds one of *?[]{} or a backslash, which Spark takes as a pattern of file names";
  }
  return std::nullopt;
}

SqlDataDir::SqlDataDir(const SqlSettings& sql) : path_(sql.data_dir) {
  if (const std::optional<std::string> problem = SqlDataPathProblem(sql)) {
    throw std::runtime_error(*problem);
  }
  // Tries to make the folder before looking at it, so there is no gap between a check and the
  // making. made_ records that the folder is this run's to remove.
  if (::mkdir(path_.c_str(), 0777) == 0) {
    made_ = true;
    return;
  }
  if (errno != EEXIST) FailSystemCall("make the data folder", path_, errno);
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) FailSystemCall("read the data folder", path_, errno);
  if (!S_ISDIR(info.st_mode)) {
    throw std::runtime_error("the data folder " + path_ + " is not a folder");
  }
  DIR* dir = ::opendir(path_.c_str());
  if (dir == nullptr) FailSystemCall("read the data folder", path_, errno);
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // readdir lists these two even in an empty folder.
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(dir);
  if (!empty) {
    throw std::runtime_error("the data folder " + path_ +
                             " holds files already; name a new or empty folder, so that no file "
                             "is overwritten");
  }
}

SqlDataDir::~SqlDataDir() {
  // The buffer writes to file_'s descriptor, so it has to go first.
  out_.reset();
  file_.reset();  // a file not committed leaves nothing
  for (size_t i = 0; i < linked_.size(); ++i) {
    // Removed before its watch ends, so a signal in between finds the file either watched or
    // already gone.
    if (!kept_) ::unlink(linked_[i].c_str());
    if (watched_[i]) UnwatchTemp(linked_[i].c_str());
  }
  if (kept_) return;
  // Newest first, so that a folder made inside another goes before it. rmdir fails on a folder
  // that is not empty, so files from elsewhere stay.
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    ::rmdir(folder->c_str());
  }
  if (made_) ::rmdir(path_.c_str());
}

std::string SqlDataDir::PathOf(std::string_view name) const {
  // back() needs a path that is not empty; mkdir fails on an empty one, so the constructor has
  // thrown by then.
  return path_ + (path_.back() == '/' ? "" : "/") + std::string(name);
}

void SqlDataDir::MakeFolder(const std::string& name) {
  const std::string folder = PathOf(name);
  if (::mkdir(folder.c_str(), 0777) != 0) FailSystemCall("make the folder", folder, errno);
  folders_.push_back(folder);
}

OutputBuffer& SqlDataDir::Create(const std::string& name) {
  file_path_ = PathOf(name);
  file_ = OpenOutputReplacedWhole(file_path_);
  if (!file_) throw std::runtime_error("cannot write " + file_path_ + " whole: not a new file");
  out_.emplace(file_->fd(), file_path_, file_->direct_from());
  return *out_;
}

// The order matters: the buffered bytes must be in the file before Commit links it, and the path
// is recorded only once Commit has returned, so linked_ never names a file that failed to commit.
void SqlDataDir::CommitFile() {
  out_->Flush();
  file_->Commit();
  out_.reset();
  file_.reset();
  linked_.push_back(file_path_);
  // The pointer leads into linked_ itself; push_back on a deque leaves earlier strings in place,
  // where a vector could move them.
  watched_.push_back(WatchTemp(linked_.back().c_str()));
}

void SqlDataDir::Keep() {
  kept_ = true;
  for (size_t i = 0; i < linked_.size(); ++i) {
    if (watched_[i]) UnwatchTemp(linked_[i].c_str());
    // Cleared so that the destructor does not end the same watch again.
    watched_[i] = false;
  }
}
