#ifndef NATJOIN_RUN_RUN_INPUT_H_
#define NATJOIN_RUN_RUN_INPUT_H_

#include <optional>
#include <string>
#include <string_view>

#include "engine/index_ahead.h"
#include "run/command_line.h"
#include "run/input/input_file.h"
#include "run/input/reader.h"
#include "run/run_plan.h"

/// Reads the whole input `line` names (standard input for "-"), copying
/// what cannot be mapped to a temporary file past plan.spool_above bytes.
/// Throws as ReadWholeFile, and as CheckOutputIsNotInput when the output
/// would overwrite it. `on_read` as for ReadWholeFile.
InputText ReadInput(const CommandLine& line, const RunPlan& plan,
                    const BytesReadHook& on_read = nullptr);

/// The relations of a run's input, read as plan.reading says, with the
/// indexes built ahead while they were read where plan.indexes_ahead.
class RunRelations {
 public:
  /// Reads the relation file `input`, naming `file_name` in errors. Throws
  /// as ReadRelationFile. `input` must outlive this.
  RunRelations(std::string_view input, const std::string& file_name, const RunPlan& plan);
  RunRelations(const RunRelations&) = delete;
  RunRelations& operator=(const RunRelations&) = delete;

  const RelationFile& file() const { return file_; }
  /// The indexes built ahead, or null where none are.
  IndexesAhead* ahead() { return ahead_ ? &*ahead_ : nullptr; }
  /// For a join by parts: drops the indexes built ahead and streams every
  /// relation (StreamAll), handing the memory held back.
  void StreamAll();

 private:
  // Declared before the indexes: their builds refer to it, and stop first.
  RelationFile file_;
  std::optional<IndexesAhead> ahead_;
};

#endif  // NATJOIN_RUN_RUN_INPUT_H_
