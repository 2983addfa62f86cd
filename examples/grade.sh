#!/bin/sh
# Grades every submission (*.pl0) in a directory against the expected program output, several at
# a time, into one table on standard output: each submission's name and its result.
#
#   sh examples/grade.sh SUBMISSIONS_DIR EXPECTED_OUTPUT > results.tsv
#
# PL0 names the program (default: pl0 on PATH), MAX_STEPS the instructions each submission may
# run (default 10000000), JOBS how many run at once (default: the number of processors).
set -eu
submissions=$1
expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PL0="${PL0:-pl0}" MAX_STEPS="${MAX_STEPS:-10000000}" EXPECTED="$expected" WORK="$work"

find "$submissions" -maxdepth 1 -type f -name '*.pl0' -print0 |
  xargs -0 -r -n 1 -P "${JOBS:-$(nproc 2>/dev/null || echo 4)}" sh -c '
    out=$(mktemp "$WORK/out.XXXXXX")
    status=0
    # Only the stored values on standard output, the outcome in the exit status, no TAB.SYM.
    "$PL0" -q --exit-status --max-steps "$MAX_STEPS" --listing /dev/null "$1" \
      > "$out" 2> /dev/null || status=$?
    case $status in
      0) if cmp -s "$out" "$EXPECTED"; then result=passed; else result="wrong output"; fi ;;
      3) result="compile errors" ;;
      4) result="runtime failure" ;;
      5) result="step limit" ;;
      *) result="not run (status $status)" ;;
    esac
    printf "%s\t%s\n" "$(basename "$1" .pl0)" "$result" > "$out.result"
  ' sh

printf 'submission\tresult\n'
find "$work" -name '*.result' -exec cat {} + | LC_ALL=C sort
