#!/usr/bin/env bash
# --version names the commit a checkout was built from, and a tree without git gives the version
# alone. The header's script runs on scratch trees (a repository, the same with a change, a copy
# without .git, and that copy inside another repository); then the built binary must say what its
# own build's header says, a commit of this repository when the source is a checkout.
# Usage: version_commit_test.sh PL0_BINARY SOURCE_DIR BUILD_DIR
set -euo pipefail
binary=$1 source=$2 build=$3
script="$source/cmake/build_commit.cmake"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The string the header defines for tree $1.
commit_of() {
  rm -f "$scratch/header.h"
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$scratch/header.h" -P "$script" >/dev/null
  sed -n 's/^#define PL0_BUILD_COMMIT "\(.*\)"$/\1/p' "$scratch/header.h"
}
# The scratch repositories are git's own defaults, whatever the environment and the user's
# configuration say.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
git_in() {
  git -C "$1" -c user.name=t -c user.email=t@t -c init.defaultBranch=main -c commit.gpgsign=false \
    -c tag.gpgsign=false "${@:2}" >/dev/null
}

tree="$scratch/tree"
mkdir "$tree"
echo one >"$tree/file"
git_in "$tree" init -q
git_in "$tree" add file
git_in "$tree" commit -q -m one
hash=$(git -C "$tree" rev-parse --short HEAD)
[ "$(commit_of "$tree")" = " (commit $hash)" ] || fail "a clean checkout at $hash gives '$(commit_of "$tree")'"
echo two >"$tree/file"
[ "$(commit_of "$tree")" = " (commit $hash-dirty)" ] || fail "a changed checkout gives '$(commit_of "$tree")'"
git_in "$tree" tag -a -m release v9.9
[ "$(commit_of "$tree")" = " (commit v9.9-dirty)" ] || fail "a commit with a release tag gives '$(commit_of "$tree")'"

# As from a tarball: no .git, once alone and once unpacked inside another repository.
mkdir "$scratch/unpacked"
cp "$tree/file" "$scratch/unpacked/"
[ "$(commit_of "$scratch/unpacked")" = "" ] || fail "a tree without .git gives '$(commit_of "$scratch/unpacked")'"
mkdir "$tree/pl0-1.0.0"
cp "$tree/file" "$tree/pl0-1.0.0/"
[ "$(commit_of "$tree/pl0-1.0.0")" = "" ] ||
  fail "a tree without .git inside another checkout takes its commit: '$(commit_of "$tree/pl0-1.0.0")'"

# The header is rewritten only when it changes, so that a build with the same commit compiles nothing.
commit_of "$tree" >/dev/null
touch -d '2000-01-01' "$scratch/header.h"
cmake -DSOURCE_DIR="$tree" -DOUTPUT="$scratch/header.h" -P "$script" >/dev/null
[ "$(stat -c %Y "$scratch/header.h")" = "$(date -d 2000-01-01 +%s)" ] || fail "an unchanged header was written again"

# The binary says what its build's header says.
built=$(sed -n 's/^#define PL0_BUILD_COMMIT "\(.*\)"$/\1/p' "$build/generated/build_commit.h")
version=$(sed -n 's/^project(pl0 VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ "$("$binary" --version)" = "pl0 $version$built" ] ||
  fail "pl0 --version says '$("$binary" --version)', its build's header '$built'"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1 &&
   [ "$(cd "$(git -C "$source" rev-parse --show-toplevel)" && pwd -P)" = "$(cd "$source" && pwd -P)" ]; then
  described=${built#" (commit "}
  described=${described%")"}
  described=${described%-dirty}
  git -C "$source" cat-file -e "$described^{commit}" 2>/dev/null ||
    fail "the build of a checkout names '$built', no commit of it"
fi
echo "--version: $("$binary" --version)"
