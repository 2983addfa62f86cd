#!/usr/bin/env bash
# The committed syntax diagrams are the ones the grammar in docs/language.md draws now.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ -d "$root/web/node_modules/railroad-diagrams" ] || (cd "$root/web" && npm ci --no-audit --no-fund >/dev/null)
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
node "$root/docs/tools/diagrams.mjs" "$fresh" >/dev/null
if ! diff -r "$root/docs/diagrams" "$fresh" >"$fresh.diff"; then
  head -40 "$fresh.diff"
  rm -f "$fresh.diff"
  echo "docs/diagrams differs from the grammar in docs/language.md: run make docs" >&2
  exit 1
fi
rm -f "$fresh.diff"
