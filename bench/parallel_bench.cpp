// One call of RunOnThreads for 1, 2, 4, 8 and 15 shares whose work is next
// to nothing: what handing out the shares and waiting for them costs, as a
// join by parts pays it for every window of rows and every batch of probes.
// A second series gives each share a few microseconds of work, as a small
// window does, so that the cost of a call can be read beside useful work.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "base/parallel.h"

namespace {

void BM_EmptyShares(benchmark::State& state) {
  const auto shares = static_cast<size_t>(state.range(0));
  std::atomic<uint64_t> ran{0};
  for (auto _ : state) {
    RunOnThreads(shares, [&ran](size_t) { ran.fetch_add(1, std::memory_order_relaxed); });
  }
  benchmark::DoNotOptimize(ran.load());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyShares)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();

// Each share sums some 20000 numbers, a few microseconds of work.
void BM_SmallShares(benchmark::State& state) {
  const auto shares = static_cast<size_t>(state.range(0));
  std::atomic<uint64_t> total{0};
  for (auto _ : state) {
    RunOnThreads(shares, [&total](size_t index) {
      uint64_t sum = index;
      for (uint64_t i = 0; i < 20000; ++i) sum += i * i ^ (sum >> 3);
      benchmark::DoNotOptimize(sum);
      total.fetch_add(sum, std::memory_order_relaxed);
    });
  }
  benchmark::DoNotOptimize(total.load());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallShares)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();

}  // namespace
