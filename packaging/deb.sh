#!/usr/bin/env bash
# Builds the Debian package pl0_VERSION_ARCH.deb into OUT_DIR from a static pl0 binary: the
# binary (stripped), the manual page pl0(1) made from packaging/pl0.1.md by go-md2man, bash
# completion, the README, the guides in docs/, the examples, the changelog and the copyright
# file with the licence. The version is the one the binary reports; its date is the one
# CHANGELOG.md gives that version, which must have a heading of its own.
# Usage: packaging/deb.sh PL0_BINARY OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary=$1 out=$2
fail() { echo "deb: $*" >&2; exit 1; }

command -v go-md2man >/dev/null || fail "go-md2man is missing (Debian package go-md2man; make deb installs it)"
command -v dpkg-deb >/dev/null || fail "dpkg-deb is missing (Debian package dpkg)"
version=$("$binary" --version | sed -n '1s/^pl0 \([0-9][0-9A-Za-z.+~-]*\).*/\1/p')
[ -n "$version" ] || fail "$binary --version names no version"
date=$(sed -n "s/^## ${version//./\\.} - \([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)$/\1/p" "$root/CHANGELOG.md")
[ -n "$date" ] || fail "CHANGELOG.md has no heading '## $version - YYYY-MM-DD'"
# The package declares no dependencies: the binary must need no shared library.
if readelf -lW "$binary" | grep -q 'INTERP' || readelf -dW "$binary" | grep -q '(NEEDED)'; then
  fail "$binary is linked dynamically; the package holds the static build (PL0_STATIC=ON, no sanitizers)"
fi
arch=$(dpkg --print-architecture)

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/pkg"
doc="$pkg/usr/share/doc/pl0"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man1" \
  "$pkg/usr/share/bash-completion/completions" "$doc"

strip --strip-unneeded -o "$pkg/usr/bin/pl0" "$binary"
chmod 0755 "$pkg/usr/bin/pl0"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" "$root/packaging/pl0.1.md" |
  go-md2man >"$stage/pl0.1"
gzip -9n <"$stage/pl0.1" >"$pkg/usr/share/man/man1/pl0.1.gz"
install -m 0644 "$root/packaging/pl0.bash-completion" "$pkg/usr/share/bash-completion/completions/pl0"

# The README's links to docs/ and examples/ hold inside the documentation directory.
install -m 0644 "$root/README.md" "$doc/README.md"
gzip -9n <"$root/CHANGELOG.md" >"$doc/changelog.gz"
(cd "$root" && find docs examples -path docs/tools -prune -o -type f -print) | LC_ALL=C sort |
  while read -r file; do
    mode=0644
    [ -x "$root/$file" ] && mode=0755
    install -D -m "$mode" "$root/$file" "$doc/$file"
  done
{
  cat <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pl0

Files: *
Copyright: 2026 the pl0 authors
License: Expat
COPYRIGHT
  # The licence's text from LICENSE, below its title and copyright lines, as the format wants it:
  # every line indented by one blank, an empty line as " .".
  sed -n '/^Permission/,$p' "$root/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
chmod 0644 "$doc/copyright"

size=$(du -sk --apparent-size "$pkg/usr" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: pl0
Version: $version
Architecture: $arch
Maintainer: the pl0 authors
Installed-Size: $size
Section: devel
Priority: optional
Description: PL/0 compiler and stack machine for teaching
 pl0 compiles a program in PL/0, the small block-structured teaching
 language, into code for a small stack machine and runs it, printing every
 value the program stores, the generated code and the identifier table.
 Options explain errors with their source lines, trace the compile and the
 run, print the result as JSON and check a run against an expect file for
 grading.
CONTROL

mkdir -p "$out"
# The same inputs make the same package: file times are the version's date.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -u -d "$date" +%s)}
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb="$out/pl0_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
