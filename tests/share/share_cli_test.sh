#!/usr/bin/env bash
# quillmoor-share's command line: help, version, usage errors, and a run that writes its MD5
# cache where --cache-dir says and stops on SIGTERM.
# Usage: share_cli_test.sh PATH/TO/quillmoor-share VERSION
set -u
bin=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect STATUS STREAM(out|err) TEXT ARGS...: the exit status and a text the stream holds.
expect() {
    local status=$1 stream=$2 text=$3
    shift 3
    "$bin" "$@" >"$scratch/out" 2>"$scratch/err"
    local got=$?
    [ "$got" -eq "$status" ] || fail "$* exited $got, not $status"
    grep -qF -- "$text" "$scratch/$stream" || fail "$* printed no \"$text\" on std$stream"
    if [ "$status" -ne 0 ] && [ -s "$scratch/out" ]; then
        fail "$* wrote to stdout on an error"
    fi
}

mkdir "$scratch/shared"
expect 0 out "--cache-dir" --help
expect 0 out "quillmoor-share $version" --version
expect 2 err "--bogus" --bogus "$scratch/shared"
expect 2 err "FOLDER is required"
expect 2 err "--port" --port 70000 "$scratch/shared"
expect 2 err "--port" --port abc "$scratch/shared"
expect 2 err "--port" --port -1 "$scratch/shared"
expect 2 err "--port" "$scratch/shared" --port
expect 2 err "Directory does not exist" "$scratch/missing"
expect 2 err "excludes" --no-cache --cache-dir "$scratch/c" "$scratch/shared"

# A run: the listing comes at once, the cache file appears in --cache-dir, SIGTERM ends it.
printf 'hello world' >"$scratch/shared/a.txt"
"$bin" --port 0 --cache-dir "$scratch/cache" "$scratch/shared" >"$scratch/run" 2>&1 &
pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/cache/md5-cache" ] && break
    sleep 0.1
done
grep -q '^listening on 127.0.0.1:[0-9]*$' "$scratch/run" || fail "no listening line"
grep -qF 'http://pan.baidu.com/s/' "$scratch/run" || fail "no share link listed"
grep -qF "5eb63bbbe01eeed093cb22bb8f5acdc3 11 " "$scratch/cache/md5-cache" ||
    fail "no MD5 in the cache file"
# A port that is taken: 1 and a message.
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/run")
expect 1 err "cannot listen on 127.0.0.1:$port" --port "$port" --no-cache "$scratch/shared"
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended it with $status"

[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
