#!/usr/bin/env bash
# `make test-windows`: pl0.exe under Wine. Every golden case runs on each of the Windows build's
# ways of running (the interpreter by default, and PL0_TIER=interpreter; the build has no machine
# code tier) and must give the expected bytes; then the process cases that mean something on
# Windows: options, exit statuses, --json, --max-steps, --expect, files and names (backslashes,
# drive letters, UTF-8 names, reserved device names, a file in use by another program, the same
# file twice, a full disk), the listing lock, and Ctrl+C during a run.
# Given the Linux binary too, each golden case's output is compared with the Linux binary's as well.
#   tests/windows/run.sh PL0_EXE HOLDER_EXE [LINUX_PL0]
set -uo pipefail
exe=$(realpath "$1")
holder=$(realpath "$2")
linux=""
if [ -n "${3:-}" ] && [ -x "$3" ]; then linux=$(realpath "$3"); fi
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-$(nproc)}

export WINEDEBUG=-all
# Wine's Mono and Gecko are not wanted: no prompt to install them when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wine-prefix}
work=$(mktemp -d)
# One wine server for the whole test, so that each run does not pay for starting it; ended (only
# this prefix's) when the test ends.
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
# The first start makes the prefix when there is none.
wine "$exe" --version >/dev/null 2>&1 || { echo "pl0.exe does not start under wine" >&2; exit 1; }

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}
# check NAME COMMAND...: a case that passes when the command does.
check() {
  local name=$1
  shift
  if "$@"; then
    pass
  else
    fail "$name (status ${status:-}; standard error: $(head -c 300 "$t/err" 2>/dev/null | tr '\n' ' '))"
  fi
}

