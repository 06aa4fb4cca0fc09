#include "run/join_pass.h"

#include <utility>

#include "operators/join.h"
#include "operators/join_chain.h"
#include "operators/join_list.h"
#include "run/output/result_writer.h"

Tabla JoinPass(const std::vector<ExtTabla>& list) {
  std::vector<Tabla> inputs;
  inputs.reserve(list.size());
  for (const ExtTabla& relation : list) inputs.push_back(relation.tabla);
  return JoinList(std::move(inputs), Join, /*order_columns=*/true);
}

uint64_t WriteJoinOutput(std::string_view input, const RelationFile& file, OutputBuffer& out,
                         RunStage& stage, JoinPassListener* listener) {
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);

  stage.what = "planning the join";
  const JoinChain chain(relations, [&](size_t k) {
    stage.what = "joining relation " + std::to_string(k + 1) + " (" + relations[k]->nev + ")";
    if (listener != nullptr) listener->Indexing(k, relations.size());
  });
  if (listener != nullptr) listener->Indexed(chain);

  stage.what = "writing the output";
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
