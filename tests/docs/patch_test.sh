#!/usr/bin/env bash
# The worked extension of docs/extending.md: its patch applies to the tree as it is now, the
# result builds, and the write statement prints on every way of running the code: a plain run
# (machine code), a run on a terminal (the interpreter) and a run with --trace (one instruction at
# a time), on the default build and on the teaching build; the patch's golden case, the unit tests
# and the process tests of the graders' options (--json and -q on every golden case, the compile
# trace) pass on the default build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
patch="$root/docs/extending/write-statement.patch"
jobs="${JOBS:-$(nproc)}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The tree as it stands in the working directory: tracked files and new ones that are not ignored.
mkdir "$scratch/tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar -c --null --no-recursion -T - -f -) | tar -x -C "$scratch/tree"
(cd "$scratch/tree" && git apply "$patch")

echo "=== building the default and the teaching build"
cmake -S "$scratch/tree" -B "$scratch/default" >/dev/null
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
# The store of 2, then the writes of 2 * 2 and 2 + 1.
expected_run=$'START PL/0\n          2\n          4\n          3\n END PL/0'
failures=0
expect_run() {  # what, file with standard output
  local shown
  shown="$(tr -d '\r' <"$2" | sed -n '/^START PL\/0$/,$p')"
  if [ "$shown" != "$expected_run" ]; then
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

echo "=== the golden case, the unit tests and the graders' process tests on the patched tree"
"$scratch/default/tests/golden_tests" --gtest_filter='*write_statement*' --gtest_brief=1 ||
  failures=$((failures + 1))
"$scratch/default/tests/unit_tests" --gtest_brief=1 || failures=$((failures + 1))
"$scratch/default/tests/process/process_tests" --gtest_brief=1 \
  --gtest_filter='json_document.*:quiet.*:grading_options.*:trace_compile.*' ||
  failures=$((failures + 1))

if [ "$failures" -gt 0 ]; then
  echo "docs/extending/write-statement.patch: $failures check(s) failed"
  exit 1
fi
echo "docs/extending/write-statement.patch applies, builds and writes on every tier"
