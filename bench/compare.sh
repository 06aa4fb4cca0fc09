#!/usr/bin/env bash
# End-to-end benchmark: natjoin against SQLite and DuckDB (and the cost of
# copying the bytes) on the five standard workloads, side by side in one run,
# then W1 at 0.1 M, 1 M and 10 M rows. Writes docs/performance.md and the
# plot docs/w1-scaling.png.
#
#   bench/compare.sh [RUNS]        (default 5 runs per engine and workload)
#
# SCALING_ROUNDS (default 3) sets the rounds of the W1 size series, each
# with three runs of every size.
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
make build CMAKE_FLAGS=-DBUILD_TESTING=OFF >/dev/null
bin=build/natjoin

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

python3 bench/report.py "$out" docs
gnuplot "$out/w1-scaling.gp"
echo "wrote docs/performance.md and docs/w1-scaling.png"
