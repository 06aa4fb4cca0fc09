// Writing the result block: the whole batch path after reading (join,
// column ordering, formatting) into memory.

#include <benchmark/benchmark.h>

#include "base/output_buffer.h"
#include "bench/bench_data.h"
#include "operators/lex_rendez.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/result_writer.h"

namespace {

void BM_WriteJoinOutput(benchmark::State& state) {
  const std::string text = StarFile(state.range(0), 1000);
  // Parsing stays outside the timed loop, so each iteration joins and writes the same already read
  // relations.
  const RelationFile file =
      ReadRelationFile(text, "bench.rel", ReadSettings(/*stream_first=*/true));
  std::string sink;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations seldom pay for growing it.
    sink.clear();
    OutputBuffer out(&sink);
    benchmark::DoNotOptimize(WriteJoinOutput(text, file, {}, out));
  }
  // The sink holds one iteration's output, hence the multiplication; the rate is in bytes written,
  // not bytes read.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sink.size()));
}
BENCHMARK(BM_WriteJoinOutput)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_WriteResultBlock(benchmark::State& state) {
  const Tabla t = RandomTabla("ABCD", static_cast<int32_t>(state.range(0)), 1000000, 5);
  std::string sink;
  for (auto _ : state) {
    sink.clear();
    OutputBuffer out(&sink);
    WriteResultBlock(t, out);
    // Flushed within the loop, so that handing over the last buffered bytes is timed too.
    out.Flush();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sink.size()));
}
BENCHMARK(BM_WriteResultBlock)->Arg(100000)->Unit(benchmark::kMillisecond);

// Ordering many columns by name.
void BM_LexRendez(benchmark::State& state) {
  Tabla t;
  for (int64_t c = state.range(0); c > 0; --c) {
    Belso column;
    // 100003 is prime and c stays below it, so names never repeat, yet their order is scrambled:
    // 12 gives C95028, 13 gives C2944.
    column.SetNev("C" + std::to_string(c * 7919 % 100003));
    column.ertekek.assign(100, "v");
    t.Betesz(std::move(column));
  }
  for (auto _ : state) {
    // A fresh table each time, so its construction and destruction are timed as well.
    Tabla out;
    LexRendez(out, t);
    benchmark::DoNotOptimize(out.oszlopSzam);
  }
}
BENCHMARK(BM_LexRendez)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
