# Sourced by the bench scripts.
# Prints the address a zkt-sandbox started with --port 0 announces in its
# output file LOG, waiting up to TENTHS tenths of a second; fails, showing
# what it printed, when none comes.
wait_for_sandbox_url() {
    local log=$1 tenths=$2 url=
    for _ in $(seq "$tenths"); do
        url=$(sed -n 's/.*listening on \(http:[^ ]*\) .*/\1/p' "$log")
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || { cat "$log" >&2; return 1; }
    echo "$url"
}
