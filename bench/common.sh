# Set-up shared by the benchmarks under bench/; sourced, not run. Moves to the source root and
# sets root and build_dir (QUILLMOOR_BUILD_DIR, default: build).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build_dir=${QUILLMOOR_BUILD_DIR:-$root/build}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# need_tools PATH PACKAGE [PATH PACKAGE]...: installs with apt-get the packages whose tool is
# missing.
need_tools() {
    local missing=()
    while [ $# -ge 2 ]; do
        [ -x "$1" ] || missing+=("$2")
        shift 2
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# stop_process PID: asks the process to end, waits up to 5 s, then kills it.
stop_process() {
    local pid=$1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# make_temp PREFIX [PID_VARIABLE]...: a temporary folder in $tmp, removed on exit, after the
# processes whose ids the named variables then hold are stopped (in the order given).
make_temp() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    shift
    bench_processes=("$@")
    local name
    for name in "$@"; do
        printf -v "$name" '%s' ""
    done
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}
bench_cleanup() {
    local name
    for name in "${bench_processes[@]}"; do
        stop_process "${!name:-}"
    done
    rm -rf "$tmp"
}

# build_targets WHAT TARGET...: builds the targets as a user would; on failure shows the log and
# fails with "WHAT did not build".
build_targets() {
    local what=$1
    shift
    if ! { [ -f "$build_dir/CMakeCache.txt" ] || cmake -S "$root" -B "$build_dir" -G Ninja; } \
        >"$tmp/build.log" 2>&1 ||
        ! cmake --build "$build_dir" --target "$@" >>"$tmp/build.log" 2>&1; then
        cat "$tmp/build.log" >&2
        fail "$what did not build"
    fi
}

# start_nginx PROBE WORKER_CONNECTIONS: nginx serving $tmp/www on a free port of 127.0.0.1, one
# process as the current user, no daemon, everything in $tmp; $nginx_extra, when set, goes into
# its server block and $nginx_http_extra into its http block. Sets port and nginx_pid; ready once
# it answers for the file PROBE.
start_nginx() {
    local probe=$1 connections=$2 user_line="" candidate
    [ "$(id -u)" -ne 0 ] || user_line="user $(id -un) $(id -gn);"
    port=""
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 40000))
        cat >"$tmp/nginx.conf" <<EOF
$user_line
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/error.log;
events { worker_connections $connections; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 300s;
    default_type application/octet-stream;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    ${nginx_http_extra:-}
    server {
        listen 127.0.0.1:$candidate;
        root $tmp/www;
        ${nginx_extra:-}
    }
}
EOF
        /usr/sbin/nginx -p "$tmp" -e "$tmp/error.log" -c "$tmp/nginx.conf" 2>>"$tmp/error.log" &
        nginx_pid=$!
        for _ in $(seq 50); do
            kill -0 "$nginx_pid" 2>/dev/null || break
            if curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$candidate/$probe"; then
                port=$candidate
                return 0
            fi
            sleep 0.1
        done
        stop_process "$nginx_pid"
        nginx_pid=""
    done
    cat "$tmp/error.log" >&2
    fail "nginx did not start"
}

# start_relay SLOW_EVERY SLOW_RATE SLOW_AFTER [ORIGIN_PORT SCHEME]: a quillmoor-bench-relay
# ($relay) before nginx (its plain port unless named) on a free port, capping each connection at
# $rate bytes/s and holding both directions $one_way_ms ms, with every SLOW_EVERY-th connection
# dropping to SLOW_RATE bytes/s after SLOW_AFTER bytes (0 0 0: all even). It is up once
# $relay_probe (default file.bin) can be fetched through it; over https, trusting $tmp/ca.pem.
# Sets relay_port and relay_pid; $tmp/relay.stats holds the bytes the origin sent and the
# connections accepted. $relay_env, an array of NAME=VALUE, goes into the relay's environment
# (its QUILLMOOR_RELAY_* modes: a total cap, a limit of connections served at once).
start_relay() {
    local origin=${4:-$port} scheme=${5:-http} trust=()
    [ "${5:-http}" = http ] || trust=(--cacert "$tmp/ca.pem")
    stop_process "$relay_pid"
    relay_pid=""
    relay_port=""
    rm -f "$tmp/relay.stats"
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 40000))
        [ "$candidate" -ne "$port" ] || continue
        [ "$candidate" -ne "${tls_port:-0}" ] || continue
        env ${relay_env[@]+"${relay_env[@]}"} "$relay" "$candidate" "$origin" "$rate" \
            "$one_way_ms" "$1" "$2" "$3" "$tmp/relay.stats" 2>"$tmp/relay.log" &
        relay_pid=$!
        for _ in $(seq 20); do
            curl -sf -m 10 "${trust[@]}" -o /dev/null -r 0-0 \
                "$scheme://127.0.0.1:$candidate/${relay_probe:-file.bin}" &&
                relay_port=$candidate
            [ -z "$relay_port" ] || break
            kill -0 "$relay_pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -z "$relay_port" ] || break
        stop_process "$relay_pid"
        relay_pid=""
    done
    [ -n "$relay_port" ] || { cat "$tmp/relay.log" >&2; fail "the relay did not start"; }
}

# timed NAME SOURCE OUTPUT COMMAND...: runs the command under /usr/bin/time -v, checks its exit
# status and compares OUTPUT with SOURCE; appends "seconds peak_kib cpu_seconds bytes" to
# $tmp/NAME.runs.
timed() {
    local name=$1 source=$2 output=$3
    shift 3
    rm -f "$output"
    local t0=$EPOCHREALTIME
    if ! /usr/bin/time -v -o "$tmp/$name.time" "$@" >"$tmp/$name.log" 2>&1; then
        tail -5 "$tmp/$name.log" >&2
        fail "$name exited with an error"
    fi
    local t1=$EPOCHREALTIME
    cmp -s "$source" "$output" || fail "$name: the downloaded file differs from the source"
    awk -F': ' -v a="$t0" -v b="$t1" -v n="$(stat -c %s "$source")" '
        /Maximum resident set size/ {peak = $2}
        /User time \(seconds\)/ || /System time \(seconds\)/ {cpu += $2}
        END {printf "%.6f %d %.2f %d\n", b - a, peak, cpu, n}' "$tmp/$name.time" \
        >>"$tmp/$name.runs"
    rm -f "$output"
}
