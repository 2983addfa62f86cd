#!/usr/bin/env bash
# Benchmark of pl0 against native C++, Python, cat and a one-line C++ program.
# Entry point of `make bench`; see bench/README.md.
#
#   bash bench/run.sh                 full run: build, pick flags, check, time
#   bash bench/run.sh --scaling       the same, then the scaling table
#   bash bench/run.sh --scaling-only  only the scaling table
#   bash bench/run.sh --flags=O3-lto  skip the choice of build flags
#   bash bench/run.sh --quick         smoke run on tiny workloads (numbers
#                                     not comparable with the targets)
#   bash bench/run.sh --scaling --write-results
#                                     full run, then bench/RESULTS.md from it
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/bench"
OUT="$ROOT/build-bench"
WORK="$OUT/work"

scaling=0
main=1
write_results=0
quick=0
flags=""
for arg in "$@"; do
    case "$arg" in
        --scaling) scaling=1 ;;
        --scaling-only) scaling=1; main=0 ;;
        --quick) quick=1 ;;
        --write-results) write_results=1 ;;
        --flags=*) flags="${arg#--flags=}" ;;
        -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "run.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done
if [ "$write_results" = 1 ] &&
    { [ "$quick" = 1 ] || [ "$main" = 0 ] || [ "$scaling" = 0 ] || [ -n "$flags" ]; }; then
    echo "run.sh: --write-results needs a full run: --scaling, no --quick, --scaling-only or --flags" >&2
    exit 2
fi
# Smoke runs keep their reduced workloads and their tables apart from the
# real ones.
REP="$OUT"
if [ "$quick" = 1 ]; then
    WORK="$OUT/work-quick"
    REP="$WORK"
fi

# Tools: hyperfine for wall time, GNU time for peak memory.
need=()
command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    if ! apt-get install -y "${need[@]}" >/dev/null 2>&1; then
        apt-get update >/dev/null 2>&1
        apt-get install -y "${need[@]}" >/dev/null
    fi
fi
command -v python3 >/dev/null || { echo "run.sh: python3 is needed" >&2; exit 1; }

mkdir -p "$OUT" "$WORK" "$REP"
JOBS="$(nproc)"

# pl0 in Release with one set of flags; prints the path of the binary. A
# second argument "interpreter" builds it without the native tier, "teaching"
# as the teaching build (every instruction on the one-instruction machine).
build_variant() {
    local name="$1" tier="${2:-native}" opt lto native=ON
    case "$name" in
        O2) opt=-O2 lto=OFF ;;
        O3) opt=-O3 lto=OFF ;;
        O2-lto) opt=-O2 lto=ON ;;
        O3-lto) opt=-O3 lto=ON ;;
        *) echo "run.sh: unknown flags $name (O2, O3, O2-lto, O3-lto)" >&2; exit 2 ;;
    esac
    local dir="$OUT/$name" teaching=OFF
    mkdir -p "$OUT"
    if [ "$tier" = interpreter ]; then
        dir="$OUT/$name-interpreter"
        native=OFF
    elif [ "$tier" = teaching ]; then
        dir="$OUT/$name-teaching"
        teaching=ON
    fi
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        "-DCMAKE_CXX_FLAGS_RELEASE=$opt -DNDEBUG" "-DPL0_NATIVE=$native" "-DPL0_TEACHING=$teaching" \
        "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=$lto" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target pl0 -j "$JOBS" >>"$dir.log" 2>&1 || {
        echo "run.sh: building pl0 ($name) failed; see $dir.log" >&2
        tail -20 "$dir.log" >&2
        exit 1
    }
    local bin
    bin="$(find "$dir" -name pl0 -type f -perm -u+x | head -1)"
    [ -n "$bin" ] || { echo "run.sh: no pl0 binary under $dir" >&2; exit 1; }
    echo "$bin"
}

if [ -n "$flags" ]; then
    chosen="$flags"
    PL0="$(build_variant "$chosen")"
    echo "build flags $chosen given on the command line; no choice made" >"$REP/select.md"
elif [ "$quick" = 1 ]; then
    chosen=O2
    PL0="$(build_variant O2)"
    echo "smoke run: O2 without a choice" >"$REP/select.md"
else
    echo "building pl0 with -O2, -O3, each with and without link-time optimisation" >&2
    cands=()
    for v in O2 O3 O2-lto O3-lto; do
        cands+=("$v=$(build_variant "$v")")
    done
    chosen="$(python3 "$BENCH/driver.py" select --work "$WORK" \
        --report "$REP/select.md" "${cands[@]}")"
    PL0="$(build_variant "$chosen")"
