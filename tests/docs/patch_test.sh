#!/usr/bin/env bash
# The worked extensions of docs/extending.md: their patches apply in order to the tree as it is now
# (the write statement, the remainder operator, the until statement), each touches exactly the
# files the guide's table for it names, and the result builds. Every new construct does what it
# must on every way of running the code: a plain run (machine code), a run on a terminal (the
# interpreter) and a run with --trace (one instruction at a time), on the default build and on the
# teaching build; the patches' golden cases, the unit tests and the process tests of the graders'
# options (--json and -q on every golden case, the compile trace) pass on the default build. The
# three patches share one scratch tree and one build of each kind, so that the test costs about
# what one patch costs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
patches=(write-statement modulo-operator until-statement)
jobs="${JOBS:-$(nproc)}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The tree as it stands in the working directory: tracked files and new ones that are not ignored.
mkdir "$scratch/tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar -c --null --no-recursion -T - -f -) | tar -x -C "$scratch/tree"
failures=0

# The files a section's table names ("| file | the change |" in the section that links the
# patch): a path, or a folder ending in "/" for every file under it.
guide_files() {  # patch name
  awk -v patch="extending/$1.patch" '
    /^## / { inside = 0; table = 0 }
    index($0, patch) && !seen { inside = 1; seen = 1 }
    inside && /^\| file \| the change \|$/ { table = 1; next }
    table && /^\|/ { if ($0 !~ /^\|---/) { split($0, c, "`"); print c[2] } next }
    table { table = 0 }
  ' "$root/docs/extending.md" | sort -u
}
for name in "${patches[@]}"; do
  patch="$root/docs/extending/$name.patch"
  (cd "$scratch/tree" && git apply "$patch")
  named="$(guide_files "$name")"
  # Every file of the patch, a file under a named folder as that folder.
  touched="$(git apply --numstat "$patch" | cut -f3 | while read -r f; do
    folder=""
    while read -r n; do case "$n" in */) [ "${f#"$n"}" != "$f" ] && folder="$n" ;; esac; done <<<"$named"
    echo "${folder:-$f}"
  done | sort -u)"
  if [ -z "$named" ] || [ "$named" != "$touched" ]; then
    echo "FAILED: $name.patch touches other files than docs/extending.md names for it:"
    diff <(echo "$named") <(echo "$touched") | sed 's/^/    /' || true
    failures=$((failures + 1))
  fi
done

echo "=== building the default and the teaching build"
# The tests' own code is built with -O1 as in every default build (the program with its own flags),
# said here as well so that a cache of other flags cannot change it.
cmake -S "$scratch/tree" -B "$scratch/default" -DPL0_TEST_CODE_FLAGS=-O1 >/dev/null
cmake --build "$scratch/default" -j "$jobs" --target pl0 golden_tests unit_tests process_tests \
  >/dev/null
cmake -S "$scratch/tree" -B "$scratch/teaching" -DPL0_TEACHING=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/teaching" -j "$jobs" --target pl0 >/dev/null

cd "$scratch"
cat >write.pl0 <<'PL0'
var i;
procedure square;
  ! i * i;
begin
  i := 2;
  call square;
  ! i + 1
 end.
PL0
# The remainder of 17 by 5, of -17 by 5 (the minus taken after the remainder) and of the product
# that wraps to the most negative value by 10 (-8, negated), and an until
# loop that counts 3 down to 0 in a procedure, then one whose condition holds at once.
cat >until_mod.pl0 <<'PL0'
var n, r;
procedure down;
  until n = 0 do n := n - 1;
begin
  r := 17 % 5;
  r := -17 % 5;
  r := -2048 * 2048 * 512 % 10;
  n := 3;
  call down;
  until 1 = 1 do r := 99;
  ! n
 end.
PL0
# The store of 2, then the writes of 2 * 2 and 2 + 1.
expected_run=$'START PL/0\n          2\n          4\n          3\n END PL/0'
expected_until_mod=$'START PL/0\n          2\n         -2\n          8\n          3\n          2\n          1\n          0\n          0\n END PL/0'
expect_run() {  # what, file with standard output[, expected]
  local shown
  shown="$(tr -d '\r' <"$2" | sed -n '/^START PL\/0$/,$p')"
  if [ "$shown" != "${3:-$expected_run}" ]; then
    echo "FAILED: $1 printed after START PL/0:"
    printf '%s\n' "$shown" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}
