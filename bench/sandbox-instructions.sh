#!/usr/bin/env bash
# The instructions zkt-sandbox spends on one request, counted by callgrind
# (release build): startWorkflowSynch of the transaction id template over two
# connections, payments kept in a database file and one log line per request,
# as bench/load.sh runs it. Two runs of FEW and MANY requests; the difference
# of their totals over MANY - FEW leaves out what starting and stopping cost.
# Instructions, not time: they hardly change with what else the machine does.
#
#   bench/sandbox-instructions.sh [FEW] [MANY]
#
# ZKT_BENCH_KEEP=FOLDER keeps the callgrind files there (callgrind_annotate
# --inclusive=yes FOLDER/many.out shows where the instructions go).
set -euo pipefail
# count_run runs in a command substitution: its failures end the script too.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. bench/sandbox-url.sh
few=${1:-500}
many=${2:-2500}
[ "$many" -gt "$few" ] || { echo "MANY must be more than FEW" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release -j "${ZKT_BUILD_JOBS:-2}" --target zkt-sandbox zkt >/dev/null
build=$PWD/build/release

work=$(mktemp -d)
sandbox_pid=
stop_all() {
    if [ -n "$sandbox_pid" ]; then
        kill "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_all EXIT
# Unsigned starts: the user's own certificate database would change the figures.
export ZKT_CERT_DB=$work/no-database

# Total instructions of a sandbox that answered COUNT requests.
count_run() {
    local name=$1 count=$2 url
    rm -f "$work/$name.db"*
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" \
        "$build/zkt-sandbox" --port 0 --db "$work/$name.db" >"$work/$name.log" 2>&1 &
    sandbox_pid=$!
    # Valgrind takes its time to start it.
    url=$(wait_for_sandbox_url "$work/$name.log" 600)
    "$build/zkt-sandbox" --print-ini --port "${url##*:}" >"$work/$name.ini"
    (cd "$work" && "$build/zkt" load id-gen --no-signature --ini "$name.ini" --clients 2 \
        --requests "$count" --json >"$name.json")
    kill -TERM "$sandbox_pid"
    wait "$sandbox_pid" || true
    sandbox_pid=
    grep -q "\"successes\": $count\b" "$work/$name.json" ||
        { echo "not every request succeeded:" >&2; cat "$work/$name.json" >&2; exit 1; }
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$work/$name.out"
}

few_total=$(count_run few "$few")
many_total=$(count_run many "$many")
if [ -n "${ZKT_BENCH_KEEP:-}" ]; then
    mkdir -p "$ZKT_BENCH_KEEP"
    cp "$work/few.out" "$work/many.out" "$ZKT_BENCH_KEEP/"
fi
printf 'instructions: %s for %s requests, %s for %s\n' "$few_total" "$few" "$many_total" "$many"
printf 'per request: %s\n' "$(( (many_total - few_total) / (many - few) ))"
