#!/usr/bin/env bash
# build_version_test.sh PROJECT_FOLDER SCRATCH_FOLDER
# What cmake/WriteBuildVersion.cmake names as the commit of a source tree: a
# checkout's own commit, its local changes, and no commit for a tree that is
# not the top of a checkout.
set -euo pipefail
project=$1 scratch=$2
command -v git >/dev/null || { echo "skipped: git is missing"; exit 77; }

rm -rf "$scratch"
mkdir -p "$scratch/plain" "$scratch/checkout/inner"
export GIT_CONFIG_NOSYSTEM=1 HOME=$scratch
git -C "$scratch/checkout" init -q
echo a >"$scratch/checkout/file"
git -C "$scratch/checkout" add file
git -C "$scratch/checkout" -c user.name=t -c user.email=t@t commit -qm first
commit=$(git -C "$scratch/checkout" rev-parse --short=12 HEAD)

commit_of() {
    cmake -DSOURCE_DIR="$1" -DVERSION=9.8 -DGIT="$(command -v git)" \
        -DTEMPLATE="$project/cmake/BuildVersion.h.in" -DOUTPUT="$scratch/BuildVersion.h" \
        -P "$project/cmake/WriteBuildVersion.cmake"
    sed -n 's/^#define ZKT_BUILD_COMMIT "\(.*\)"$/\1/p' "$scratch/BuildVersion.h"
}

failures=0
check() { # source-folder expected
    local actual
    actual=$(commit_of "$1")
    [ "$actual" = "$2" ] || { echo "FAILED: $1: '$actual', expected '$2'"; failures=$((failures + 1)); }
}
check "$scratch/checkout" "commit $commit"
check "$scratch/checkout/inner" "not built from a git checkout"
check "$scratch/plain" "not built from a git checkout"
echo b >"$scratch/checkout/file"
check "$scratch/checkout" "commit $commit with local changes"
grep -q '^#define ZKT_BUILD_VERSION "9.8"$' "$scratch/BuildVersion.h" ||
    { echo "FAILED: version"; failures=$((failures + 1)); }

[ $failures -eq 0 ] || exit 1
rm -rf "$scratch"
echo "build commits named"
