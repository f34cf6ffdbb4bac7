#!/usr/bin/env bash
# Cloud-disk benchmark: downloads over a link like a cloud disk's, where every connection is
# capped and every request waits a round trip.
#
# nginx on 127.0.0.1 is the origin; quillmoor-bench-relay (bench/relay.cpp) stands between it
# and the clients, caps each connection at 1 MiB/s from the origin to the client and holds the
# bytes of both directions 20 ms (a 40 ms round trip per request). Through it, one run times
#   - curl, the whole file in one request,
#   - aria2c -x16 -s16 -k1M,
#   - quillmoor-cli download with 20 KB and 255 KB blocks on one connection,
#   - quillmoor-cli download --connections 4, 16, 32 and 64 (blocks of its own choice),
# and then, straight from nginx without the relay, quillmoor-cli --connections 32 on a larger
# file, where the window of early blocks fills: its peak memory must stay under 64 MiB.
# Every downloaded file is compared byte for byte with the source; a wrong one fails the run.
#
# Usage: bash bench/cloud-disk.sh
# Environment: QUILLMOOR_BUILD_DIR   build folder to use (default: build)
#              QUILLMOOR_BENCH_MIB   size of the file behind the relay in MiB (default: 8)
#              QUILLMOOR_MEMORY_MIB  size of the file of the memory row in MiB (default: 256)
set -euo pipefail
source "$(dirname "$0")/common.sh"
size_mib=${QUILLMOOR_BENCH_MIB:-8}
memory_mib=${QUILLMOOR_MEMORY_MIB:-256}
rate=$((1024 * 1024)) # bytes per second, per connection
one_way_ms=20

need_tools /usr/sbin/nginx nginx /usr/bin/curl curl /usr/bin/aria2c aria2 /usr/bin/time time
make_temp quillmoor-cloud relay_pid nginx_pid
build_targets "quillmoor-cli or the relay" quillmoor-cli quillmoor-bench-relay
cli=$build_dir/bin/quillmoor-cli
relay=$build_dir/bin/quillmoor-bench-relay

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
mkdir -p "$tmp/www"
source_file=$tmp/www/file.bin
big_file=$tmp/www/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$source_file"
head -c $((memory_mib * 1024 * 1024)) /dev/urandom >"$big_file"
size=$(stat -c %s "$source_file")

start_nginx file.bin 512

relay_port=""
for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    [ "$candidate" -ne "$port" ] || continue
    "$relay" "$candidate" "$port" "$rate" "$one_way_ms" 2>"$tmp/relay.log" &
    relay_pid=$!
    for _ in $(seq 20); do
        curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$candidate/file.bin" && relay_port=$candidate
        [ -z "$relay_port" ] || break
        kill -0 "$relay_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -z "$relay_port" ] || break
    stop_process "$relay_pid"
    relay_pid=""
done
[ -n "$relay_port" ] || { cat "$tmp/relay.log" >&2; fail "the relay did not start"; }
url=http://127.0.0.1:$relay_port/file.bin
direct_big_url=http://127.0.0.1:$port/big.bin

# --- measuring --------------------------------------------------------------------------------
timed curl "$source_file" "$tmp/curl.bin" curl -sS -o "$tmp/curl.bin" "$url"
timed aria2c "$source_file" "$tmp/aria2.bin" aria2c -q --allow-overwrite=true \
    --auto-file-renaming=false --file-allocation=none -d "$tmp" -o aria2.bin -x16 -s16 -k1M "$url"
timed q-20k "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --block-size 20
timed q-255k "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --block-size 255
for n in 4 16 32 64; do
    timed "q-$n" "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --connections "$n"
done
timed q-memory "$big_file" "$tmp/q.bin" "$cli" download "$direct_big_url" "$tmp/q.bin" \
    --connections 32

# --- the table --------------------------------------------------------------------------------
field() { awk -v c="$2" '{print $c}' "$tmp/$1.runs"; }
mib_s() { awk '{printf "%.2f", $4 / 1048576 / $1}' "$tmp/$1.runs"; }
row() {
    printf '| %-44s | %7s | %7s | %7s | %12s |\n' "$@"
}
client_row() {
    row "$1" "$(printf %.2f "$(field "$2" 1)")" "$(mib_s "$2")" "$(field "$2" 3)" \
        "$(awk -v k="$(field "$2" 2)" 'BEGIN {printf "%.1f", k / 1024}')"
}

echo
echo "file: $size_mib MiB of random bytes behind the relay (each connection capped at 1 MiB/s from" \
    "the origin, ${one_way_ms} ms each way: a $((2 * one_way_ms)) ms round trip per request)"
echo "origin: nginx $(/usr/sbin/nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1; $(nproc) cores," \
    "load average at start $load_at_start"
echo "one run of each client; CPU s: user + system time of the client; peak RSS: its largest"
echo
row client seconds MiB/s 'CPU s' 'peak RSS MiB'
echo '|----------------------------------------------|---------|---------|---------|--------------|'
client_row "curl, whole file" curl
client_row "aria2c -x16 -s16 -k1M" aria2c
client_row "quillmoor-cli, 1 connection, 20 KB" q-20k
client_row "quillmoor-cli, 1 connection, 255 KB" q-255k
for n in 4 16 32 64; do
    client_row "quillmoor-cli --connections $n" "q-$n"
done
client_row "quillmoor-cli --connections 32, no relay *" q-memory
echo
echo "* $memory_mib MiB straight from nginx, so that early blocks wait in memory: the memory row."
ratio() {
    awk -v q="$(field "$1" 1)" -v a="$(field aria2c 1)" -v goal="$2" -v label="$3" \
        'BEGIN {printf "%s MiB/s / aria2c MiB/s: %.2f (goal: at least %s)\n", label, a / q, goal}'
}
ratio q-16 1.0 "quillmoor 16 connections"
ratio q-32 1.6 "quillmoor 32 connections"
awk -v k="$(field q-memory 2)" 'BEGIN {printf "peak resident memory with 32 connections: %.1f MiB" \
    " (goal: under 64)\n", k / 1024}'
