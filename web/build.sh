#!/usr/bin/env bash
# Builds the playground into $1 (default build/web): the compiler and machine compiled to
# WebAssembly with emscripten, the page's JavaScript bundled with esbuild, and the static files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build/web}" && cd "${1:-$root/build/web}" && pwd)"
web="$root/web"
# The deepest nesting of statements and parentheses the page compiles; see the README's
# Playground section for how it was chosen.
nesting="${PL0_WEB_MAX_NESTING:-1000}"

bash "$web/setup.sh"
export NODE_PATH=/usr/share/nodejs
objects="$out-obj"
mkdir -p "$objects" "$out"

flags=(-std=c++20 -O2 -fwasm-exceptions -I"$root/src" -DPL0_MAX_NESTING="$nesting")
# The core, from the list the console's build reads too; the machine code tier compiles to its
# stub here (it makes x86-64 code only), so the interpreter runs every program.
list="$root/src/core_sources.txt"
mapfile -t sources < <(grep '^[^#]' "$list" | sed 's|^|src/|')
unlisted=$(cd "$root" && find src -name '*.cpp' ! -path 'src/console/*' ! -path 'src/lsp/*' | LC_ALL=C sort |
  LC_ALL=C comm -23 - <(printf '%s\n' "${sources[@]}" | LC_ALL=C sort))
if [ -n "$unlisted" ]; then
  echo "not listed in src/core_sources.txt:" $unlisted >&2
  exit 1
fi
sources+=(web/bindings.cpp)

# Objects are rebuilt when their source, any header or the flags changed.
stamp="$objects/flags"
echo "${flags[*]}" | cmp -s - "$stamp" || { rm -f "$objects"/*.o; echo "${flags[*]}" >"$stamp"; }
newest_header=$(cd "$root" && find src -name '*.h' -newer "$stamp" | head -1)
[ -z "$newest_header" ] || { rm -f "$objects"/*.o; touch "$stamp"; }
todo=()
linked=()
for s in "${sources[@]}"; do
  o="$objects/$(echo "$s" | tr / _).o"
  linked+=("$o")
  [ "$o" -nt "$root/$s" ] || todo+=("$s")
done
if [ ${#todo[@]} -gt 0 ]; then
  printf '%s\n' "${todo[@]}" | (cd "$root" && xargs -P "$(nproc)" -I{} sh -c \
    'em++ "$@" -c {} -o "$0/$(echo {} | tr / _).o"' "$objects" "${flags[@]}")
fi
wasm_js="$objects/pl0.js"
# Only the listed sources' objects are linked: one left from a source since removed is not.
if [ ! -e "$wasm_js" ] || [ "$list" -nt "$wasm_js" ] ||
  [ -n "$(find "$objects" -name '*.o' -newer "$wasm_js")" ]; then
  em++ "${flags[@]}" "${linked[@]}" -o "$wasm_js" \
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createPl0 -sENVIRONMENT=worker \
    -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sINCOMING_MODULE_JS_API=locateFile,wasmBinary \
    -sEXPORTED_RUNTIME_METHODS=HEAPU8,HEAP32,HEAPF64
fi
cp "$objects/pl0.wasm" "$out/pl0.wasm"

cd "$web"
rm -f "$out"/*.map
# The Help panel's text, made from docs/ (the language, the machine, the errors).
node "$root/docs/tools/help_content.mjs" "$objects/help_content.json"
npx esbuild src/main.js --bundle --loader:.PL0=binary --format=esm --minify \
  --alias:pl0-help="$objects/help_content.json" --outfile="$out/main.js" --log-level=warning
npx esbuild src/worker.js --bundle --format=esm --minify \
  --alias:pl0-wasm="$wasm_js" --outfile="$out/worker.js" --log-level=warning
cp src/index.html src/style.css src/help.css "$out/"
echo "playground built in $out ($(du -sk "$out" | cut -f1) KiB)"
