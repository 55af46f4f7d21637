#!/usr/bin/env bash
# Throughput side by side, release build, one machine:
#   1. wrk against zkt-sandbox (startWorkflowSynch of the transaction id template,
#      payments kept in a database file) and against a static nginx that answers
#      the same request with the sandbox's recorded answer: the sandbox's share
#      of a server that does nothing (goal: at least 0.35);
#   2. zkt load and wrk against that nginx with the same connections: zkt load's
#      share of wrk (goal: at least 0.5), so the tool is not what limits a test.
# RUNS rounds of the four figures, SECONDS each; printed are the rounds, the
# median of each figure and the median of each round's ratio.
#
#   bench/load.sh [SECONDS] [CONNECTIONS] [RUNS]
#
# ZKT_BENCH_PART=client measures only zkt load and wrk against nginx;
# ZKT_BENCH_PART=hold starts the servers, prints where they answer and keeps
# them until interrupted (to profile zkt load by hand).
# wrk and nginx-light are benchmark tools only: installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/sandbox-url.sh
seconds=${1:-10}
connections=${2:-8}
runs=${3:-3}
part=${ZKT_BENCH_PART:-all}
case $part in all | client | hold) ;; *) echo "ZKT_BENCH_PART: all, client or hold" >&2; exit 2 ;; esac
threads=$(( connections < $(nproc) ? connections : $(nproc) ))

nginx_binary=$(command -v nginx || echo /usr/sbin/nginx)
missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x "$nginx_binary" ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "${ZKT_BUILD_JOBS:-2}" >/dev/null
build=$PWD/build/release

work=$(mktemp -d)
# nginx's workers drop root and must still reach the answer's file.
chmod 755 "$work"
pids=()
stop_all() {
    # nginx's master by the pid file it wrote, besides the one started.
    [ -s "$work/nginx/nginx.pid" ] && pids+=("$(cat "$work/nginx/nginx.pid")")
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_all EXIT
# Unsigned starts: the user's own certificate database would change the figures.
export ZKT_CERT_DB=$work/no-database

# A port nothing answers on (the server started on it checks again by failing).
free_port() {
    local port
    for _ in $(seq 100); do
        port=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    echo "no free port found" >&2
    return 1
}

# The sandbox as a user starts it: a database file, one log line per request.
"$build/zkt-sandbox" --port 0 --db "$work/sandbox.db" >"$work/sandbox.out" 2>&1 &
pids+=($!)
sandbox_url=$(wait_for_sandbox_url "$work/sandbox.out" 100)
sandbox_port=${sandbox_url##*:}
"$build/zkt-sandbox" --print-ini --port "$sandbox_port" >"$work/sandbox.ini"

# The request and the sandbox's answer, as they travel (the send's log entry
# goes to the temporary folder).
(cd "$work" && "$build/zkt" send id-gen --raw --no-signature --ini sandbox.ini >send.txt)
section() { awk -v title="--- $1 ---" '$0 == title { on = 1; next } /^--- / { on = 0 } on' \
    "$work/send.txt"; }
section "SOAP request" >"$work/request.xml"
section "SOAP response" >"$work/answer.xml"
[ -s "$work/request.xml" ] && [ -s "$work/answer.xml" ] || { cat "$work/send.txt" >&2; exit 1; }

# nginx with its own prefix, configuration and pid file, answering every POST
# to the middleware's path with the recorded bytes.
context=/mwaccesspublic/services/MWAccess
mkdir -p "$work/nginx/www$(dirname $context)" "$work/nginx/logs"
cp "$work/answer.xml" "$work/nginx/www$context"
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx/www;
        location / {
            default_type "text/xml; charset=utf-8";
            # The static handler refuses POST; served as a GET of the same path.
            error_page 405 =200 \$uri;
        }
    }
}
CONF
"$nginx_binary" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/logs/start.log" &
pids+=($!)
"$build/zkt-sandbox" --print-ini --port "$nginx_port" >"$work/nginx.ini"
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break
    sleep 0.1
done

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml"
wrk.headers["SOAPAction"] = '""'
local file = io.open(os.getenv("ZKT_BENCH_REQUEST"), "rb")
wrk.body = file:read("*a")
file:close()
LUA
export ZKT_BENCH_REQUEST=$work/request.xml

if [ "$part" = hold ]; then
    echo "nginx: http://127.0.0.1:$nginx_port$context, sandbox: $sandbox_url"
    echo "zkt load id-gen --no-signature --ini $work/nginx.ini"
    echo "wrk -s $work/post.lua with ZKT_BENCH_REQUEST=$work/request.xml; Ctrl-C stops"
    trap 'exit 0' INT TERM
    while :; do sleep 1; done
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

wrk_rate() {
    local out
    out=$(wrk -t "$threads" -c "$connections" -d "${seconds}s" -s "$work/post.lua" "$1$context")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "wrk against $1: $(grep 'Non-2xx' <<<"$out")" >&2
    fi
    awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

json_number() { sed -n "s/.*\"$1\": \([0-9.]*\).*/\1/p"; }

zkt_load_rate() {
    local out
    # Its exit status tells of failed requests; the report says how many.
    out=$("$build/zkt" load id-gen --no-signature --ini "$work/nginx.ini" \
        --clients "$connections" --duration "$seconds" --json || true)
    if [ "$(json_number requests <<<"$out")" != "$(json_number successes <<<"$out")" ]; then
        echo "zkt load against nginx: not every request succeeded" >&2
        echo "$out" >&2
    fi
    json_number throughput_per_s <<<"$out"
}

# Rounds of the four figures side by side, so that a machine busy with other
# work weighs on both sides of a ratio alike.
rounds=$work/rounds
for _ in $(seq "$runs"); do
    if [ "$part" = client ]; then
        sandbox_pair="- -"
    else
        sandbox_pair="$(wrk_rate "$sandbox_url") $(wrk_rate "http://127.0.0.1:$nginx_port")"
    fi
    echo "$sandbox_pair $(zkt_load_rate) $(wrk_rate "http://127.0.0.1:$nginx_port")" >>"$rounds"
done
echo
echo "rounds (requests/s): wrk -> sandbox, wrk -> nginx, zkt load -> nginx, wrk -> nginx"
cat "$rounds"
column() { awk -v c="$1" '{ print $c }' "$rounds" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$rounds" | median; }

echo
echo "startWorkflowSynch KOSARIXTRANZAZONGENERALAS, $connections connections, medians of" \
    "$runs rounds of ${seconds} s, $(nproc) cores"
printf '%-34s %12s\n' "" "requests/s"
if [ "$part" != client ]; then
    printf '%-34s %12.1f\n' "wrk -> zkt-sandbox" "$(column 1)"
    printf '%-34s %12.1f\n' "wrk -> nginx, recorded answer" "$(column 2)"
    printf '%-34s %12.2f   (goal >= 0.35)\n' "sandbox / nginx" "$(ratio 1 2)"
fi
printf '%-34s %12.1f\n' "zkt load -> nginx" "$(column 3)"
printf '%-34s %12.1f\n' "wrk -> nginx" "$(column 4)"
printf '%-34s %12.2f   (goal >= 0.5)\n' "zkt load / wrk" "$(ratio 3 4)"