fi
echo "pl0 build: $chosen ($PL0)" >&2
# The same build without the native tier, for the interpreter's rows.
PL0_INTERPRETER="$(build_variant "$chosen" interpreter)"

# The hand-over row: the tree as it stands with the write statement and the remainder operator
# of docs/extending.md applied (the remainder is the sub-code no tier runs itself), built with the
# chosen flags as pl0, as the interpreter alone and as the teaching build.
handover_args=()
if [ "$main" = 1 ]; then
    tree="$OUT/handover-tree"
    rm -rf "$tree"
    mkdir -p "$tree"
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar -c --null --no-recursion -T - -f -) | tar -x -C "$tree"
    for patch in write-statement modulo-operator; do
        # The tree lies inside this repository, which git must not take for the tree's own.
        (cd "$tree" && GIT_CEILING_DIRECTORIES="$OUT" git apply "$ROOT/docs/extending/$patch.patch") || {
            echo "run.sh: docs/extending/$patch.patch does not apply" >&2
            exit 1
        }
    done
    echo "building the hand-over builds (remainder operator)" >&2
    handover_args=(--handover-pl0 "$(ROOT="$tree" OUT="$OUT/handover" build_variant "$chosen")"
        --handover-interpreter "$(ROOT="$tree" OUT="$OUT/handover" build_variant "$chosen" interpreter)"
        --handover-teaching "$(ROOT="$tree" OUT="$OUT/handover" build_variant "$chosen" teaching)")
fi

# Baselines.
mkdir -p "$OUT/baselines"
g++ -std=c++20 -O2 -Wall -Wextra -o "$OUT/baselines/native" "$BENCH/native.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$OUT/baselines/oneline" "$BENCH/oneline.cpp"
"$OUT/baselines/native" format-check

# The baselines' own echo of a source, against the reader's rules.
python3 "$BENCH/selftest.py" "$OUT/baselines/native" "$WORK/selftest" >&2

latency_source="$ROOT/examples/ZDROJ.PL0"
[ -f "$latency_source" ] || { echo "run.sh: $latency_source is missing" >&2; exit 1; }

q=()
[ "$quick" = 1 ] && q=(--quick)
envfile="$REP/environment.txt"
[ "$main" = 1 ] || envfile="$REP/environment-scaling.txt"
status=0
{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "cores (nproc): $JOBS"
    echo "compiler: $(g++ --version | head -1)"
    echo "pl0 build: $chosen (CMAKE_BUILD_TYPE=Release)"
    echo "commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "latency source: ${latency_source#"$ROOT"/}"
    echo "load average before the run (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$envfile"
if [ "$main" = 1 ]; then
    python3 "$BENCH/driver.py" main --work "$WORK" --pl0 "$PL0" \
        --pl0-interpreter "$PL0_INTERPRETER" --native "$OUT/baselines/native" --oneline "$OUT/baselines/oneline" \
        --latency-source "$latency_source" --report "$REP/results.md" \
        "${handover_args[@]}" "${q[@]}" || status=$?
fi
if [ "$scaling" = 1 ]; then
    python3 "$BENCH/driver.py" scaling --work "$WORK" --pl0 "$PL0" \
        --report "$REP/scaling.md" "${q[@]}" || status=$?
fi
echo "load average after the run (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)" |
    tee -a "$envfile"

if [ "$write_results" = 1 ]; then
    {
        echo "# Benchmark results"
        echo
        echo "One full run of \`bash bench/run.sh --scaling --write-results\`; what the"
        echo "columns mean is in README.md. Wall times are medians unless a column"
        echo "says otherwise; standard output of every timed command went to /dev/null."
        echo
        echo '```'
        cat "$envfile"
        echo '```'
        load="$(cut -d' ' -f1 /proc/loadavg)"
        if awk -v l="$load" -v n="$JOBS" 'BEGIN { exit !(l > n / 2) }'; then
            echo
            echo "The machine was busy with other work during this run (load average"
            echo "above half the core count), so the ratios carry more noise than usual."
        fi
        echo
        echo "## Choice of build flags"
        echo
        cat "$REP/select.md"
        echo
        echo "## Workloads and targets"
        echo
        cat "$REP/results.md"
        echo
        echo "## Scaling"
        echo
        cat "$REP/scaling.md"
    } >"$BENCH/RESULTS.md"
    echo "wrote $BENCH/RESULTS.md" >&2
fi
exit "$status"