for build in default teaching; do
  pl0="$scratch/$build/pl0"
  "$pl0" write.pl0 >plain.out
  expect_run "$build build, plain run" plain.out
  script -qec "$pl0 write.pl0" /dev/null >terminal.out
  expect_run "$build build, on a terminal" terminal.out
  "$pl0" --trace write.pl0 >trace.out 2>trace.err
  expect_run "$build build, with --trace" trace.out
  "$pl0" -q write.pl0 >quiet.out
  if [ "$(cat quiet.out)" != "$(printf '%s\n' "$expected_run" | sed '1d;$d')" ]; then
    echo "FAILED: $build build, -q printed:"
    sed 's/^/    /' quiet.out
    failures=$((failures + 1))
  fi
  # The document's output: the store, then the two writes, each with its instruction.
  "$pl0" --json write.pl0 | grep -E '^\{.*"kind":' | sed -E 's/.*"instruction":([0-9]+),"kind":"([a-z]+)".*"value":(-?[0-9]+)\}.*/\2 \1 \3/' >json.lines
  if [ "$(cat json.lines)" != $'store 10 2\nwrite 6 4\nwrite 15 3' ]; then
    echo "FAILED: $build build, --json recorded as output lines:"
    sed 's/^/    /' json.lines
    failures=$((failures + 1))
  fi
  "$pl0" until_mod.pl0 >plain.out
  expect_run "$build build, plain run of % and until" plain.out "$expected_until_mod"
  script -qec "$pl0 until_mod.pl0" /dev/null >terminal.out
  expect_run "$build build, % and until on a terminal" terminal.out "$expected_until_mod"
  "$pl0" --trace until_mod.pl0 >trace.out 2>until.err
  expect_run "$build build, % and until with --trace" trace.out "$expected_until_mod"
  # The procedure's loop tests its condition four times, the other loop once.
  tested=$(grep -cE '^ +[0-9]+ JPT +0 +[0-9]+  P=' until.err || true)
  if [ "$tested" != 5 ]; then
    echo "FAILED: $build build, --trace shows $tested executed JPT instead of 5"
    failures=$((failures + 1))
  fi
  writes=$(grep -cE '^ +[0-9]+ OPR +0 +14  P=' trace.err || true)
  if [ "$writes" != 2 ]; then
    echo "FAILED: $build build, --trace shows $writes executed writes instead of 2"
    failures=$((failures + 1))
  fi
done

# The example of docs/extending.md and the listing it shows.
awk '/^```pl0$/ && !done {on=1; next} on && /^```$/ {on=0; done=1} on' "$root/docs/extending.md" >guide.pl0
awk '/^```listing-after-patch$/ {on=1; next} on && /^```$/ {on=0} on' "$root/docs/extending.md" >guide.expected
"$scratch/default/pl0" guide.pl0 | grep -E '^ *[0-9]+ [A-Z]{3} ' >guide.listing || true
if [ ! -s guide.expected ] || ! diff guide.expected guide.listing; then
  echo "FAILED: the listing in docs/extending.md is not what the patched program prints"
  failures=$((failures + 1))
fi

echo "=== the golden cases, the unit tests and the graders' process tests on the patched tree"
"$scratch/default/tests/golden_tests" --gtest_brief=1 \
  --gtest_filter='*write_statement*:*modulo_operator*:*until_statement*' ||
  failures=$((failures + 1))
"$scratch/default/tests/unit_tests" --gtest_brief=1 || failures=$((failures + 1))
"$scratch/default/tests/process/process_tests" --gtest_brief=1 \
  --gtest_filter='json_document.*:quiet.*:grading_options.*:trace_compile.*' ||
  failures=$((failures + 1))

if [ "$failures" -gt 0 ]; then
  echo "the patches of docs/extending.md: $failures check(s) failed"
  exit 1
fi
echo "the patches of docs/extending.md (${patches[*]}) apply, touch the files the guide names, build and run on every tier"
