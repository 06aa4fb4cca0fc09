#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz and runs each for a bounded time.
# Fails when a target finds a crash, a sanitizer report, a leak or an input
# that takes longer than FUZZ_TIMEOUT seconds.
#
#   .ci/fuzz.sh [SECONDS_PER_TARGET]     (default: $FUZZ_SECONDS, else 60)
#
# New inputs go to build-fuzz/corpus/NAME; the seeds in tests/fuzz_corpus/NAME
# are read but never changed. A failing input is saved in
# build-fuzz/artifacts/; keep it as a regression case in
# tests/fuzz_corpus/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
timeout="${FUZZ_TIMEOUT:-1}"
build=build-fuzz
targets=(natjoin_fuzz syntax_fuzz)

# The library is instrumented for coverage too (fuzzer-no-link), so the
# fuzzer is guided by the reader and the join, not only by the target file.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNATJOIN_FUZZ=ON -DNATJOIN_SANITIZE=ON -DNATJOIN_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds="tests/fuzz_corpus/${target%_fuzz}"
  corpus="$build/corpus/${target%_fuzz}"
  mkdir -p "$corpus"
  dict=()
  if [ -f "tests/fuzz_corpus/natjoin.dict" ]; then dict=(-dict=tests/fuzz_corpus/natjoin.dict); fi
  echo "== $target: ${seconds}s"
  log="$build/$target.log"
  if ! "./$build/$target" "$corpus" "$seeds" "${dict[@]}" \
      -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "$target failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"
done