# --- the golden suite: each case in a scratch directory of its own, $jobs at a time.
golden_case() {
  local tier=$1 dir=$2
  local name scratch status
  name=$(basename "$dir")
  scratch="$work/golden/$tier/$name"
  mkdir -p "$scratch"
  [ -e "$dir/ZDROJ.PL0" ] && cp "$dir/ZDROJ.PL0" "$scratch/"
  status=0
  if [ "$tier" = interpreter ]; then
    (cd "$scratch" && PL0_TIER=interpreter wine "$exe" >stdout 2>stderr) || status=$?
  else
    (cd "$scratch" && wine "$exe" >stdout 2>stderr) || status=$?
  fi
  local why=""
  cmp -s "$scratch/stdout" "$dir/expected_stdout" || why+=" stdout"
  cmp -s "$scratch/TAB.SYM" "$dir/expected_TAB.SYM" || why+=" TAB.SYM"
  [ "$status" = "$(cat "$dir/expected_status")" ] || why+=" status $status"
  if [ -n "$linux" ]; then
    mkdir -p "$scratch/linux"
    [ -e "$dir/ZDROJ.PL0" ] && cp "$dir/ZDROJ.PL0" "$scratch/linux/"
    (cd "$scratch/linux" && "$linux" >stdout 2>stderr) || true
    cmp -s "$scratch/stdout" "$scratch/linux/stdout" || why+=" stdout (Linux binary)"
    cmp -s "$scratch/stderr" "$scratch/linux/stderr" || why+=" stderr (Linux binary)"
    cmp -s "$scratch/TAB.SYM" "$scratch/linux/TAB.SYM" || why+=" TAB.SYM (Linux binary)"
  fi
  if [ -z "$why" ]; then
    echo "pass"
  else
    echo "FAIL: golden $tier/$name:$why; standard error: $(head -c 300 "$scratch/stderr" | tr '\n' ' ')"
  fi
}
export -f golden_case
export exe work linux
golden_results=$(for tier in default interpreter; do
  for dir in "$root"/tests/golden/*/; do printf '%s\0%s\0' "$tier" "${dir%/}"; done
done | xargs -0 -n 2 -P "$jobs" bash -c 'golden_case "$0" "$1"')
golden_passed=$(grep -c '^pass$' <<<"$golden_results")
golden_failed=$(grep -c '^FAIL' <<<"$golden_results")
grep '^FAIL' <<<"$golden_results" >&2
passed=$((passed + golden_passed))
failed=$((failed + golden_failed))

# --- process cases. run DIR ARGS...: pl0.exe in DIR; its status in $status, output in DIR/out
# and DIR/err.
run() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && wine "$exe" "$@" >out 2>err) || status=$?
}
has() { grep -qF -- "$2" "$1"; }
is() { [ "$1" = "$2" ]; }

t="$work/p"
mkdir -p "$t"
cat >"$t/good.pl0" <<'EOF'
var x, y;
begin x := 6; y := x * 7 end.
EOF
printf 'var x; begin x := 1; x := x / 0 end.\n' >"$t/fails.pl0"
printf 'var x; begin x := 1 y := 2 end.\n' >"$t/errors.pl0"
printf 'var x; begin x := 0; while 1 = 1 do x := x + 1 end.\n' >"$t/loops.pl0"

# Options and exit statuses.
run "$t" --help
check "--help: status 0 and the usage" eval 'is $status 0 && has "$t/out" "usage: pl0"'
run "$t" --frobnicate
check "unknown option: status 2" eval 'is $status 2 && has "$t/err" "unknown option --frobnicate"'
run "$t" --max-steps -1 good.pl0
check "bad --max-steps: status 2" eval 'is $status 2 && has "$t/err" "--max-steps takes"'
run "$t" -q --json good.pl0
check "-q with --json: status 2" eval 'is $status 2'
run "$t" -q good.pl0
check "-q: the stored values alone" eval 'is $status 0 && is "$(cat "$t/out")" "$(printf "          6\n         42")"'
run "$t" --exit-status errors.pl0
check "--exit-status after compile errors: 3" eval 'is $status 3'
run "$t" --exit-status fails.pl0
check "--exit-status after a runtime failure: 4" eval 'is $status 4'
run "$t" --max-steps 1000 loops.pl0
check "--max-steps: status 5 and the message" eval \
  'is $status 5 && has "$t/err" "pl0: stopped after 1000 instructions" && is "$(tail -c 1 "$t/out" | od -An -c | tr -d " ")" "\\n"'
printf 'x: 6\ny: 41\nending: ran\n' >"$t/wrong.expect"
run "$t" --expect wrong.expect good.pl0
check "--expect that differs: status 6" eval 'is $status 6 && has "$t/err" "y"'
run "$t" --json fails.pl0
check "--json: one document, the failure in it" eval \
  'is $status 0 && node -e "const d = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\")); if (d.ending !== \"runtime_failure\" || d.failure.cause !== \"division_by_zero\") process.exit(1)" "$t/out"'
run "$t" -e fails.pl0
check "--explain reads the source line again" eval \
  'has "$t/err" "fails.pl0:1:29: note: instruction 6 was generated for \`/\`" && has "$t/err" "var x; begin x := 1; x := x / 0 end."'
# The language server: a session read from a file, answered as the Linux binary answers it (the
# hover waits for its analysis, and is answered before the shutdown). Diagnostics may come before
# the shutdown or not, so the answers to the requests are compared, each framed with CR LF only.
lsp_message() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
{
  lsp_message '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}'
  lsp_message '{"jsonrpc":"2.0","method":"initialized","params":{}}'
  lsp_message '{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///C:/a.pl0","languageId":"pl0","version":1,"text":"var x;\nbegin x := 1 y := 2 end."}}}'
  lsp_message '{"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///C:/a.pl0"},"position":{"line":1,"character":8}}}'
  lsp_message '{"jsonrpc":"2.0","id":3,"method":"shutdown"}'
  lsp_message '{"jsonrpc":"2.0","method":"exit"}'
} >"$t/lsp.in"
cat >"$t/answers.js" <<'EOF'
// Prints the answers (messages with no method) of a framed stream, one a line; exits 1 when a
// header is not exactly "Content-Length: N" CR LF CR LF.
const bytes = require("fs").readFileSync(process.argv[2], "latin1");
const answers = [];
for (let i = 0; i < bytes.length;) {
  const header = /^Content-Length: (\d+)\r\n\r\n/.exec(bytes.slice(i));
  if (!header) process.exit(1);
  const start = i + header[0].length;
  const body = bytes.slice(start, start + Number(header[1]));
  if (!body.includes('"method"')) answers.push(body);
  i = start + Number(header[1]);
}
console.log(answers.join("\n"));
EOF
status=0
(cd "$t" && wine "$exe" --lsp <lsp.in >lsp.out 2>err) || status=$?
check "--lsp: status 0, framed with CR LF alone, the hover's code" eval \
  'is $status 0 && node "$t/answers.js" "$t/lsp.out" >"$t/lsp.answers" && has "$t/lsp.answers" "STO     0     3"'
if [ -n "$linux" ]; then
  (cd "$t" && "$linux" --lsp <lsp.in >lsp.linux) || true
  check "--lsp: the same answers as the Linux binary's" eval \
    'node "$t/answers.js" "$t/lsp.linux" | cmp -s - "$t/lsp.answers"'
fi
PL0_TIER=native run "$t" good.pl0
check "PL0_TIER=native: no machine code tier, said so" eval 'has "$t/err" "did not take machine code"'
run "$t" good.pl0
check "no CR in the output (binary standard streams)" eval '! grep -q $'"'"'\r'"'"' "$t/out" "$t/TAB.SYM"'

# Files and names.
mkdir -p "$t/sub dir"
cp "$t/good.pl0" "$t/sub dir/prog.pl0"
run "$t" 'sub dir\prog.pl0'
check "a path with backslashes" eval 'is $status 0 && has "$t/out" "42"'
run "$t" 'sub dir/prog.pl0'
check "a path with slashes" eval 'is $status 0 && has "$t/out" "42"'
run "$t" "Z:${t//\//\\}\\sub dir\\prog.pl0"
check "an absolute path with a drive letter" eval 'is $status 0 && has "$t/out" "42"'
run "$t" "\\\\?\\Z:${t//\//\\}\\good.pl0"
check "a \\\\?\\ path" eval 'is $status 0 && has "$t/out" "42"'
run "$t" '\\nohost\share\prog.pl0'
check "a UNC path that cannot be reached" eval \
  'is $status 1 && has "$t/err" "cannot open \\\\nohost\\share\\prog.pl0: No such file or directory"'
run "$t" --listing 'sub dir\list.sym' good.pl0
check "--listing into a subdirectory" eval 'is $status 0 && has "$t/sub dir/list.sym" "generovany kod"'
cp "$t/good.pl0" "$t/žluťoučký κόσμος.pl0"
run "$t" --listing 'výpis λ.sym' 'žluťoučký κόσμος.pl0'
check "UTF-8 names outside the ANSI code page" eval 'is $status 0 && has "$t/out" "42" && [ -s "$t/výpis λ.sym" ]'
run "$t" 'chybí ž.pl0'
check "a missing UTF-8 name is named in UTF-8" eval \
  'is $status 1 && has "$t/err" "cannot open chybí ž.pl0: No such file or directory"'
for device in aux.pl0 CON AUX.txt 'sub dir\com1.pl0' lpt9 'prn .x'; do
  run "$t" "$device"
  check "reserved device name $device refused as a source" eval \
    'is $status 1 && has "$t/err" "cannot open $device: the name is a Windows device" && is "$(cat "$t/out")" "Zadej jmeno souboru obsahujiciho zdrojovy text: "'
done
run "$t" --listing con.sym good.pl0
check "reserved device name refused as the listing" eval \
  'is $status 1 && has "$t/err" "cannot create con.sym: the name is a Windows device"'
run "$t" --listing NUL good.pl0
check "--listing NUL: no listing, the run as usual" eval 'is $status 0 && has "$t/out" "42" && [ ! -e "$t/NUL" ]'
run "$t" NUL
check "NUL as the source: an empty text" eval 'is $status 0 && has "$t/out" "program incompleted"'
run "$t" 'sub dir'
check "a directory as the source" eval 'is $status 1 && has "$t/err" "cannot open sub dir: Is a directory"'
run "$t" --listing 'sub dir' good.pl0
check "a directory as the listing" eval 'is $status 1 && has "$t/err" "cannot create sub dir: Is a directory"'
run "$t" --listing 'missing dir\x.sym' good.pl0
check "a listing in a missing directory" eval \
  'is $status 1 && has "$t/err" "cannot create missing dir\\x.sym: No such file or directory"'
cp "$t/good.pl0" "$t/same.pl0"
run "$t" --listing '.\SAME.PL0' same.pl0
check "the listing and the source are one file (file IDs)" eval \
  'is $status 1 && has "$t/err" ".\\SAME.PL0 and same.pl0 are the same file" && cmp -s "$t/same.pl0" "$t/good.pl0"'
status=0
(cd "$t" && wine "$exe" good.pl0 >TAB.SYM 2>err) || status=$?
check "the listing is standard output" eval \
  'is $status 1 && has "$t/err" "TAB.SYM and standard output are the same file"'
status=0
(cd "$t" && wine "$exe" good.pl0 >/dev/full 2>err) || status=$?
check "a full disk on standard output" eval \
  'is $status 1 && has "$t/err" "cannot write standard output: No space left on device"'
run "$t" --listing 'Z:\dev\full' good.pl0
check "a full disk under the listing" eval \
  'is $status 1 && has "$t/err" "cannot write Z:\\dev\\full: No space left on device"'
status=0
(cd "$t" && wine "$exe" loops.pl0 2>err | head -c 1000 >/dev/null; exit "${PIPESTATUS[0]}") || status=$?
check "a reader that went away: status 1, no message" eval 'is $status 1 && ! [ -s "$t/err" ]'

# The listing lock: a run that loops holds TAB.SYM from before it prints its first line (the
# prompt, written out with the listing before the code runs) until it ends.
mkfifo "$t/first_run"
(cd "$t" && exec wine "$exe" loops.pl0 >"$t/first_run" 2>/dev/null) &
first_pid=$!
exec {first}<"$t/first_run"
read -r prompt <&"$first"
run "$t" good.pl0
check "the listing lock: another run holds TAB.SYM" eval \
  'is $status 1 && has "$t/err" "TAB.SYM is in use by another run" && has "$t/TAB.SYM" "   1 INT     0     4" && ! has "$t/TAB.SYM" "name: y"'
kill -INT "$first_pid"
exec {first}<&-
wait "$first_pid"
run "$t" good.pl0
check "the lock is gone with its run" eval 'is $status 0 && has "$t/TAB.SYM" "name: y"'

# A source another program has open and shares with nobody: the holder says when it has it and
# lets go when its standard input ends. A holder that could not take the file (it ends with
# status 1 and says nothing) is started once more; what it said is in the failure's message.
mkfifo "$t/hold_in" "$t/hold_out"
held=""
holder_status=""
for attempt in 1 2; do
  (cd "$t" && exec wine "$holder" good.pl0 <"$t/hold_in" >"$t/hold_out" 2>/dev/null) &
  holder_pid=$!
  exec {hold_in}>"$t/hold_in" {hold_out}<"$t/hold_out"
  held=""
  read -r held <&"$hold_out" || true
  [ "$held" = held ] && break
  exec {hold_in}>&- {hold_out}<&-
  holder_status=0
  wait "$holder_pid" || holder_status=$?
done
if [ "$held" = held ]; then
  run "$t" good.pl0
  check "a source another program keeps to itself" eval \
    'is $status 1 && has "$t/err" "cannot open good.pl0: the file is in use by another program"'
  exec {hold_in}>&- {hold_out}<&-
  wait "$holder_pid"
else
  fail "a source another program keeps to itself (the holder said \"$held\", status $holder_status)"
fi

# Ctrl+C (wine passes SIGINT on as the console's Ctrl+C) while the run writes: the complete lines
# buffered are written out, then the program ends as Ctrl+C ends it (0xC000013A; the low byte,
# 58, is what a POSIX parent sees). The program stores 6001 values (more than one block of
# output, the rest buffered) and then loops calling an empty procedure; the trace on standard
# error shows when the stores are done.
cat >"$t/ctrl_c.pl0" <<'EOF'
var x;
procedure p;
begin end;
begin x := 0; while x < 2000 * 3 do x := x + 1; while 1 = 1 do call p end.
EOF
# stop_run INTO: the run above, its standard output a file or a pipe read to its end by cat. The
# run writes its process ID down before it becomes wine, so that it is known before any trace.
stop_run() {
  local into=$1
  rm -f "$t/trace" "$t/ctrl_c.out" "$t/run_pid" "$t/run_status"
  mkfifo "$t/trace"
  local start='echo $$ >run_pid; exec wine "$0" --trace ctrl_c.pl0 2>trace'
  if [ "$into" = file ]; then
    (cd "$t" && { sh -c "$start" "$exe" >ctrl_c.out; echo $? >run_status; }) &
  else
    (cd "$t" && { sh -c "$start" "$exe"; echo $? >run_status; } | cat >ctrl_c.out) &
  fi
  local job=$!
  exec {trace}<"$t/trace"
  grep -q -m 1 -F '   22 CAL     0     2' <&"$trace"
  kill -INT "$(cat "$t/run_pid")"
  cat <&"$trace" >/dev/null
  exec {trace}<&-
  wait "$job"
  status=$(cat "$t/run_status")
}
for into in file pipe; do
  stop_run "$into"
  check "Ctrl+C, output into a $into: the buffered lines written out, the Ctrl+C status" eval \
    'is $status 58 && is "$(tail -n 1 "$t/ctrl_c.out")" "       6000" && is "$(grep -c "^ *[0-9][0-9]*$" "$t/ctrl_c.out")" 6001'
done

echo "make test-windows: golden $golden_passed passed, $golden_failed failed; all cases $passed passed, $failed failed"
[ "$failed" -eq 0 ]
