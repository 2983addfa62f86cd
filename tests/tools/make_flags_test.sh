#!/usr/bin/env bash
# CMAKE_FLAGS given to make take effect on a build directory that is already configured, and a
# make without them leaves its configuration alone. Configures a scratch build directory only:
# nothing is compiled (`make -n` shows what `make build` would run).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
build="$scratch/build"
cache="$build/CMakeCache.txt"
# Run from `make test`, make would hand its own command-line variables down; this one gets none.
mk() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u CMAKE_FLAGS make --no-print-directory -C "$root" BUILD="$build" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

mk "$cache" >/dev/null
grep -qx 'PL0_TEACHING:BOOL=OFF' "$cache" || fail "a new build directory is not configured with the defaults"

mk -n build CMAKE_FLAGS=-DPL0_TEACHING=ON >"$scratch/with_flags"
grep -qx "cmake -S . -B $build -DPL0_TEACHING=ON" "$scratch/with_flags" ||
  { cat "$scratch/with_flags"; fail "make build CMAKE_FLAGS=-DPL0_TEACHING=ON does not configure the existing build again"; }

mk configure CMAKE_FLAGS=-DPL0_TEACHING=ON >/dev/null
grep -qx 'PL0_TEACHING:BOOL=ON' "$cache" || fail "the cache does not hold PL0_TEACHING=ON after make configure CMAKE_FLAGS=-DPL0_TEACHING=ON"

# Without flags: no configure step (a plain make build stays fast), and the option stays.
mk -n build >"$scratch/without_flags"
if grep -q '^cmake -S' "$scratch/without_flags"; then
  cat "$scratch/without_flags"
  fail "make build without CMAKE_FLAGS configures a configured build again"
fi
grep -qx 'cmake --build '"$build"' -j [0-9]*' "$scratch/without_flags" || { cat "$scratch/without_flags"; fail "make -n build does not build"; }
mk configure >/dev/null
grep -qx 'PL0_TEACHING:BOOL=ON' "$cache" || fail "make configure without flags dropped PL0_TEACHING=ON"
echo "CMAKE_FLAGS take effect on a configured build; without them its configuration stays"
