#!/usr/bin/env bash
# Gathers the release files into DIST_DIR from the release build BUILD_DIR (made by `make dist`):
# the static-pie Linux binary, the Windows .exe when the Makefile has `make windows`, the Debian
# package and the playground's static site as a tarball, with SHA256SUMS over them.
# Usage: packaging/dist.sh BUILD_DIR DIST_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$1 dist=$2
make=${MAKE:-make}
fail() { echo "dist: $*" >&2; exit 1; }

binary="$build/pl0"
cache="$build/CMakeCache.txt"
# A release runs machine code: a build without the assembler would run every program on the
# interpreter alone.
grep -q '^PL0_XBYAK_INCLUDE:PATH=.*NOTFOUND' "$cache" &&
  fail "$build was configured without xbyak (libxbyak-dev): the binary would have no machine code tier"
# static-pie: a position-independent image (type DYN) with no interpreter and no shared library.
readelf -hW "$binary" | grep -q 'Type: *DYN' || fail "$binary is not position-independent"
if readelf -lW "$binary" | grep -q 'INTERP' || readelf -dW "$binary" | grep -q '(NEEDED)'; then
  fail "$binary is linked dynamically, not static-pie"
fi
described=$("$binary" --version)
version=$(echo "$described" | sed -n '1s/^pl0 \([^ ]*\).*/\1/p')
[[ $described != *-dirty* ]] || echo "dist: warning: $described: the tree had changes that are in no commit" >&2
arch=$(dpkg --print-architecture)
deb="$build/pl0_${version}_${arch}.deb"
[ -f "$deb" ] || fail "$deb is missing (make deb BUILD=$build)"
[ -f "$build/web/index.html" ] || fail "$build/web holds no playground (make web BUILD=$build)"

rm -rf "$dist"
mkdir -p "$dist"
strip --strip-unneeded -o "$dist/pl0-$version-linux-x86_64" "$binary"
chmod 0755 "$dist/pl0-$version-linux-x86_64"
cp "$deb" "$dist/"

# The Windows build, from `make windows` where this Makefile has that target (make's database,
# printed for a goal that does not exist, so that nothing is made; make then exits 2).
targets=$(cd "$root" && "$make" -npq : 2>/dev/null || true)
if grep -q '^windows:' <<<"$targets"; then
  (cd "$root" && "$make" windows)
  exe="$root/build-windows/pl0.exe"
  [ -f "$exe" ] || fail "make windows made no $exe"
  cp "$exe" "$dist/pl0-$version-windows-x86_64.exe"
else
  echo "dist: this Makefile has no 'make windows': the Windows pl0.exe is skipped" >&2
fi

# The playground: a folder to serve as it is, packed with fixed owners, order and times.
site="pl0-$version-playground"
epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
tar -C "$build" --transform "s|^web|$site|" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$epoch" -cf - web | gzip -9n >"$dist/$site.tar.gz"

(cd "$dist" && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "dist: $described"
(cd "$dist" && ls -l -- *)
