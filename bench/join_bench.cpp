// The natural join: through the hash table against the literal
// product -> selection -> projection, on the same inputs.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_data.h"
#include "engine/join_chain.h"
#include "operators/join.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"

namespace {

// The same inputs through `JoinFn`: Join or JoinViaProduct.
template <void (*JoinFn)(Tabla&, Tabla, Tabla)>
void BM_JoinWith(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const Tabla r = RandomTabla("AB", rows, rows, 1);
  const Tabla s = RandomTabla("BC", rows, rows, 2);
  for (auto _ : state) {
    Tabla out;
    JoinFn(out, r, s);
    benchmark::DoNotOptimize(out.sorSzam);
  }
  state.SetItemsProcessed(state.iterations() * rows * 2);
}
void BM_Join(benchmark::State& state) { BM_JoinWith<Join>(state); }
void BM_JoinViaProduct(benchmark::State& state) { BM_JoinWith<JoinViaProduct>(state); }
BENCHMARK(BM_Join)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_JoinViaProduct)->Arg(100)->Arg(1000);

// The streaming chain as the batch run uses it: index, probe, count rows.
void BM_JoinChainCount(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const Tabla r = RandomTabla("AB", rows, rows, 1);
  const Tabla s = RandomTabla("BC", rows, rows, 2);
  const Tabla t = RandomTabla("CD", rows, rows, 3);
  const PackedRelation pr = PackedView(r), ps = PackedView(s), pt = PackedView(t);
  for (auto _ : state) {
    const JoinChain chain({&pr, &ps, &pt});
    uint64_t n = chain.Run([](const uint64_t*) {});
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_JoinChainCount)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A Cartesian product followed by a step on the first relation's column
// that few of its rows match: A(A, B) x P(P) then C(A, C) with keys
// 0..rows/100. The run checks C right after A, instead of walking all of
// A x P first; asking for its counts changes nothing.
void BM_ProductBeforeFilter(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const Tabla a = RandomTabla("AB", rows, rows, 1);
  const Tabla p = RandomTabla("P", 200, 200, 2);
  const Tabla c = RandomTabla("AC", rows / 100, rows / 100, 3);
  const PackedRelation pa = PackedView(a), pp = PackedView(p), pc = PackedView(c);
  const JoinChain chain({&pa, &pp, &pc});
  StepCounts counts;
  for (auto _ : state) {
    uint64_t n = chain.Run([](const uint64_t*) {}, &counts);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ProductBeforeFilter)->Arg(10000)->Unit(benchmark::kMillisecond);

// A triangle R(A, B), S(B, C), T(C, A) whose B takes 100 values and A and C
// many: each row of R meets hundreds of rows of S, of which T matches a few.
// Narrowed, S's rows for a tuple are only those whose C one of T's rows
// for its A holds; else every A-B-C path is walked and T rejects most.
// The chain is built in each iteration: narrowing costs two more indexes.
void BM_SkewedTriangle(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const bool narrowed = state.range(1) != 0;
  const int many = rows * 2 / 5;
  const Tabla r = RandomTabla("AB", rows, {many, 100}, 1);
  const Tabla s = RandomTabla("BC", rows, {100, many}, 2);
  const Tabla t = RandomTabla("CA", rows, {many, many}, 3);
  const PackedRelation pr = PackedView(r), ps = PackedView(s), pt = PackedView(t);
  for (auto _ : state) {
    const JoinChain chain({&pr, &ps, &pt}, nullptr, 1, {}, narrowed ? UINT64_MAX : 0);
    uint64_t n = chain.Run([](const uint64_t*) {});
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(narrowed ? "narrowed" : "every path");
}
BENCHMARK(BM_SkewedTriangle)
    ->Args({50000, 1})
    ->Args({50000, 0})
    ->Args({200000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
