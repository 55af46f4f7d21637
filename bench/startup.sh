#!/usr/bin/env bash
# Start-up of the window, release build: the time from process start to its
# first paint and its peak memory, median of several runs, on a virtual X
# display (xcb) and on Qt's offscreen platform.
#
#   bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

build=build/release
# The user's own certificate database would make the figure depend on it.
ZKT_CERT_DB=$(mktemp -d)
export ZKT_CERT_DB
trap 'rm -rf "$ZKT_CERT_DB"' EXIT

echo "== xcb on Xvfb =="
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/bench_startup" --runs "$runs" \
    "$build/ZAMKosarixTool"
echo "== offscreen =="
QT_QPA_PLATFORM=offscreen "$build/bench/bench_startup" --runs "$runs" "$build/ZAMKosarixTool"
