#!/usr/bin/env bash
# Neovim's built-in LSP client against pl0 --lsp (tests/editor/nvim_test.lua); prints what the
# editor received. Usage: nvim_test.sh PL0_BINARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
command -v nvim >/dev/null || { echo "nvim not found (Debian: neovim; make test-deps installs it)"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Errors on line 5 (`+ ;`) and line 7 (`X`: no letter of the language, and a hint).
cat >"$scratch/faulty.pl0" <<'PL0'
const k = 10;
var x, y;
procedure double;
  y := x * 2;
begin
  x := k + ;
  call double;
  X := y 
end.
PL0
export PL0_BINARY=$binary PL0_SOURCE="$scratch/faulty.pl0" PL0_REPORT="$scratch/report"
export HOME=$scratch XDG_CONFIG_HOME=$scratch XDG_DATA_HOME=$scratch XDG_STATE_HOME=$scratch
status=0
timeout 120 nvim --headless --clean -u "$here/nvim_test.lua" >"$scratch/nvim.out" 2>&1 || status=$?
cat "$scratch/report" 2>/dev/null || { echo "no report; nvim said:"; cat "$scratch/nvim.out"; }
exit "$status"
