#!/usr/bin/env bash
# natjoin and DuckDB within a memory budget, side by side in one run: time
# and peak anonymous memory at --memory-limit 32M ... 1G and without it, on
# 1, 2 and all threads (DuckDB with the same memory_limit and threads), on
# a star of 2 M facts with 2 M-row dimensions and a no-match join of
# 4 M x 4 M rows; both in a memory cgroup of 96 MiB with no option (as
# root, where the cgroup v1 memory controller is mounted), on all CPUs and
# pinned to two; and W2 x10 and W5 x10 (DATA, default /work/data) at 256M
# and 64M beside their free runs. Writes its part of the section "Within a
# memory budget" of docs/performance.md and the plot docs/memory-budget.png.
#
#   bench/memory.sh [RUNS]        (default 3 rounds)
#
# NATJOIN_BIN=PATH measures that binary instead of building this checkout
# (in BUILD_DIR, default build-bench). Needs the comparison harness beside
# the repo (ANCHORS, default ../shared/anchors) with its tools installed,
# and gnuplot. natjoin's temporary files go to a folder in TMPDIR (default
# /tmp), DuckDB's beside them. RUN_TIMEOUT (default 120) seconds end a run.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
anchors="${ANCHORS:-../shared/anchors}"
build="${BUILD_DIR:-build-bench}"
out="${BENCH_RESULTS:-$build/bench-results}"
scratch="${TMPDIR:-/tmp}/natjoin-membench"
if [ ! -f "$anchors/compare.py" ]; then
  echo "memory.sh: the comparison harness is not at $anchors (set ANCHORS=DIR); nothing was measured" >&2
  exit 1
fi
command -v gnuplot >/dev/null || { echo "memory.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
if [ -n "${NATJOIN_BIN:-}" ] && [ ! -x "$NATJOIN_BIN" ]; then
  echo "memory.sh: NATJOIN_BIN=$NATJOIN_BIN is not an executable; nothing was measured" >&2
  exit 1
fi
mkdir -p "$out" "$scratch" docs
bash "$anchors/setup.sh"
if [ -n "${NATJOIN_BIN:-}" ]; then
  bin="$(cd "$(dirname "$NATJOIN_BIN")" && pwd)/$(basename "$NATJOIN_BIN")"
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j3 --target natjoin >/dev/null
  bin="$PWD/$build/natjoin"
fi

python3 bench/memory.py budget --bin "$bin" --anchors "$anchors" --data "${DATA:-/work/data}" \
  --out "$out" --scratch "$scratch" --runs "$runs" --timeout "${RUN_TIMEOUT:-120}"
python3 bench/memory.py report --out "$out" --docs docs
gnuplot "$out/memory.gp"
rm -rf "$scratch"
echo "wrote the memory series into docs/performance.md and docs/memory-budget.png"
