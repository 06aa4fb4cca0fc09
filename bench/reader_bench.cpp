// Reading a relation file into packed relations, and the row splitter alone.

#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "relation/row_line.h"
#include "run/input/reader.h"

namespace {

// Times the parsing of relation text already in memory, by number of rows and threads, and the
// splitting of one line by itself. The text is built before each timed loop, but the parsed result
// is freed inside it, so that cost counts too.
void BM_ReadRelationFile(benchmark::State& state) {
  const std::string text = StarFile(state.range(0), 1000);
  const auto threads = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    RelationFile file =
        ReadRelationFile(text, "bench.rel", ReadSettings(/*stream_first=*/false, threads));
    benchmark::DoNotOptimize(file.relations.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  // Only the rows of F are counted; the 1000 rows of D are read as well, a tenth more work at
  // 10000 rows.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall time is used because CPU time of the main thread would leave out the work of other threads.
BENCHMARK(BM_ReadRelationFile)
    ->ArgsProduct({{10000, 1000000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadTextKeys(benchmark::State& state) {
  const std::string text = TextKeyFile(state.range(0));
  const auto threads = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    RelationFile file =
        ReadRelationFile(text, "bench.rel", ReadSettings(/*stream_first=*/false, threads));
    benchmark::DoNotOptimize(file.relations.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadTextKeys)
    ->ArgsProduct({{1000000}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SplitRow(benchmark::State& state) {
  const std::string line = "123456,'some text here',42,'',7,'x y z'";
  std::vector<std::string_view> values;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations need not allocate the vector's storage
    // again.
    values.clear();
    SplitRow(line, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SplitRow);

}  // namespace
