#include "run/join_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/invariant.h"
#include "engine/join_chain.h"
#include "engine/spill/spilled_result.h"
#include "operators/join.h"
#include "operators/join_list.h"
#include "run/input/input_error.h"
#include "run/output/csv_writer.h"
#include "run/output/echo_writer.h"
#include "run/output/result_output.h"
#include "run/output/result_writer.h"
#include "run/output/sql_script.h"

Tabla JoinPass(const std::vector<ExtTabla>& list) {
  std::vector<Tabla> inputs;
  inputs.reserve(list.size());
  for (const ExtTabla& relation : list) inputs.push_back(relation.tabla);
  return JoinList(std::move(inputs), Join, /*order_columns=*/true);
}

JoinSettings JoinSettings::InMemory(const JoinThreads& threads, const OutputForm& form) {
  JoinSettings how;
  how.threads = threads;
  how.form = form;
  return how;
}

JoinSettings JoinSettings::ByParts(const SpillSettings& spill, const OutputForm& form) {
  JoinSettings how;
  how.mode = JoinMode::kByParts;
  how.spill = spill;
  how.form = form;
  return how;
}

uint64_t WriteJoinOutput(std::string_view input, const RelationFile& file, const JoinSettings& how,
                         OutputBuffer& out, RunListener* listener, IndexesAhead* ahead,
                         EchoWriter* echo_under_way) {
  const OutputForm& form = how.form;
  const JoinThreads& threads = how.threads;
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  if (how.mode == JoinMode::kSqlScript) {
    // The script carries the relations and the join's conditions; the
    // engine that runs it does the join.
    if (listener != nullptr) {
      listener->Joining(file);
      listener->Streaming();
    }
    WriteSqlScript(relations, file.plan, how.sql, out);
    out.Flush();
    if (listener != nullptr) listener->Finished({});
    return 0;
  }
  if (listener != nullptr) listener->Joining(file);
  if (how.mode == JoinMode::kByParts) {
    // What was held is handed back first: the join by parts has the
    // budget to itself.
    D_ASSERT(std::all_of(file.relations.begin(), file.relations.end(),
                         [](const PackedRelation& r) { return r.streamed != nullptr; }));
    if (echo_under_way != nullptr) {
      echo_under_way->Finish();
    } else if (form.format == OutputFormat::kRelation && form.echo) {
      WriteEcho(input, out);
    }
    if (listener != nullptr) listener->JoiningByParts(how.spill.budget);
    StepCounts counts;
    RowsWrittenHook report_rows;
    if (listener != nullptr) {
      listener->Streaming();
      report_rows = [listener](uint64_t written, uint64_t outer_row) {
        listener->RowsWritten(written, outer_row);
      };
    }
    // The header as the format writes it; the rows through a writer of the
    // format for each thread that formats them.
    WriteChainHeader(form.format, file.plan, relations, out);
    const std::vector<ColumnDecl> columns = ResultDeclarations(file.plan, relations);
    RowSinkMaker make_sink = [&](OutputBuffer& to) -> std::unique_ptr<RowSink> {
      if (form.format == OutputFormat::kCsv) return std::make_unique<CsvRowWriter>(to);
      return std::make_unique<ResultRowWriter>(columns, to);
    };
    const uint64_t rows = WriteSpilledResult(input, relations, file.plan, how.spill, out, make_sink,
                                             &counts, report_rows, listener);
    out.Flush();
    if (listener != nullptr) listener->Finished(counts);
    return rows;
  }
  // The echo comes first in the output, and does not depend on the
  // indexes: with more threads, it is written while they are built, unless
  // it is under way already. A failure to build them is reported before
  // one to write, as when one thread does both in turn.
  const bool echo = form.format == OutputFormat::kRelation && form.echo;
  std::optional<EchoWriter> own_echo;
  EchoWriter* echo_writer = echo_under_way;
  if (echo && echo_writer == nullptr && how.echo_beside) {
    own_echo.emplace(input, out);
    // No thread for it: written after the indexes, below.
    if (own_echo->started()) echo_writer = &*own_echo;
  }
  std::optional<JoinChain> chain;
  // A failure here leaves the echo's writer, ours or the caller's, to wait
  // for the write as it goes.
  chain.emplace(
      relations,
      [&](size_t k) {
        if (listener != nullptr) listener->Indexing(k, relations.size());
      },
      how.index_threads != 0 ? how.index_threads : threads.threads,
      ahead != nullptr ? ahead->Take(relations.size()) : std::vector<BuiltIndex>(), how.index_bytes,
      &file.plan);
  if (listener != nullptr) listener->Indexed(*chain);
  if (echo_writer != nullptr) {
    echo_writer->Finish();
  } else if (echo) {
    WriteEcho(input, out);
  }

  const auto write = [&](StepCounts* counts, const RowsWrittenHook& on_rows) {
    return WriteChainResult(*chain, relations, form.format, threads, out, counts, on_rows);
  };
  if (listener == nullptr) {
    const uint64_t rows = write(nullptr, nullptr);
    out.Flush();
    return rows;
  }
  listener->Streaming();
  StepCounts counts;
  const auto report_rows = [listener](uint64_t written, uint64_t outer_row) {
    listener->RowsWritten(written, outer_row);
  };
  const uint64_t rows = write(&counts, report_rows);
  out.Flush();
  listener->Finished(counts);
  return rows;
}

void CheckFormatCarries(std::string_view input, const RelationFile& file,
                        const std::string& file_name, OutputFormat format, const SqlSettings& sql) {
  if (format != OutputFormat::kSql) return;
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  const std::optional<SqlObstacle> obstacle = FindSqlObstacle(relations, file.plan, sql);
  if (!obstacle) return;
  if (obstacle->at == nullptr) throw InputError(file_name, 0, 0, obstacle->message);
  // Values lie in the input's text: count the lines before the byte.
  const auto offset = static_cast<size_t>(obstacle->at - input.data());
  const std::string_view before = input.substr(0, offset);
  const size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
  const auto line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  throw InputError(file_name, line, offset - line_start + 1, obstacle->message);
}
