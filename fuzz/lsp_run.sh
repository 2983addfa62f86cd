#!/usr/bin/env bash
# Fuzzes the language server's input (fuzz/lsp_fuzz.cpp) with libFuzzer for the given number of
# seconds (default 300), in the build of fuzz/run.sh (build-fuzz/), from the sessions in
# fuzz/lsp_seeds/. New inputs go to fuzz/lsp_corpus/, a failing input to fuzz/artifacts/.
#
#   bash fuzz/lsp_run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
build=build-fuzz

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DPL0_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lsp_fuzz -j "$(nproc)"
mkdir -p fuzz/lsp_corpus fuzz/artifacts

# 16 KiB stays within a pipe's capacity; the server's own runs are cancelled when the input ends.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
"$build/fuzz/lsp_fuzz" fuzz/lsp_corpus fuzz/lsp_seeds \
  -dict=fuzz/lsp.dict \
  -max_len=16384 \
  -timeout=20 \
  -rss_limit_mb=2048 \
  -max_total_time="$seconds" \
  -fork="$jobs" \
  -ignore_timeouts=0 \
  -ignore_ooms=0 \
  -artifact_prefix=fuzz/artifacts/lsp- \
  -print_final_stats=1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "lsp fuzz: the harness failed (status $status); reproducers in fuzz/artifacts/:" >&2
  ls -l fuzz/artifacts >&2 || true
fi
exit "$status"
