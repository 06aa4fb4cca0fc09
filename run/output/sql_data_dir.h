#ifndef NATJOIN_RUN_OUTPUT_SQL_DATA_DIR_H_
#define NATJOIN_RUN_OUTPUT_SQL_DATA_DIR_H_

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "run/output/output_file.h"
#include "run/output/sql_dialect.h"

/// What keeps `sql`'s data folder or the location the script names its
/// files by from being written into a script of its dialect, or nothing: a
/// byte that is a control character or breaks UTF-8 (the script is UTF-8
/// text of lines), a DuckDB folder holding a glob character (*, ? or [,
/// which read_csv takes as a pattern), a Spark location holding one of
/// Hadoop's (*, ?, [, ], {, } or a backslash).
std::optional<std::string> SqlDataPathProblem(const SqlSettings& sql);

/// The data folder of a bulk SQL hand-off: the relations' CSV files, each
/// linked under its name only once whole. A run that fails (the object
/// destroyed before Keep) removes every file it linked and the folders it
/// made; a signal that ends the run removes the files it linked (while
/// the signal handlers have room to watch them), and may leave the folder
/// empty. The script, written after the files and committed last, is what
/// says that they are complete.
class SqlDataDir {
 public:
  /// Takes the folder `sql.data_dir`, made when missing (its parent must
  /// exist). Throws std::runtime_error, one line, when SqlDataPathProblem
  /// finds a problem, the path names something other than a folder, the
  /// folder holds anything already (so that no file of another run or of
  /// the user's is overwritten), or it cannot be made.
  explicit SqlDataDir(const SqlSettings& sql);
  ~SqlDataDir();
  SqlDataDir(const SqlDataDir&) = delete;
  SqlDataDir& operator=(const SqlDataDir&) = delete;

  /// The folder as the user gave it.
  const std::string& path() const { return path_; }
  /// `name` inside the folder, as the user gave it: "DIR/name".
  std::string PathOf(std::string_view name) const;

  /// Makes the folder `name` inside the data folder.
  void MakeFolder(const std::string& name);
  /// Opens the new file `name` (in the folder or in one MakeFolder made)
  /// and returns the buffer to write it through; the file before it must
  /// be committed. Throws std::runtime_error naming the file.
  OutputBuffer& Create(const std::string& name);
  /// Flushes the file Create opened and links it under its name.
  void CommitFile();
  /// Keeps every file linked: the run succeeded.
  void Keep();

 private:
  std::string path_;
  bool made_ = false;
  std::vector<std::string> folders_;  // made inside it, in order
  std::deque<std::string> linked_;    // stable, for the signal handlers
  std::vector<bool> watched_;
  bool kept_ = false;
  std::unique_ptr<OutputFile> file_;
  std::optional<OutputBuffer> out_;
  std::string file_path_;
};

#endif  // NATJOIN_RUN_OUTPUT_SQL_DATA_DIR_H_
