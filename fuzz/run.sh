#!/usr/bin/env bash
# Fuzzes the whole run with libFuzzer for the given number of seconds (default 600).
#
#   bash fuzz/run.sh [seconds]
#
# Builds build-fuzz/ with clang, seeds the corpus from every golden case, the example and the
# committed inputs in fuzz/seeds/ (each one a minimised input that once made the harness fail), and
# runs one fuzzing job per core (FUZZ_JOBS to change that). New inputs go to fuzz/corpus/, and an
# input that makes the harness fail is written to fuzz/artifacts/; the script then fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${FUZZ_JOBS:-$(nproc)}
build=build-fuzz

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DPL0_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target pl0_fuzz -j "$(nproc)"

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" fuzz/corpus fuzz/artifacts
for source in tests/golden/*/ZDROJ.PL0; do
  name=$(basename "$(dirname "$source")")
  cp "$source" "$seeds/$name"
done
cp examples/ZDROJ.PL0 "$seeds/example"
for source in fuzz/seeds/*; do
  cp "$source" "$seeds/seed_$(basename "$source")"
done

# 24 KiB lets an input pass the bound of 10,000 nested parentheses; longer inputs only slow
# the mutations down. The harness gives the machine a budget, so a looping PL/0 program is no
# hang: an input that runs into -timeout or -rss_limit_mb is a finding like a crash (in fork
# mode libFuzzer would otherwise pass over both).
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
"$build/fuzz/pl0_fuzz" fuzz/corpus "$seeds" \
  -dict=fuzz/pl0.dict \
  -max_len=24576 \
  -timeout=20 \
  -rss_limit_mb=1024 \
  -ignore_timeouts=0 \
  -ignore_ooms=0 \
  -max_total_time="$seconds" \
  -fork="$jobs" \
  -artifact_prefix=fuzz/artifacts/ \
  -print_final_stats=1 || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz: the harness failed (status $status); reproducers in fuzz/artifacts/:" >&2
  ls -l fuzz/artifacts >&2 || true
fi
exit "$status"
