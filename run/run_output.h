#ifndef NATJOIN_RUN_RUN_OUTPUT_H_
#define NATJOIN_RUN_RUN_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/output_buffer.h"
#include "run/output/echo_writer.h"
#include "run/output/output_file.h"
#include "run/run_plan.h"

/// The output of a run: the file, its buffer, and the echo when it is
/// written early, while the input's relations are read.
class RunOutput {
 public:
  /// With plan.early_echo, opens `path` where it is replaced whole and
  /// starts writing the echo of `input` to it on a thread of its own; a
  /// large echo's head through a mapping of the file (MappedCopy), which
  /// all plan.threads threads copy once the echo is waited for.
  /// Anywhere else, or where the output or the thread cannot be made now,
  /// opens nothing yet: Open makes the output in its turn, and fails there.
  /// `input` must outlive this.
  RunOutput(const std::string& path, const RunPlan& plan, std::string_view input);
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  /// The echo being written, or null where it was not started early.
  EchoWriter* echo_under_way() { return echo_ && echo_->started() ? &*echo_ : nullptr; }
  /// Opens the output as OpenOutput does, flushing behind as the plan says,
  /// unless it is open already; returns the buffer to write it through.
  /// Throws as OpenOutput.
  OutputBuffer& Open();
  /// Ends the output (OutputFile::Commit). Expects Open and the buffer
  /// flushed.
  void Commit() { file_->Commit(); }

 private:
  void OpenFile(std::unique_ptr<OutputFile> file, uint64_t at = 0);

  // The head copied through a mapping is a whole number of the buffer's
  // chunks, so that the rest keeps to their boundaries.
  static constexpr size_t kHeadUnit = DirectOutput::kChunk;
  // Below this, mapping the output costs more than it saves: on 15 threads,
  // an echo of 30 MB written so is some 7 % slower, one of 185 MB faster.
  static constexpr size_t kMappedFrom = size_t{64} << 20;

  std::string path_;
  const RunPlan& plan_;
  // Declared in the order they are made: the echo goes first, then the
  // buffer it writes to, then the file under both.
  std::unique_ptr<OutputFile> file_;
  std::optional<OutputBuffer> out_;
  std::optional<EchoWriter> echo_;
};

#endif  // NATJOIN_RUN_RUN_OUTPUT_H_
