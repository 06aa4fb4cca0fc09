#!/usr/bin/env bash
# natjoin on one thread and on two, side by side in one run, on the five
# standard workloads at their default sizes; then the nanoseconds per row
# of reading, index building and probing from the micro-benchmarks. Writes
# the "One thread and two" section of docs/performance.md.
#
#   bench/threads.sh [RUNS]        (default 9 runs per thread count and workload)
#
# Needs the comparison harness beside the repo (ANCHORS, default
# ../shared/anchors) for its workload generator, and Google Benchmark
# (libbenchmark-dev) for the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-9}"
anchors="${ANCHORS:-../shared/anchors}"
scratch="${TMPDIR:-/tmp}/natjoin-threadbench"
if [ ! -f "$anchors/gen_workload.py" ]; then
  echo "threads.sh: the comparison harness is not at $anchors (set ANCHORS=DIR); nothing was measured" >&2
  exit 1
fi
mkdir -p "$scratch" docs
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNATJOIN_BENCH=ON >/dev/null
cmake --build build-bench -j2 >/dev/null
python3 bench/threads.py --bin "$PWD/build-bench/natjoin" --benches "$PWD/build-bench" \
  --anchors "$anchors" --scratch "$scratch" --runs "$runs" --doc docs/performance.md
