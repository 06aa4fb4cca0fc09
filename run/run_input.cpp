/*
 * Loads a run's input, refusing an output that would overwrite it, then parses it into relations,
 * optionally indexing them meanwhile.
 */
#include "run/run_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include "run/output/output_file.h"

InputText ReadInput(const CommandLine& line, const RunPlan& plan, const BytesReadHook& on_read) {
  struct stat info;
  InputText input = plan.from_stdin ? ReadWholeDescriptor(STDIN_FILENO, "standard input", &info,
                                                          plan.spool_above, on_read)
                                    : ReadWholeFile(line.input, &info, plan.spool_above, on_read);
  // Must follow the read, which fills `info`.
  CheckOutputIsNotInput(line.output, line.input, info);
  return input;
}

RunRelations::RunRelations(std::string_view input, const std::string& file_name,
                           const RunPlan& plan) {
  // Must precede the read: ahead() is null until this is emplaced.
  if (plan.indexes_ahead) ahead_.emplace(plan.ahead_threads);
  file_ = ReadRelationFile(input, file_name, plan.reading, ahead());
}

void RunRelations::StreamAll() {
  // Index builds refer to file_, so this precedes streaming its relations.
  if (ahead_) ahead_->LetGo();
  ::StreamAll(file_);
}
