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
source "$(dirname "$0")/common.sh"

need_tools /usr/sbin/nginx nginx /usr/bin/curl curl
make_temp quillmoor-big nginx_pid
build_targets quillmoor-cli quillmoor-cli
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
start_nginx big.bin 64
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
