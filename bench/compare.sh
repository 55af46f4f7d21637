#!/usr/bin/env bash
# The tool side by side with what a user would reach for instead, in one run on
# the release build: whole processes run in turn by bench/pairs.py (medians of
# RUNS rounds of wall time, and of 5 of peak memory), and a table of ratios.
#
#   bench/compare.sh [RUNS]          (RUNS defaults to 10)
#
# ZKT_COMPARE_BUILD names another build folder to measure (a copy of an older
# release build, say, for a before-and-after table on the same machine load).
#
# Pairs:
#   query         zkt send query --road direct --demo --record 10000 over a UTF-8
#                 answer of 10,000 records (5.6 MB)  vs  xmllint --format of it
#   ping          zkt ping mw  vs  curl posting the same envelope, both to a
#                 zkt-sandbox on a free loopback port
#   window start  ZAMKosarixTool --quit-after-show  vs  an empty Qt Widgets window
#                 (offscreen, from process start to the first paint and quit)
#   window query  the window's send of that query, click to answer shown (in
#                 bench_window_send)  vs  the zkt query's whole process
#
# It builds nothing: build the release preset first. Tools that only the
# benchmarks need (xmllint, curl, certutil, GNU time) are installed with
# apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bench=$PWD/bench
build=${ZKT_COMPARE_BUILD:-$PWD/build/release}

for program in zkt zkt-sandbox ZAMKosarixTool bench/bench_query_answer bench/bench_empty_window \
    bench/bench_window_send; do
    if [[ ! -x $build/$program ]]; then
        echo "compare.sh: $build/$program is missing; build the release preset first:" >&2
        echo "  cmake --preset release && cmake --build --preset release" >&2
        exit 2
    fi
done

missing=()
command -v xmllint >/dev/null || missing+=(libxml2-utils)
command -v curl >/dev/null || missing+=(curl)
command -v certutil >/dev/null || missing+=(libnss3-tools)
command -v python3 >/dev/null || missing+=(python3)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
    echo "compare.sh: installing ${missing[*]}" >&2
    apt-get install -y "${missing[@]}" >/dev/null
fi

scratch=$(mktemp -d)
sandbox_pid=
cleanup() {
    if [[ -n $sandbox_pid ]]; then
        kill "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

# The user's own certificates would sign, and so change what is measured: an
# empty database of one's own, as a user without a certificate has.
export ZKT_CERT_DB=$scratch/no-certificates
mkdir "$ZKT_CERT_DB"
certutil -N -d "sql:$ZKT_CERT_DB" --empty-password
export QT_QPA_PLATFORM=offscreen
results=$scratch/results.tsv
: >"$results"

# Ours and theirs in turn: "ours ms, theirs ms, ours KiB, theirs KiB".
pair() {
    python3 "$bench/pairs.py" "$runs" "$@"
}

# pair name, ours ms, theirs ms, ours KiB, theirs KiB, time goal, memory goal
record() {
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"
}

# --- the 10,000-record query ------------------------------------------------
mkdir demo
"$build/bench/bench_query_answer" >demo/KOSARIXTRANZAKCIOLEKERDEZES_output.xml
answer=$scratch/demo/KOSARIXTRANZAKCIOLEKERDEZES_output.xml
query=("$build/zkt" send query --road direct --demo --demo-dir "$scratch/demo" --record 10000)
xmllint_format=(xmllint --format "$answer")
"${query[@]}" >/dev/null # fails here, not inside the rounds, when something is wrong
measured=$(pair --remove "$scratch/ZAMKosarixTool.log" -- "${query[@]}" -- "${xmllint_format[@]}")
read -r query_ms xmllint_ms query_kib xmllint_kib <<<"$measured"
record "query (zkt send vs xmllint --format)" "$query_ms" "$xmllint_ms" "$query_kib" "$xmllint_kib" \
    1.0 1.5

# --- zkt ping against curl ----------------------------------------------------
: >"$scratch/sandbox.out"
"$build/zkt-sandbox" --port 0 --db "$scratch/sandbox.db" >"$scratch/sandbox.out" 2>&1 &
sandbox_pid=$!
base=
for ((i = 0; i < 100; i++)); do
    base=$(sed -n 's/^zkt-sandbox listening on \([^ ]*\).*/\1/p' "$scratch/sandbox.out")
    [[ -n $base ]] && break
    sleep 0.1
done
if [[ -z $base ]]; then
    echo "compare.sh: zkt-sandbox did not start:" >&2
    cat "$scratch/sandbox.out" >&2
    exit 1
fi
mw=$base/mwaccesspublic/services/MWAccess
"$build/zkt" ping mw --url "$mw" --raw 2>/dev/null |
    python3 -c 'import re, sys
found = re.search(r"^--- [^\n]*request ---\n(.*?)\n--- [^\n]*response ---", sys.stdin.read(),
                  re.DOTALL | re.MULTILINE)
sys.stdout.write(found.group(1))' >envelope.xml
ping=("$build/zkt" ping mw --url "$mw")
curl_post=(curl -sS -o /dev/null -H "Content-Type: text/xml" -H 'SOAPAction: ""'
    --data-binary @envelope.xml "$mw")
"${curl_post[@]}"
measured=$(pair -- "${ping[@]}" -- "${curl_post[@]}")
read -r ping_ms curl_ms ping_kib curl_kib <<<"$measured"
record "ping (zkt ping mw vs curl)" "$ping_ms" "$curl_ms" "$ping_kib" "$curl_kib" 1.2 -

# --- window start -------------------------------------------------------------
window=("$build/ZAMKosarixTool" --quit-after-show)
empty_window=("$build/bench/bench_empty_window" --quit-after-show)
measured=$(pair --remove "$scratch/ZAMKosarixTool.log" -- "${window[@]}" -- "${empty_window[@]}")
read -r window_ms empty_ms window_kib empty_kib <<<"$measured"
record "window start (vs empty Qt window)" "$window_ms" "$empty_ms" "$window_kib" "$empty_kib" 2.5 1.75

# --- the window's query, click to shown, against zkt's whole process ------------
"$build/bench/bench_window_send" --benchmark_filter=BM_SendQueryOfManyRecords \
    --benchmark_repetitions="$runs" --benchmark_format=json >window.json 2>/dev/null
click_ms=$(python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("%.2f" % b["real_time"])' window.json)
record "window query click (vs zkt query)" "$click_ms" "$query_ms" - - 2.0 -

python3 - "$results" "$runs" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
print(f"medians of {sys.argv[2]} rounds, ours and theirs in turn; ratio = ours / theirs; goal: ratio at most")
head = ("pair", "ours ms", "theirs ms", "time x", "goal", "ours MiB", "theirs MiB", "mem x", "goal")
print("%-36s %9s %9s %7s %5s %9s %10s %6s %5s" % head)
for name, ours, theirs, ours_kib, theirs_kib, time_goal, mem_goal in rows:
    ratio = float(ours) / float(theirs)
    if ours_kib == "-":
        mib = ("-", "-", "-")
    else:
        mib = ("%.1f" % (int(ours_kib) / 1024), "%.1f" % (int(theirs_kib) / 1024),
               "%.2f" % (int(ours_kib) / int(theirs_kib)))
    print("%-36s %9s %9s %7.2f %5s %9s %10s %6s %5s" %
          (name, ours, theirs, ratio, time_goal, mib[0], mib[1], mib[2], mem_goal))
EOF
