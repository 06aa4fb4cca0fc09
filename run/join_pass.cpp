#include "run/join_pass.h"

#include "operators/join.h"
#include "operators/join_chain.h"
#include "operators/lex_rendez.h"
#include "run/output/result_writer.h"

Tabla JoinPass(const std::vector<ExtTabla>& list) {
  Tabla joined = list.at(0).tabla;
  for (size_t k = 1; k < list.size(); ++k) {
    Tabla next;
    Join(next, std::move(joined), list[k].tabla);
    joined = std::move(next);
  }
  Tabla ordered;
  LexRendez(ordered, std::move(joined));
  return ordered;
}

uint64_t WriteJoinOutput(std::string_view input, const RelationFile& file, OutputBuffer& out,
                         RunListener* listener) {
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);

  if (listener != nullptr) listener->Joining(file);
  const JoinChain chain(relations, [&](size_t k) {
    if (listener != nullptr) listener->Indexing(k, relations.size());
  });
  if (listener != nullptr) listener->Indexed(chain);

  out.Append(input);
  out.Put('\n');
  if (listener == nullptr) {
    const uint64_t rows = WriteChainResult(chain, relations, out);
    out.Flush();
    return rows;
  }
  listener->Streaming();
  std::vector<uint64_t> rows_after;
  const auto report_rows = [listener](uint64_t written, uint32_t outer_row) {
    listener->RowsWritten(written, outer_row);
  };
  const uint64_t rows = WriteChainResult(
      chain, relations, out, listener->WantsStepCounts() ? &rows_after : nullptr, report_rows);
  out.Flush();
  listener->Finished(rows_after);
  return rows;
}
