#!/usr/bin/env bash
# The window program's command line without a display: --help and --version print and end with
# 0; any other argument gets the usage line on standard error and 2, and no window is tried.
# Usage: command_line_test.sh PROGRAM VERSION
set -euo pipefail
program=${1:?usage: command_line_test.sh PROGRAM VERSION}
version=${2:?}
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail() {
    echo "FAIL: $*"
    echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
    exit 1
}
# Runs the program with no display at all; sets status.
run() {
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" >"$out" 2>"$err" || status=$?
}

for help in --help -h; do
    run "$help"
    [ "$status" -eq 0 ] || fail "$help ended with $status"
    head -n 1 "$out" | grep -qx 'Usage: quillmoor \[--help | --version\]' || fail "$help: no usage line"
    grep -q 'QUILLMOOR_CONNECTIONS' "$out" || fail "$help does not name the environment"
    # Every field of the settings, by the name the window gives it.
    for field in 连接数 自动 解析服务地址 '私有 CA 证书文件' 代理 '限速（KB/s）'; do
        tr '\n' ' ' <"$out" | grep -qF "$field" || fail "$help does not name the setting $field"
    done
    grep -qE 'QUILLMOOR_CONNECTIONS +[^(]*1 to 64 or auto' "$out" ||
        fail "$help does not say that QUILLMOOR_CONNECTIONS takes auto"
    # Every line within 80 columns, a Chinese character taking two.
    wide=$(python3 -c 'import sys, unicodedata
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    if sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line) > 80:
        print(line)' "$out")
    [ -z "$wide" ] || fail "$help has lines wider than 80 columns: $wide"
    [ ! -s "$err" ] || fail "$help wrote to standard error"
done
run --version
[ "$status" -eq 0 ] && [ "$(cat "$out")" = "quillmoor $version" ] || fail "--version: $status"

# Table: arguments that are not the program's.
while IFS='|' read -r args shown; do
    read -ra words <<<"$args"
    run "${words[@]}"
    [ "$status" -eq 2 ] || fail "'$args' ended with $status"
    [ ! -s "$out" ] || fail "'$args' wrote to standard output"
    grep -qF "quillmoor: '$shown' is not an argument of the window program." "$err" ||
        fail "'$args': no such sentence"
    grep -qx 'Usage: quillmoor \[--help | --version\]' "$err" || fail "'$args': no usage line"
done <<'TABLE'
-x|-x
https://pan.baidu.com/s/K0XWRBMe|https://pan.baidu.com/s/K0XWRBMe
--help more|more
--version --help|--help
-platform offscreen|-platform
TABLE
echo "quillmoor's command line: help, version and usage errors without a display"
