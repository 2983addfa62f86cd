#!/usr/bin/env bash
# The Debian package, built by packaging/deb.sh from the build's binary, installed into a scratch
# root by dpkg and used from there: the binary runs and reports the build's version, the manual
# page renders without warnings, the manual page and the completion offer exactly the options
# that --help lists, the documentation's links hold, and the copyright file carries the licence.
# Usage: deb_test.sh PL0_BINARY
set -euo pipefail
export LC_ALL=C
binary=$1
source="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(bash "$source/packaging/deb.sh" "$binary" "$scratch/out")
version=$(sed -n 's/^project(pl0 VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ "$(basename "$deb")" = "pl0_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is named $(basename "$deb")"
for field in Package:pl0 Version:"$version" Architecture:"$(dpkg --print-architecture)"; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "the control file's ${field%%:*} is '$(dpkg-deb -f "$deb" "${field%%:*}")'"
done
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' ||
  fail "files in the package are not owned by root"

root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The host's path excludes (a slimmed image drops /usr/share/doc) must not thin the package out.
in_root() { dpkg --root="$root" --log=/dev/null --force-not-root --path-include='*' "$@"; }
in_root -i "$deb" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "dpkg -i --root failed"; }

# The installed binary is the build's, and runs a program.
installed="$root/usr/bin/pl0"
[ "$("$installed" --version)" = "$("$binary" --version)" ] || fail "the installed pl0 says '$("$installed" --version)'"
mkdir "$scratch/run"
cp "$source/examples/ZDROJ.PL0" "$scratch/run/"
(cd "$scratch/run" && "$installed" >stdout) || fail "the installed pl0 does not run examples/ZDROJ.PL0"
grep -qx ' END PL/0' "$scratch/run/stdout" || fail "the installed pl0's run of examples/ZDROJ.PL0 did not end"

# The manual page renders without a warning, in the version and date the changelog gives.
page="$root/usr/share/man/man1/pl0.1.gz"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" ||
  fail "man -l failed: $(cat "$scratch/page.err")"
[ ! -s "$scratch/page.err" ] || fail "man --warnings -l: $(cat "$scratch/page.err")"
date=$(sed -n "s/^## ${version//./\\.} - \([0-9-]*\)$/\1/p" "$source/CHANGELOG.md")
grep -q "^pl0 $version  *$date  *pl0(1)$" "$scratch/page.txt" || fail "the page's footer is not 'pl0 $version $date': $(tail -1 "$scratch/page.txt")"
grep -q '^ *pl0 - compile a PL/0 program' "$scratch/page.txt" || fail "the page has no NAME line"

# Every option --help lists, with its argument's name, is a tag of the page's OPTIONS section
# and nothing else is; the completion offers exactly their names after a "-".
"$binary" --help | sed -n 's/^ \{2,\}\(\(-[A-Za-z], \)\{0,1\}--[a-z-]*\( [A-Z][][A-Z,.]*\)\{0,1\}\).*/\1/p' |
  sort >"$scratch/help.tags"
[ "$(wc -l <"$scratch/help.tags")" -ge 10 ] || fail "too few options read from --help: $(cat "$scratch/help.tags")"
# A tag is the line after .TP; font changes and escapes are not part of its text.
zcat "$page" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | sed -n '/^\.TP/{n;p}' |
  sed -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\-/-/g' | sort >"$scratch/page.tags"
diff "$scratch/help.tags" "$scratch/page.tags" >"$scratch/tags.diff" ||
  fail "the page's options differ from --help's (< --help, > page):
$(cat "$scratch/tags.diff")"
tr ', ' '\n\n' <"$scratch/help.tags" | grep '^-' | sort >"$scratch/help.names"
# Completion as bash does it: the words so far in COMP_WORDS, the answer in COMPREPLY.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pl0 2>/dev/null
           [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$root/usr/share/bash-completion/completions/pl0" "$@"
}
mkdir "$scratch/complete"
touch "$scratch/complete/sums.expect" "$scratch/complete/a name.pl0" "$scratch/complete/-listing.sym"
(cd "$scratch/complete" && complete_words pl0 -) | sort >"$scratch/completion.names"
diff "$scratch/help.names" "$scratch/completion.names" >"$scratch/names.diff" ||
  fail "the completion's options differ from --help's (< --help, > completion):
$(cat "$scratch/names.diff")"
bash -c 'source "$1"; complete -p pl0' x "$root/usr/share/bash-completion/completions/pl0" |
  grep -q -- '-F _pl0 pl0$' || fail "the completion is not registered for pl0"
# File names where a file is taken, none where a number or names are, options by their prefix.
# A case is the command line so far (a blank at its end: a new word begun), then the answer.
cases=(
  "pl0 --ex|--exit-status --expect --explain"
  "pl0 --expect s|sums.expect"
  "pl0 --listing -|-listing.sym"
  "pl0 --listing=s|sums.expect"
  "pl0 a|a name.pl0"
  "pl0 |-listing.sym a name.pl0 sums.expect"
  "pl0 -q |-listing.sym a name.pl0 sums.expect"
  "pl0 --max-steps |"
  "pl0 --stores |"
  "pl0 -- -|-listing.sym"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  read -r -a words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  # bash splits --listing=s at the '=' (COMP_WORDBREAKS) into --listing, = and s.
  [[ ${words[1]} == --listing=* ]] && words=(pl0 --listing = "${words[1]#--listing=}")
  got=$(cd "$scratch/complete" && complete_words "${words[@]}" | sort | paste -sd ' ')
  [ "$got" = "${case#*|}" ] || fail "$line<TAB> completes to '$got', not '${case#*|}'"
done

# The documentation: README and guides, whose links into docs/ and examples/ hold there.
doc="$root/usr/share/doc/pl0"
[ -x "$doc/examples/grade.sh" ] || fail "examples/grade.sh is not installed as a script"
(cd "$doc" && grep -o '](\(docs\|examples\)/[^)#]*' README.md | cut -c3- | sort -u) >"$scratch/links"
(cd "$doc/docs" && grep -ho '](\([a-z][a-z-]*\.md\|diagrams/[^)#]*\|extending/[^)#]*\)' ./*.md | cut -c3- | sed 's|^|docs/|' | sort -u) >>"$scratch/links"
[ "$(wc -l <"$scratch/links")" -ge 10 ] || fail "too few links read from the documentation"
while read -r link; do
  [ -e "$doc/$link" ] || fail "the documentation links to $link, which the package lacks"
done <"$scratch/links"
[ "$(zcat "$doc/changelog.gz")" = "$(cat "$source/CHANGELOG.md")" ] || fail "changelog.gz is not CHANGELOG.md"

# The copyright file names the licence and holds its text, as LICENSE has it.
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no licence"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//' >"$scratch/licence"
sed -n '/^Permission/,$p' "$source/LICENSE" | diff - "$scratch/licence" >/dev/null ||
  fail "the copyright file's licence text differs from LICENSE"
grep -q '^Copyright (c) [0-9]* the pl0 authors$' "$source/LICENSE" || fail "LICENSE names another holder"
grep -qx 'Copyright: [0-9]* the pl0 authors' "$doc/copyright" || fail "the copyright file names another holder"

# Removed, it leaves no file behind.
in_root --purge pl0 >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -path ./var -prune -o -type f -print | head -5)
[ -z "$left" ] || fail "files left after removal: $left"
echo "$(basename "$deb") installs, runs ($("$binary" --version)), and documents $(wc -l <"$scratch/help.tags") options"
