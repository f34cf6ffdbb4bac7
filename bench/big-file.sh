#!/usr/bin/env bash
# Big-file check: a 3 GiB file, fetched from nginx on 127.0.0.1 with one connection and with
# four, byte for byte. The file is sparse, with random bytes at both ends and across the 2 GiB
# boundary (2^31), where 32-bit offsets would break; every copy is compared with cmp.
#
# Usage: bash bench/big-file.sh
# Environment: QUILLMOOR_BUILD_DIR  build folder to use (default: build)
# Needs about 7 GiB free in TMPDIR (two copies written one after the other; the source is
# sparse).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${QUILLMOOR_BUILD_DIR:-$root/build}

[ -x /usr/sbin/nginx ] || {
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-big.XXXXXX")
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! { [ -f "$build_dir/CMakeCache.txt" ] || cmake -S "$root" -B "$build_dir" -G Ninja; } \
    >"$tmp/build.log" 2>&1 ||
    ! cmake --build "$build_dir" --target quillmoor-cli >>"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log" >&2
    fail "quillmoor-cli did not build"
fi
cli=$build_dir/bin/quillmoor-cli

# --- the file: 3 GiB, sparse, random where it matters -----------------------------------------
mkdir -p "$tmp/www"
source_file=$tmp/www/big.bin
size=$((3 * 1024 * 1024 * 1024))
mib=$((1024 * 1024))
truncate -s "$size" "$source_file"
put_random() { # put_random OFFSET: one MiB of random bytes at OFFSET
    head -c "$mib" /dev/urandom | dd of="$source_file" bs=64K seek="$1" oflag=seek_bytes \
        conv=notrunc status=none
}
put_random 0
put_random $(((1 << 31) - mib / 2)) # across 2^31
put_random $((size - mib))

# --- nginx -------------------------------------------------------------------------------------
user_line=""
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
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    server {
        listen 127.0.0.1:$candidate;
        root $tmp/www;
    }
}
EOF
    /usr/sbin/nginx -p "$tmp" -e "$tmp/error.log" -c "$tmp/nginx.conf" 2>>"$tmp/error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        kill -0 "$nginx_pid" 2>/dev/null || break
        if curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$candidate/big.bin"; then
            port=$candidate
            break
        fi
        sleep 0.1
    done
    [ -z "$port" ] || break
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
done
[ -n "$port" ] || { cat "$tmp/error.log" >&2; fail "nginx did not start"; }
url=http://127.0.0.1:$port/big.bin

# --- the two downloads -------------------------------------------------------------------------
fetch() { # fetch LABEL ARGS...
    local label=$1
    shift
    local out=$tmp/copy.bin t0 t1
    rm -f "$out"
    t0=$EPOCHREALTIME
    "$cli" download "$url" "$out" "$@" >"$tmp/cli.log" 2>/dev/null ||
        { cat "$tmp/cli.log" >&2; fail "$label: quillmoor-cli failed"; }
    t1=$EPOCHREALTIME
    [ "$(stat -c %s "$out")" -eq "$size" ] || fail "$label: the copy has $(stat -c %s "$out") bytes"
    cmp -s "$source_file" "$out" || fail "$label: the copy differs from the source"
    grep -q '下载完毕' "$tmp/cli.log" || fail "$label: no 下载完毕"
    awk -v a="$t0" -v b="$t1" -v n="$size" -v l="$label" \
        'BEGIN {printf "%-40s byte-exact, %.1f s, %.0f MiB/s\n", l, b - a, n / 1048576 / (b - a)}'
    rm -f "$out"
}

echo "file: 3 GiB ($size bytes), sparse, random bytes at 0, across 2^31 and at the end"
fetch "one connection, 255 KB blocks" --block-size 255
fetch "4 connections" --connections 4
echo "PASS"
