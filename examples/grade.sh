#!/bin/sh
# Grades every submission (*.pl0) in a directory against an expect file (pl0 --expect), several
# at a time, into one CSV table on standard output: each submission's name, its result and the
# reason, with a summary line on standard error.
#
#   sh examples/grade.sh SUBMISSIONS_DIR EXPECT_FILE > results.csv
#
# PL0 names the program (default: pl0 on PATH), MAX_STEPS the instructions each submission may
# run (default 10000000), TIME_LIMIT the seconds it may take (default 10), JOBS how many run at
# once (default: the number of processors).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: grade.sh SUBMISSIONS_DIR EXPECT_FILE" >&2
  exit 2
fi
submissions=$1
expect=$2
[ -d "$submissions" ] || { echo "grade.sh: $submissions: no such directory" >&2; exit 2; }
[ -f "$expect" ] && [ -r "$expect" ] ||
  { echo "grade.sh: $expect: no readable file" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PL0="${PL0:-pl0}" MAX_STEPS="${MAX_STEPS:-10000000}" TIME_LIMIT="${TIME_LIMIT:-10}" \
  EXPECT="$expect" WORK="$work"

# A bad expect file would fail every submission alike: it is read once first. pl0 reads it before
# anything else (status 2); an empty source then only fails to compile.
: > "$work/empty.pl0"
status=0
"$PL0" --expect "$expect" --listing /dev/null "$work/empty.pl0" > /dev/null 2> "$work/expect" ||
  status=$?
case $status in
  0|6) ;;
  2) cat "$work/expect" >&2; exit 2 ;;
  *) echo "grade.sh: $PL0 cannot be run (status $status)" >&2; exit 2 ;;
esac

find "$submissions/" -maxdepth 1 -type f -name '*.pl0' -print0 |
  xargs -0 -r -n 1 -P "${JOBS:-$(nproc 2>/dev/null || echo 4)}" sh -c '
    # A CSV field: quoted when it holds a quote or a comma, a quote in it doubled.
    field() {
      case $1 in
        *[\",]*) printf "\"%s\"" "$(printf "%s" "$1" | sed "s/\"/\"\"/g")" ;;
        *) printf "%s" "$1" ;;
      esac
    }
    # The row, after its sort key and its result (each ended by a tab) for the summary.
    row() {
      name=$1
      # A spreadsheet takes a cell that begins so as a formula.
      case $name in [=+@-]*) name="'\''$name" ;; esac
      printf "%s\t%s\t%s,%s,%s\n" "$1" "$2" "$(field "$name")" "$(field "$2")" "$(field "$3")" \
        > "$out.row"
    }
    out=$(mktemp "$WORK/out.XXXXXX")
    name=${1##*/}
    name=${name%.pl0}
    # A tab or a line end in a name would forge rows of the table: such a name is not run.
    shown=$(printf "%s" "$name" | LC_ALL=C tr "\001-\037\177" "[?*]")
    if [ "$shown" != "$name" ]; then
      row "$shown" "not run" "control character in the name"
      exit 0
    fi
    status=0
    # The verdict on standard error, the outcome in the exit status, no TAB.SYM.
    timeout -k 5 "$TIME_LIMIT" "$PL0" --expect "$EXPECT" --exit-status --max-steps "$MAX_STEPS" \
      --listing /dev/null "$1" > /dev/null 2> "$out" || status=$?
    reason=$(head -n 5 "$out" | sed "s/^pl0: //" |
      awk "{ printf \"%s%s\", (NR > 1 ? \"; \" : \"\"), \$0 }" | LC_ALL=C tr "\001-\037\177" "[?*]")
    case $status in
      0) result=passed ;;
      2|6) result=failed ;;
      3) result="compile errors" ;;
      4) result="runtime failure" ;;
      5) result="step limit" ;;
      124|137) result="time limit"; reason="still running after $TIME_LIMIT s" ;;
      *) result="not run"; reason="status $status" ;;
    esac
    row "$name" "$result" "$reason"
  ' sh

printf 'submission,result,reason\n'
find "$work" -name '*.row' -exec cat {} + | LC_ALL=C sort -t "$(printf '\t')" -k 1,1 > "$work/rows"
cut -f 3- "$work/rows"
cut -f 2 "$work/rows" | awk '
  { count[$0]++; total++ }
  END {
    line = (total + 0) " submissions:"
    split("passed,failed,compile errors,runtime failure,step limit,time limit,not run", kinds, ",")
    for (i = 1; i <= 7; i++) if (count[kinds[i]] > 0) {
      line = line (n++ ? ", " : " ") count[kinds[i]] " " kinds[i]
    }
    print line
  }' >&2
