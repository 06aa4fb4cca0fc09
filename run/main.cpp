// natjoin INPUT OUTPUT: writes a copy of the relation file INPUT followed by
// the natural join of its relations, as the relation `result`, to OUTPUT.
// "-" reads standard input or writes standard output. See --help.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/cpu_count.h"
#include "base/memory_limit.h"
#include "base/output_buffer.h"
#include "base/printable.h"
#include "base/signals.h"
#include "base/temp_file.h"
#include "engine/index_ahead.h"
#include "run/command_line.h"
#include "run/explain.h"
#include "run/input/input_error.h"
#include "run/input/input_file.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/echo_writer.h"
#include "run/output/output_file.h"
#include "run/progress.h"
#include "run/run_listener.h"
#include "run/run_stage.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The progress line goes to standard error when it is a terminal, unless
// the input is being typed on a terminal or the result is streaming onto
// one: there the line would break into what the user types or reads.
std::unique_ptr<Progress> StartProgress(const CommandLine& line) {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  if (line.input == "-" && ::isatty(STDIN_FILENO)) return nullptr;
  if (line.output == "-" && ::isatty(STDOUT_FILENO)) return nullptr;
  try {
    using std::chrono::milliseconds;
    return std::make_unique<Progress>(STDERR_FILENO, milliseconds(1000), milliseconds(200));
  } catch (const std::system_error&) {
    return nullptr;  // no thread to draw with: run without the line
  }
}

int Run(const CommandLine& line, RunStage& stage) {
  const bool from_stdin = line.input == "-";
  const bool to_stdout = line.output == "-";
  const std::unique_ptr<Progress> progress = StartProgress(line);
  RunListeners listeners;
  listeners.Add(&stage);
  listeners.Add(progress.get());

  const std::string input_name = from_stdin ? std::string("standard input") : line.input;
  listeners.Reading(input_name);
  // The run's own memory stays within the budget; the pages of a mapped
  // input are the kernel's to drop and read again.
  const uint64_t budget =
      line.memory_limit != 0 ? line.memory_limit : DefaultMemoryBudget(UsableMemory());
  struct stat input_info;
  // An input that cannot be mapped (standard input, a named pipe, /dev/fd/N)
  // goes to a temporary file past half the budget, and is mapped from there.
  const uint64_t spool_above = budget / 2;
  const InputText input =
      from_stdin ? ReadWholeDescriptor(STDIN_FILENO, "standard input", &input_info, spool_above)
                 : ReadWholeFile(line.input, &input_info, spool_above);
  CheckOutputIsNotInput(line.output, line.input, input_info);
  JoinThreads threads;
  threads.threads = line.threads != 0 ? line.threads : AvailableCpus();
  // The first relation is streamed: the join reads it once, in order. The
  // others are held while they fit what the budget leaves.
  const uint64_t held_input = input.mapped() ? 0 : input.view().size();
  const uint64_t hold_budget = budget > held_input ? budget - held_input : 0;
  // With a thread to spare, each relation is indexed while the ones after
  // it are read. A SQL script needs no index.
  std::optional<IndexesAhead> ahead;
  if (threads.threads > 1 && line.format != OutputFormat::kSql) ahead.emplace(threads.threads);
  IndexesAhead* const indexes_ahead = ahead ? &*ahead : nullptr;
  // With a thread to spare, the echo is written while the input is read,
  // where the output is replaced whole: a run that fails leaves nothing of
  // it. An output that cannot be made now is made again in its turn, after
  // the input is read, and fails there.
  std::unique_ptr<OutputFile> output;
  std::optional<OutputBuffer> out;
  std::optional<EchoWriter> echo;
  if (threads.threads > 1 && line.format == OutputFormat::kRelation && line.echo) {
    try {
      output = OpenOutputReplacedWhole(line.output);
      if (output != nullptr) {
        output->FlushBehind();
        out.emplace(output->fd(), line.output, output->direct_from());
        echo.emplace(input.view(), *out);
      }
    } catch (const std::exception&) {
      echo.reset();
      out.reset();
      output.reset();
    }
  }
  EchoWriter* const echo_under_way = echo && echo->started() ? &*echo : nullptr;
  const RelationFile file = ReadRelationFile(input, line.input, /*stream_first=*/true,
                                             threads.threads, hold_budget, indexes_ahead);
  // The indexes built ahead refer to `file`: however the run ends, no
  // build may go on once it is gone.
  struct LetGoAhead {
    IndexesAhead* ahead;
    ~LetGoAhead() {
      if (ahead != nullptr) ahead->LetGo();
    }
  } let_go_ahead{indexes_ahead};
  if (AllStreamed(file) && hold_budget < kMinSpillBudget) {
    throw std::runtime_error("a memory limit of " + std::to_string(budget) +
                             " bytes is too small for " + input_name +
                             ": its relations do not fit, and joining them by parts needs at "
                             "least " +
                             std::to_string(kMinSpillBudget) + " bytes");
  }
  CheckFormatCarries(input, file, line.input, line.format);
  const SpillSettings spill{hold_budget, TempDirectory()};

  std::optional<Explain> explain;
  if (line.explain) explain.emplace(file);
  listeners.Add(explain ? &*explain : nullptr);

  // A mapped input that changed while it was used would give a result
  // that matches no version of it: the run fails instead.
  auto write = [&](OutputBuffer& buffer) {
    try {
      WriteJoinOutput(input, file, buffer, &listeners, {line.format, line.echo}, threads, spill,
                      indexes_ahead, echo_under_way);
    } catch (const TextChanged&) {
      input.FailChanged();
    }
    input.CheckUnchanged();
  };
  if (!to_stdout) listeners.Creating(line.output);
  if (output == nullptr) {
    output = OpenOutput(line.output);
    if (threads.threads > 1) output->FlushBehind();
    out.emplace(output->fd(), to_stdout ? std::string("standard output") : line.output,
                output->direct_from());
  }
  write(*out);
  if (!to_stdout) listeners.Closing(line.output);
  output->Commit();
  if (progress) progress->Stop();  // clear the line before the report
  if (explain) std::cerr << explain->Report() << std::flush;
  return 0;
}

// Prints `text` to standard output for --help and --version; a failed write
// (a full disk, a closed pipe) is a failure, as for any other output.
int PrintInfo(const std::string& text) {
  std::cout << text << std::flush;
  if (std::cout) return 0;
  std::cerr << "natjoin: write error on standard output\n";
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine({argv + 1, argv + argc});
  switch (line.action) {
    case CommandLine::Action::kHelp:
      return PrintInfo(HelpText());
    case CommandLine::Action::kVersion:
      return PrintInfo(VersionText());
    case CommandLine::Action::kUsage:
      std::cerr << "natjoin: " << Printable(line.error) << '\n'
                << UsageLine() << "Try 'natjoin --help' for more information.\n";
      return kUsage;
    case CommandLine::Action::kRun:
      break;
  }

  // Before the first thread and the first write: a write past the file size
  // limit then fails with a message instead of killing the run, whatever
  // thread writes it and wherever it goes.
  InstallCleanupHandlers();
  RunStage stage;
  // Names from the input and the command line reach the terminal only as
  // Printable text.
  try {
    return Run(line, stage);
  } catch (const InputError& e) {
    std::cerr << "natjoin: " << Printable(e.Describe()) << '\n';
  } catch (const std::bad_alloc&) {
    std::cerr << "natjoin: out of memory while " << Printable(stage.what()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "natjoin: " << Printable(e.what()) << '\n';
  }
  return kFailure;
}
