# Sourced by scripts/run. sandbox_start EXECUTABLE [OPTION]... starts zkt-sandbox in the
# background on its default port unless something already listens there, and
# arranges for the one it started to be stopped, by its PID, when the calling
# script exits: sandbox_stop runs first, then whatever the caller's EXIT trap
# already did. A trap the caller sets afterwards replaces both; call
# sandbox_stop from it then.

sandbox_port=
sandbox_pid=

sandbox_listening() {
    (exec 3<>"/dev/tcp/127.0.0.1/$sandbox_port") 2>/dev/null
}

sandbox_stop() {
    [ -n "$sandbox_pid" ] || return 0
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=
}

# The sandbox's default port, as the INI it writes for the window names it.
sandbox_default_port() {
    "$1" --print-ini | awk -F: '/^ServerAddress=/ && !port { port = $NF } END { print port }'
}

sandbox_stop_on_exit() {
    local previous
    previous=$(trap -p EXIT)
    # trap -p prints: trap -- 'COMMAND' EXIT, COMMAND quoted for the shell.
    previous=${previous#"trap -- "}
    previous=${previous%" EXIT"}
    eval "previous=${previous:-''}"
    case "$previous" in
    sandbox_stop*) ;; # already there
    *) trap "sandbox_stop${previous:+; $previous}" EXIT ;;
    esac
}

sandbox_start() {
    local executable=$1
    shift
    sandbox_port=$(sandbox_default_port "$executable")
    if [ -z "$sandbox_port" ]; then
        echo "$executable did not say its port." >&2
        return 1
    fi
    if sandbox_listening; then
        echo "Something already listens on 127.0.0.1:$sandbox_port; using it as the sandbox."
        return 0
    fi
    local log
    log="$(dirname "$executable")/zkt-sandbox.log"
    "$executable" --port "$sandbox_port" "$@" >"$log" 2>&1 &
    sandbox_pid=$!
    sandbox_stop_on_exit
    for _ in $(seq 100); do
        if sandbox_listening; then
            echo "zkt-sandbox started (PID $sandbox_pid, requests logged to $log)."
            return 0
        fi
        kill -0 "$sandbox_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "zkt-sandbox did not start:" >&2
    cat "$log" >&2
    sandbox_stop
    return 1
}
