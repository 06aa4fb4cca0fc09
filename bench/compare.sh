#!/usr/bin/env bash
# End-to-end benchmark: natjoin against SQLite and DuckDB (and the cost of
# copying the bytes) on the five standard workloads, side by side in one run,
# then W1 at 0.1 M, 1 M and 10 M rows, then the large series: W1, W2 and W5
# at ten times their default size and W4 at three times, beside DuckDB and
# the floor. Replaces the sections of docs/performance.md it measured
# (Default sizes, Ten times the size with Where the time goes and W1 at a
# tenth, once and ten times its size), keeping the rest of the file, and
# writes the plot docs/w1-sizes.png.
#
#   bench/compare.sh [RUNS]        (default 5 runs per engine and workload)
#
# SCALING_ROUNDS (default 3) sets the rounds of the W1 size series, each
# with three runs of every size; LARGE_RUNS (default 3) the runs of each
# engine in the large series. SERIES=large runs the large series alone and
# rewrites only its section of the notes. NATJOIN_BIN names a binary to
# measure instead of the one built here (in build-bench, JOBS at a time,
# default 3).
#
# Needs the comparison harness beside the repo (ANCHORS, default
# ../shared/anchors) with its tools installed (its setup.sh), and gnuplot.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
anchors="${ANCHORS:-../shared/anchors}"
out="${BENCH_RESULTS:-build/bench-results}"
if [ ! -f "$anchors/compare.py" ]; then
  echo "compare.sh: the comparison harness is not at $anchors (set ANCHORS=DIR); nothing was measured" >&2
  exit 1
fi
mkdir -p "$out" docs

command -v gnuplot >/dev/null || { echo "compare.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
bash "$anchors/setup.sh"
bin="${NATJOIN_BIN:-}"
if [ -z "$bin" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench -j "${JOBS:-3}" --target natjoin >/dev/null
  bin=build-bench/natjoin
fi

# Ten times the size: every engine in turn, run after run, on each
# workload; SQLite, minutes a run there, is left out.
large() {
  local runs="${LARGE_RUNS:-3}"
  rm -f "$out"/large-*.json "$out/large.txt"
  python3 "$anchors/compare.py" --bin "$bin" --workloads W1,W2,W5 --scale 10 \
    --engines duckdb,floor --runs "$runs" --timeout 900 \
    --json "$out/large-10.json" | tee -a "$out/large.txt"
  python3 "$anchors/compare.py" --bin "$bin" --workloads W4 --scale 3 \
    --engines duckdb,floor --runs "$runs" --timeout 900 \
    --json "$out/large-3.json" | tee -a "$out/large.txt"
  # Where the time of each goes, phase by phase, on every thread.
  python3 bench/phases.py --bin "$bin" --anchors "$anchors" --runs "${PHASE_RUNS:-5}" \
    --json "$out/phases.json" W1:10 W2:10 W4:3 W5:10 | tee -a "$out/large.txt"
}
if [ "${SERIES:-all}" = large ]; then
  large
  python3 bench/report.py --large-only "$out" docs
  echo "wrote the ten-times section of docs/performance.md"
  exit 0
fi

python3 "$anchors/compare.py" --bin "$bin" --engines sqlite,duckdb,floor --runs "$runs" \
  --json "$out/default.json" | tee "$out/default.txt"
# W1 at 0.1 M, 1 M and 10 M fact rows: a few runs of each size in turn,
# round after round, so that every size meets the machine in the same states.
rounds="${SCALING_ROUNDS:-3}"
rm -f "$out"/w1-scale-*.json
for round in $(seq 1 "$rounds"); do
  for scale in 0.1 1 10; do
    python3 "$anchors/compare.py" --bin "$bin" --workloads W1 --scale "$scale" \
      --engines sqlite,duckdb,floor --runs 3 --timeout 600 \
      --json "$out/w1-scale-$scale-$round.json" | tee -a "$out/w1-scaling.txt"
  done
done

large

python3 bench/report.py "$out" docs
gnuplot "$out/w1-scaling.gp"
echo "wrote the measured sections of docs/performance.md and docs/w1-sizes.png"
