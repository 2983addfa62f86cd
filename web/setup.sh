#!/usr/bin/env bash
# Installs what building and testing the playground needs, when it is missing: Debian's
# emscripten, acorn for its JavaScript optimiser, Chromium for the tests, and the npm packages of
# web/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v em++ >/dev/null || missing+=(emscripten)
[ -e /usr/share/nodejs/acorn/package.json ] || missing+=(node-acorn)
[ -x /usr/bin/chromium ] || missing+=(chromium)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi

# npm ci again only when the lock file changed since the last install.
if [ ! -e node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
