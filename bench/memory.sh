#!/usr/bin/env bash
# natjoin and DuckDB within a memory budget: time and peak memory for
# --memory-limit 32M ... 1G and no limit (DuckDB with the same memory_limit),
# on W5 at 4 M x 4 M rows and on W1 with a 2 M-row fact and 2 M-row
# dimensions, side by side in one run; then both in a memory cgroup of
# 96 MiB with no option (as root, where the cgroup v1 memory controller is
# mounted). Writes the "Within a memory budget" section of
# docs/performance.md and the plot docs/memory-budget.png.
#
#   bench/memory.sh [RUNS]        (default 3 runs per engine and budget)
#
# OLD_REV=COMMIT also builds that commit and compares its unlimited runs with
# the current build on W1, W2 and W5 at their default sizes (OLD_RUNS, default
# 7, runs each, in turn). Needs the comparison harness beside the repo
# (ANCHORS, default ../shared/anchors) with its tools installed, and gnuplot.
# natjoin's temporary files go to TMPDIR (default /tmp), DuckDB's beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
anchors="${ANCHORS:-../shared/anchors}"
out="${BENCH_RESULTS:-build/bench-results}"
scratch="${TMPDIR:-/tmp}/natjoin-membench"
if [ ! -f "$anchors/compare.py" ]; then
  echo "memory.sh: the comparison harness is not at $anchors (set ANCHORS=DIR); nothing was measured" >&2
  exit 1
fi
command -v gnuplot >/dev/null || { echo "memory.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
mkdir -p "$out" "$scratch" docs
bash "$anchors/setup.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j2 >/dev/null
bin="$PWD/build/natjoin"

python3 bench/memory.py budget --bin "$bin" --anchors "$anchors" --out "$out" \
  --scratch "$scratch" --runs "$runs"
if [ -n "${OLD_REV:-}" ]; then
  old_src="$scratch/old-src"
  rm -rf "$old_src" && mkdir -p "$old_src"
  git archive "$OLD_REV" | tar -x -C "$old_src"
  cmake -S "$old_src" -B "$scratch/old" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$scratch/old" -j2 --target natjoin >/dev/null
  python3 bench/memory.py oldnew --bin "$bin" --old "$scratch/old/natjoin" --anchors "$anchors" \
    --out "$out" --scratch "$scratch" --runs "${OLD_RUNS:-7}"
else
  rm -f "$out/oldnew.json"
fi
python3 bench/memory.py report --out "$out" --docs docs
gnuplot "$out/memory.gp"
echo "wrote the memory section of docs/performance.md and docs/memory-budget.png"
