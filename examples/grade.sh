#!/bin/sh
# Grades every submission (*.pl0) in a directory against the expected program output, several at
# a time, into one table on standard output: each submission's name and its result.
#
#   sh examples/grade.sh SUBMISSIONS_DIR EXPECTED_OUTPUT > results.tsv
#
# PL0 names the program (default: pl0 on PATH), MAX_STEPS the instructions each submission may
# run (default 10000000), TIME_LIMIT the seconds it may take (default 10), JOBS how many run at
# once (default: the number of processors).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: grade.sh SUBMISSIONS_DIR EXPECTED_OUTPUT" >&2
  exit 2
fi
submissions=$1
expected=$2
[ -d "$submissions" ] || { echo "grade.sh: $submissions: no such directory" >&2; exit 2; }
[ -f "$expected" ] && [ -r "$expected" ] ||
  { echo "grade.sh: $expected: no readable file" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PL0="${PL0:-pl0}" MAX_STEPS="${MAX_STEPS:-10000000}" TIME_LIMIT="${TIME_LIMIT:-10}" \
  EXPECTED="$expected" WORK="$work"

find "$submissions/" -maxdepth 1 -type f -name '*.pl0' -print0 |
  xargs -0 -r -n 1 -P "${JOBS:-$(nproc 2>/dev/null || echo 4)}" sh -c '
    out=$(mktemp "$WORK/out.XXXXXX")
    name=${1##*/}
    name=${name%.pl0}
    # A tab or a line end in a name would forge rows of the table: such a name is not run.
    shown=$(printf "%s" "$name" | LC_ALL=C tr "\001-\037\177" "[?*]")
    if [ "$shown" != "$name" ]; then
      printf "%s\t%s\n" "$shown" "not run (control character in name)" > "$out.result"
      exit 0
    fi
    status=0
    # Only the stored values on standard output, the outcome in the exit status, no TAB.SYM.
    timeout -k 5 "$TIME_LIMIT" "$PL0" -q --exit-status --max-steps "$MAX_STEPS" \
      --listing /dev/null "$1" > "$out" 2> /dev/null || status=$?
    case $status in
      0) if cmp -s "$out" "$EXPECTED"; then result=passed; else result="wrong output"; fi ;;
      3) result="compile errors" ;;
      4) result="runtime failure" ;;
      5) result="step limit" ;;
      124) result="time limit" ;;
      *) result="not run (status $status)" ;;
    esac
    printf "%s\t%s\n" "$name" "$result" > "$out.result"
  ' sh

printf 'submission\tresult\n'
find "$work" -name '*.result' -exec cat {} + | LC_ALL=C sort
