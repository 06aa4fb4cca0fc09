// The hash index of one relation: building it, per row, at sizes from a
// small relation of a long chain to a large one, with the bytes it holds
// per row; and probing it through the join, with every key found or none.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "engine/exact_code.h"
#include "engine/join_chain.h"
#include "engine/row_index.h"
#include "run/input/reader.h"

namespace {

// Arguments: rows, and threads building.
void BM_RowIndexBuild(benchmark::State& state) {
  const std::string text = KeyValueFile(state.range(0));
  const RelationFile file = ReadRelationFile(text, "bench.rel");
  const PackedRelation& relation = file.relations[0];
  const auto threads = static_cast<size_t>(state.range(1));
  size_t bytes = 0;
  for (auto _ : state) {
    RowIndex index(relation, {0}, {}, RunHashSeed(), threads);
    benchmark::DoNotOptimize(index.size());
    bytes = index.allocated_bytes();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes_per_row"] =
      static_cast<double>(bytes) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_RowIndexBuild)
    ->Args({50000, 1})
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The build by the kind of key, at the size of a relation of a chain and
// of a large one. Arguments: kind (0 numbers, 1 codes of nine letters and
// digits, 2 text of 20 to 40 bytes with spaces), rows.
void BM_RowIndexBuildByKey(benchmark::State& state) {
  const int64_t rows = state.range(1);
  const std::string text = state.range(0) == 0   ? KeyValueFile(rows)
                           : state.range(0) == 1 ? CodeKeyFile(rows)
                                                 : TextKeyFile(rows);
  const RelationFile file = ReadRelationFile(text, "bench.rel");
  for (auto _ : state) {
    RowIndex index(file.relations[0], {0}, {}, RunHashSeed());
    benchmark::DoNotOptimize(index.size());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetLabel(state.range(0) == 0 ? "numbers" : state.range(0) == 1 ? "codes" : "text");
}
BENCHMARK(BM_RowIndexBuildByKey)
    ->ArgsProduct({{0, 1, 2}, {200000, 1000000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A(K, X) joined with B(Y, K), `rows` rows each, B indexed outside the
// loop: the probes of A's keys, batched as the run makes them, per A row.
// Arguments: rows, whether keys are found, and whether they are codes of
// nine bytes rather than numbers.
void BM_RowIndexProbe(benchmark::State& state) {
  const bool matching = state.range(1) != 0;
  const bool codes = state.range(2) != 0;
  const std::string text = KeyPairFile(state.range(0), matching, codes);
  const RelationFile file = ReadRelationFile(text, "bench.rel");
  const JoinChain chain({&file.relations[0], &file.relations[1]});
  for (auto _ : state) {
    uint64_t n = chain.Run([](const uint64_t*) {});
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel(std::string(matching ? "every key found" : "no key found") +
                 (codes ? ", codes" : ""));
}
BENCHMARK(BM_RowIndexProbe)
    ->Args({50000, 0, 0})
    ->Args({50000, 1, 0})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 1, 0})
    ->Args({1000000, 0, 1})
    ->Args({1000000, 1, 1})
    ->Args({4000000, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The exact code of a key of eight to fifteen bytes, which most probes and
// every build row of such keys make: a byte at a time against sixteen at
// once. Arguments: the way (0 a byte at a time, 1 at once), the keys (0
// codes of nine letters and digits, 1 numbers of eight to fifteen digits
// and "+-./:", 2 text of neither).
void BM_ExactCode(benchmark::State& state) {
  std::mt19937_64 random(3);
  std::string text;
  std::vector<size_t> starts;
  for (int i = 0; i < 4096; ++i) {
    char value[32];
    const auto n = static_cast<unsigned>(random() % 100000000);
    if (state.range(1) == 0) std::snprintf(value, sizeof value, "k%08u", n);
    if (state.range(1) == 1) std::snprintf(value, sizeof value, "-%u.%02u", n, n % 97);
    if (state.range(1) == 2) std::snprintf(value, sizeof value, "a b%08u", n);
    starts.push_back(text.size());
    text += value;
    starts.push_back(text.size());
    text += ',';
  }
  std::vector<std::string_view> values;
  for (size_t i = 0; i + 1 < starts.size(); i += 2) {
    values.emplace_back(text.data() + starts[i], starts[i + 1] - starts[i]);
  }
  const bool at_once = state.range(0) == 1;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string_view v : values) {
      uint64_t code = 0;
      const bool has = at_once
                           ? ExactCode(v, &code)
                           : exact_code_internal::LongCodeBytewise(
                                 reinterpret_cast<const unsigned char*>(v.data()), v.size(), &code);
      sum += has ? code : 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
  state.SetLabel(std::string(at_once ? "at once" : "a byte at a time") + ", " +
                 (state.range(1) == 0   ? "codes"
                  : state.range(1) == 1 ? "numbers"
                                        : "text"));
}
BENCHMARK(BM_ExactCode)->ArgsProduct({{0, 1}, {0, 1, 2}});

}  // namespace
