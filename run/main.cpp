// natjoin INPUT OUTPUT: writes a copy of the relation file INPUT followed by
// the natural join of its relations, as the relation `result`, to OUTPUT.
// "-" reads standard input or writes standard output. See --help.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "base/printable.h"
#include "base/signals.h"
#include "run/command_line.h"
#include "run/explain.h"
#include "run/input/input_error.h"
#include "run/input/input_file.h"
#include "run/input/input_warnings.h"
#include "run/join_pass.h"
#include "run/output/sql_data_dir.h"
#include "run/progress.h"
#include "run/run_input.h"
#include "run/run_listener.h"
#include "run/run_output.h"
#include "run/run_plan.h"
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

// Joins the relations of `input` into `out` as `relations` were read and
// `plan` says. A mapped input that changed while it was used would give a
// result that matches no version of it: the run fails instead.
void Join(const InputText& input, RunRelations& relations, const RunPlan& plan, OutputBuffer& out,
          RunListener& listener, EchoWriter* echo_under_way) {
  try {
    WriteJoinOutput(input, relations.file(), plan.join, out, &listener, relations.ahead(),
                    echo_under_way);
  } catch (const TextChanged&) {
    input.FailChanged();
  }
  input.CheckUnchanged();
}

// Tells the user of the warnings found, before the result is written;
// with --strict, fails the run with them instead. A progress line on the
// screen is ended first, or it would write over them.
void ReportWarnings(const CommandLine& line, const InputWarnings& warnings, Progress* progress) {
  if (warnings.empty()) return;
  if (line.strict) throw WarningsAreErrors();
  if (line.quiet) return;
  if (progress != nullptr) progress->Stop();
  std::cerr << warnings.Report(line.input, false) << std::flush;
}

// Warns of each operand after INPUT and OUTPUT, which the run ignores.
void WarnOfIgnoredOperands(const CommandLine& line, InputWarnings& warnings) {
  for (const std::string& path : line.ignored) {
    warnings.Add(WarningKind::kIgnoredOperand, 0, 0,
                 "'" + path + "' is ignored: only the first two paths count, INPUT '" + line.input +
                     "' and OUTPUT '" + line.output + "'");
  }
}

// The hook that tells the progress line of the bytes of a piped input read
// so far; none where no line is shown.
BytesReadHook ReadBytesHook(const Progress* progress, RunListeners& listeners) {
  if (progress == nullptr) return {};
  return [&listeners](uint64_t bytes) { listeners.ReadBytes(bytes); };
}

int Run(const CommandLine& line, RunStage& stage, InputWarnings& warnings) {
  WarnOfIgnoredOperands(line, warnings);
  const std::unique_ptr<Progress> progress = StartProgress(line);
  RunListeners listeners;
  listeners.Add(&stage);
  listeners.Add(progress.get());

  RunPlan plan = PlanRun(line, Machine::Probe(), progress != nullptr);
  std::optional<Explain> explain;
  if (line.explain) explain.emplace(plan.threads);
  listeners.Add(explain ? &*explain : nullptr);
  // The data folder is taken before the input is read: one that holds
  // files already fails the run at once.
  std::optional<SqlDataDir> data_dir;
  if (!line.sql.data_dir.empty()) data_dir.emplace(line.sql);
  listeners.Reading(plan.input_name);
  const InputText input = ReadInput(line, plan, ReadBytesHook(progress.get(), listeners));
  plan.reading = PlanReading(plan, input.mapped() ? 0 : input.view().size());
  plan.reading.warnings = &warnings;
  RunOutput output(line.output, plan, input);
  RunRelations relations(input, line.input, plan);
  ReportWarnings(line, warnings, progress.get());
  plan.join = PlanJoin(plan, relations.file());
  plan.join.sql.files = data_dir ? &*data_dir : nullptr;
  if (plan.join.mode == JoinMode::kByParts) relations.StreamAll();
  CheckFormatCarries(input, relations.file(), line.input, line.format, plan.join.sql);

  if (!plan.to_stdout) listeners.Creating(line.output);
  Join(input, relations, plan, output.Open(), listeners, output.echo_under_way());
  if (!plan.to_stdout) listeners.Closing(line.output);
  output.Commit();
  if (data_dir) data_dir->Keep();  // the script is there: its files are complete
  if (explain) explain->Ended();
  if (progress) progress->Stop();  // clear the line before the report
  if (explain) std::cerr << explain->Report() << explain->Times() << std::flush;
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
  InputWarnings warnings;
  // Names from the input and the command line reach the terminal only as
  // Printable text.
  try {
    return Run(line, stage, warnings);
  } catch (const WarningsAreErrors&) {
    std::cerr << warnings.Report(line.input, true);
  } catch (const InputError& e) {
    // The warnings found before it may say why.
    if (!line.quiet) std::cerr << warnings.Report(line.input, false);
    std::cerr << "natjoin: " << Printable(e.Describe()) << '\n' << e.context();
  } catch (const std::bad_alloc&) {
    std::cerr << "natjoin: out of memory while " << Printable(stage.what()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "natjoin: " << Printable(e.what()) << '\n';
  }
  return kFailure;
}
