#!/usr/bin/env bash
# The thread curve: natjoin with --threads=N beside DuckDB with the same
# thread count, N = 1, 2, 4, ... up to the CPUs the run may use, on W1, W2
# and W5 at ten times their default size, side by side through the
# comparison harness; then the nanoseconds per row of reading, index
# building and probing from the micro-benchmarks. Writes the "Threads"
# section of docs/performance.md and its plot, docs/threads.png.
#
#   bench/threads.sh [ROUNDS]      (default 3 rounds of every thread count)
#
# CPUS sets the most threads (default: the CPUs this process may use);
# MICRO=0 leaves the micro-benchmarks out; NATJOIN_BIN names a binary to
# measure instead of the one built here (in build-bench, JOBS at a time,
# default 3). BENCH_SHARED=1 says in the notes that the machine was shared.
#
# Needs the comparison harness beside the repo (ANCHORS, default
# ../shared/anchors) with its tools installed (its setup.sh), gnuplot, and
# Google Benchmark (libbenchmark-dev) for the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
anchors="${ANCHORS:-../shared/anchors}"
out="${BENCH_RESULTS:-build/bench-results}"
if [ ! -f "$anchors/compare.py" ]; then
  echo "threads.sh: the comparison harness is not at $anchors (set ANCHORS=DIR); nothing was measured" >&2
  exit 1
fi
command -v gnuplot >/dev/null || { echo "threads.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
mkdir -p "$out" docs
bash "$anchors/setup.sh"
micro=()
if [ "${MICRO:-1}" != 0 ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNATJOIN_BENCH=ON >/dev/null
  cmake --build build-bench -j "${JOBS:-3}" >/dev/null
  micro=(--benches "$PWD/build-bench")
elif [ -z "${NATJOIN_BIN:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench -j "${JOBS:-3}" --target natjoin >/dev/null
fi
bin="${NATJOIN_BIN:-$PWD/build-bench/natjoin}"
cpus=("--cpus" "${CPUS:-$(nproc)}")
python3 bench/threads.py --bin "$bin" "${micro[@]}" --anchors "$anchors" --results "$out" \
  --rounds "$rounds" "${cpus[@]}" --doc docs/performance.md --plot docs/threads.png
gnuplot "$out/threads.gp"
echo "wrote the Threads section of docs/performance.md and docs/threads.png"
