#!/usr/bin/env bash
# Speed-limit benchmark: quillmoor-cli --limit-rate, on one connection and shared by several, and
# what it holds over every 10 s window of the transfer.
#
# The bytes the client has taken from its sockets (for each of its connections, what TCP received
# less what still waits in the socket, as ss shows them; headers included) are sampled every
# 100 ms. Each row gives the rate
# over every 10 s window that lies wholly within the transfer, as parts of the limit: the highest
# (the limit holds when at most 1.05) and the lowest; the whole time against the limit's time for
# the file (1.00: no tail); the connections the client opened (a held connection that looked
# slow would be replaced); and the client's CPU time.
#   - Straight from nginx on 127.0.0.1, which would send the file in a moment: the limit is the
#     only brake. curl --limit-rate (libcurl's own receive-speed option, one connection) for
#     comparison.
#   - Through quillmoor-bench-relay (bench/relay.cpp: every connection capped at 1 MiB/s, 40 ms
#     round trip), a limit below what 16 connections carry; the same with every 4th connection
#     at 32 KiB/s (slow pieces must still be helped); and a limit above what 4 connections carry
#     (the link is the brake: as without a limit).
# Every downloaded file is compared byte for byte with the source; a wrong one fails the run.
#
# Usage: bash bench/limit-rate.sh
# Environment: QUILLMOOR_BUILD_DIR    build folder to use (default: build)
#              QUILLMOOR_LIMIT_SECONDS the limit's time for each file (default: 30)
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${QUILLMOOR_LIMIT_SECONDS:-30}
rate=$((1024 * 1024)) # the relay's cap, bytes per second per connection
one_way_ms=20

need_tools /usr/sbin/nginx nginx /usr/bin/curl curl
make_temp quillmoor-limit relay_pid nginx_pid
build_targets "quillmoor-cli or the relay" quillmoor-cli quillmoor-bench-relay
cli=$build_dir/bin/quillmoor-cli
relay=$build_dir/bin/quillmoor-bench-relay
mkdir -p "$tmp/www"
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
head -c 1 /dev/zero >"$tmp/www/probe.bin"
start_nginx probe.bin 1024

relay_probe=probe.bin

# file_for LIMIT: a file of random bytes the limit takes $seconds for; prints its name.
file_for() {
    local name="f$1.bin"
    [ -f "$tmp/www/$name" ] ||
        head -c $(($1 * seconds)) /dev/urandom >"$tmp/www/$name"
    echo "$name"
}

# row LABEL LIMIT PORT COMMAND...: runs the command (URL and OUT in it stand for the file's
# address and the output) with the limit's file, samples its reads, checks the file and prints
# the row.
row() {
    local label=$1 limit=$2 at=$3 name out pid t0 samples="$tmp/samples"
    shift 3
    name=$(file_for "$limit")
    out="$tmp/out.bin"
    rm -f "$out" "$samples"
    local args=()
    for a in "$@"; do
        a=${a//URL/http://127.0.0.1:$at/$name}
        args+=("${a//OUT/$out}")
    done
    t0=$EPOCHREALTIME
    "${args[@]}" >"$tmp/run.log" 2>&1 &
    pid=$!
    # Every 100 ms while it runs: the bytes each of its connections has taken from its socket
    # (what TCP received less what waits in the socket), and its CPU ticks so far.
    while stat=$(cat "/proc/$pid/stat" 2>/dev/null); do
        [ "$(echo "$stat" | awk '{print $3}')" != Z ] || break
        now=$EPOCHREALTIME
        ss -tinH dst "127.0.0.1:$at" | awk -v t="$now" '
            NR % 2 == 1 { queued = $2; key = $4 }
            NR % 2 == 0 {
                got = 0
                if (match($0, /bytes_received:[0-9]+/)) got = substr($0, RSTART + 15, RLENGTH - 15)
                print t, key, got - queued
            }' >>"$samples"
        echo "$now END $(echo "$stat" | awk '{print $14 + $15}')" >>"$samples"
        sleep 0.1
    done
    wait "$pid" || { tail -5 "$tmp/run.log" >&2; fail "$label exited with an error"; }
    cmp -s "$tmp/www/$name" "$out" || fail "$label: the downloaded file differs from the source"
    awk -v t0="$t0" -v limit="$limit" -v size="$(stat -c %s "$out")" -v label="$label" \
        -v hz="$(getconf CLK_TCK)" '
        $2 != "END" { if (!($2 in last)) conns++; if ($3 > last[$2]) last[$2] = $3; next }
        {
            sum = 0
            for (k in last) sum += last[k]
            t[n] = $1 - t0; b[n] = sum; cpu = $3; n++
        }
        END {
            hi = 0; lo = -1
            for (i = 0; i < n; i++) {
                # the latest sample at least 10 s before this one
                for (j = i; j > 0 && t[i] - t[j] < 10; j--) {}
                if (t[i] - t[j] < 10) continue
                r = (b[i] - b[j]) / (t[i] - t[j]) / limit
                if (r > hi) hi = r
                if (lo < 0 || r < lo) lo = r
            }
            whole = t[n - 1]
            printf "| %-44s | %7.1f | %9.3f | %9.3f | %5.2f | %5d | %5.2f |\n", label, whole,
                hi, lo, whole / (size / limit), conns, cpu / hz
        }' "$samples"
}

echo "file: the limit's ${seconds} s of random bytes for each row; origin: nginx" \
    "$(/usr/sbin/nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1; $(nproc) cores, load average at" \
    "start $load_at_start"
echo "10 s max / min: the highest and lowest rate over any 10 s window within the transfer, as" \
    "parts of the limit; time: the whole time over the limit's time for the file; conns: the" \
    "connections the client opened; CPU s: user + system time of the client"
echo
echo "| run                                          | seconds |  10 s max |  10 s min |  time | conns | CPU s |"
echo "|----------------------------------------------|---------|-----------|-----------|-------|-------|-------|"
M=$((1024 * 1024))
row "straight: curl --limit-rate 1M" $M "$port" curl -sf --limit-rate 1M -o OUT URL
row "straight: quillmoor 1 connection, 1M" $M "$port" \
    "$cli" download URL OUT --limit-rate 1M -q
row "straight: quillmoor 8 connections, 1M" $M "$port" \
    "$cli" download URL OUT --connections 8 --limit-rate 1M -q
row "straight: quillmoor 16 connections, 4M" $((4 * M)) "$port" \
    "$cli" download URL OUT --connections 16 --limit-rate 4M -q
row "straight: quillmoor 64 connections, 2M" $((2 * M)) "$port" \
    "$cli" download URL OUT --connections 64 --limit-rate 2M -q
row "straight: quillmoor 16 connections, 300K" $((300 * 1024)) "$port" \
    "$cli" download URL OUT --connections 16 --limit-rate 300K -q
start_relay 0 0 0
row "relay: quillmoor 16 connections, 4M" $((4 * M)) "$relay_port" \
    "$cli" download URL OUT --connections 16 --limit-rate 4M -q
row "relay, no limit: 4 connections (4 MiB/s)" $((4 * M)) "$relay_port" \
    "$cli" download URL OUT --connections 4 -q
row "relay, limit above the link: 4 conns, 8M" $((4 * M)) "$relay_port" \
    "$cli" download URL OUT --connections 4 --limit-rate 8M -q
start_relay 4 32768 0
row "relay, every 4th at 32 KiB/s: 16 conns, 4M" $((4 * M)) "$relay_port" \
    "$cli" download URL OUT --connections 16 --limit-rate 4M -q
