// Building the hash index of one relation, per row, at sizes from a small
// relation of a long chain to a large one.

#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "operators/row_index.h"
#include "run/input/reader.h"

namespace {

void BM_RowIndexBuild(benchmark::State& state) {
  const std::string text = KeyValueFile(state.range(0));
  const RelationFile file = ReadRelationFile(text, "bench.rel");
  const PackedRelation& relation = file.relations[0];
  for (auto _ : state) {
    RowIndex index(relation, {0}, {});
    benchmark::DoNotOptimize(index.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowIndexBuild)
    ->Arg(50000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
