#!/usr/bin/env bash
# The hardening the README's PL0_HARDEN row and CMakeLists.txt claim is what the built binary has,
# as its ELF header, program headers, dynamic section and property notes show.
#   hardening_test.sh BINARY ROOT
set -euo pipefail
binary="$1"
root="$2"
fail=0
claim_missing() { echo "FAIL: $1 is claimed, but $binary lacks it: $2" >&2; fail=1; }

row="$(grep '^| `PL0_HARDEN` |' "$root/README.md")" || { echo "FAIL: README.md has no PL0_HARDEN row" >&2; exit 1; }
# CMakeLists.txt claims CET when it compiles with -fcf-protection or its option text names CET.
cmake_code="$(grep -v '^ *#' "$root/CMakeLists.txt")"

notes="$(readelf -n "$binary")"
if grep -q -- '-fcf-protection' <<<"$row" || grep -q -- '-fcf-protection' <<<"$cmake_code" ||
  grep -q 'option(PL0_HARDEN ".*CET' <<<"$cmake_code" ||
  { grep -q 'CET' <<<"$row" && ! grep -q 'no control-flow protection (CET)' <<<"$row"; }; then
  grep -q 'x86 feature: IBT, SHSTK' <<<"$notes" ||
    claim_missing "control-flow protection (CET)" "$(grep -E 'Properties|feature' <<<"$notes" | sed 's/^ *//' | paste -sd ' ')"
fi
if grep -q 'position-independent' <<<"$row"; then
  readelf -h "$binary" | grep -q 'Type: *DYN' || claim_missing "a position-independent binary" "$(readelf -h "$binary" | grep 'Type:')"
fi
if grep -q 'full RELRO' <<<"$row"; then
  readelf -lW "$binary" | grep -q GNU_RELRO || claim_missing "full RELRO" "no GNU_RELRO segment"
  readelf -dW "$binary" | grep -Eq 'BIND_NOW|Flags:.* NOW' || claim_missing "full RELRO" "no BIND_NOW"
fi
[ "$fail" = 0 ] && echo "the binary has the hardening that README.md and CMakeLists.txt claim"
exit "$fail"
