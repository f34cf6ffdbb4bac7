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

expect 2 err "--pass-code" --pass-code "a b" "$scratch/shared"
expect 2 err "--pass-code" --pass-code "" "$scratch/shared"
expect 2 err "--link-lifetime" --link-lifetime -5 "$scratch/shared"
expect 2 err "--max-connections" --max-connections 0 "$scratch/shared"
export XDG_STATE_HOME="$scratch/state" # the default state folder

# A run: the listing comes at once, the cache file appears in --cache-dir, SIGTERM ends it.
printf 'hello world' >"$scratch/shared/a.txt"
"$bin" --port 0 --cache-dir "$scratch/cache" "$scratch/shared" >"$scratch/run" 2>&1 &
pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/cache/md5-cache" ] && break
    sleep 0.1
done
grep -q '^listening on 127.0.0.1:[0-9]*$' "$scratch/run" || fail "no listening line"
grep -qE '^http://pan.baidu.com/s/[0-9A-Za-z]{16}\?pwd=[0-9a-z]{4}  a.txt$' "$scratch/run" ||
    fail "no share link with its pass code listed"
# Under it, the same link for a browser on the bound address, its pass code beside it.
code=$(sed -n 's|^http://pan.baidu.com/s/\([0-9A-Za-z]*\)?pwd=\([0-9a-z]*\)  a.txt$|\1 \2|p' "$scratch/run")
bound_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/run")
grep -qxF "  http://127.0.0.1:$bound_port/s/${code% *}  提取码: ${code#* }" "$scratch/run" ||
    fail "no browser link under the share link: $(cat "$scratch/run")"
[ -s "$scratch/state/quillmoor-share/links" ] || fail "no links file in the state folder"
[ "$(stat -c %a "$scratch/state/quillmoor-share/address-key")" = 600 ] ||
    fail "the address key is not the owner's only"
grep -qF "5eb63bbbe01eeed093cb22bb8f5acdc3 11 " "$scratch/cache/md5-cache" ||
    fail "no MD5 in the cache file"
# A port that is taken: 1 and a message.
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/run")
expect 1 err "cannot listen on 127.0.0.1:$port" --port "$port" --no-cache "$scratch/shared"
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended it with $status"

# run OUTPUT ARGS...: a run until its listing is there, then SIGTERM.
run() {
    local out=$1
    shift
    "$bin" --port 0 --no-cache "$@" >"$out" 2>"$out.err" &
    local run_pid=$!
    for _ in $(seq 100); do
        grep -q 'pan.baidu.com' "$out" 2>/dev/null && break
        sleep 0.05
    done
    kill -TERM "$run_pid"
    wait "$run_pid"
}
# The same links after a restart with the same state folder; a pass code for every file.
run "$scratch/again" "$scratch/shared"
grep -F 'a.txt' "$scratch/run" | cmp -s - <(grep -F 'a.txt' "$scratch/again") ||
    fail "another link after a restart"
run "$scratch/fixed" --pass-code Fixed9 --state-dir "$scratch/other-state" "$scratch/shared"
grep -qE '^http://pan.baidu.com/s/[0-9A-Za-z]{16}\?pwd=Fixed9  a.txt$' "$scratch/fixed" ||
    fail "--pass-code not in the link"
[ -s "$scratch/other-state/links" ] || fail "--state-dir not used"
# Names with control characters: escaped, links between the port and the folder.
printf 'x' >"$scratch/shared/$(printf 'e\033[31m\nv\x7fil')"
run "$scratch/names" "$scratch/shared"
grep -qF '  e\x1b[31m\x0av\x7fil' "$scratch/names" || fail "a name printed unescaped"
# Two lines per link (the link, the browser's), none more.
[ "$(grep -c '' "$scratch/names")" -eq 6 ] && [ "$(grep -c '^http://pan' "$scratch/names")" -eq 2 ] ||
    fail "not two lines per link"
! grep -q $'\033' "$scratch/names" || fail "an ESC reached the output"
# At the connection limit: one line on stderr, however many connections come after.
"$bin" --port 0 --no-cache --max-connections 3 "$scratch/shared" >"$scratch/full" 2>"$scratch/full.err" &
full_pid=$!
for _ in $(seq 100); do
    grep -q 'pan.baidu.com' "$scratch/full" 2>/dev/null && break
    sleep 0.05
done
full_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/full")
for fd in 3 4 5 6 7 8; do
    eval "exec $fd<>/dev/tcp/127.0.0.1/$full_port"
done
sleep 0.5
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&-
kill -TERM "$full_pid"
wait "$full_pid"
[ "$(grep -c 'connections, the limit' "$scratch/full.err")" -eq 1 ] ||
    fail "not one line when the connection limit is reached: $(cat "$scratch/full.err")"

# Not a loopback address: a warning.
run "$scratch/open" --host 0.0.0.0 "$scratch/shared"
grep -qF 'warning: 0.0.0.0 is not a loopback address' "$scratch/open.err" ||
    fail "no warning for a non-loopback address"
# Every address: the browser links name this computer's reachable addresses, never 0.0.0.0 or
# ::, or the service says which --host to give; --links likewise.
"$bin" --links --host :: --port 18936 --state-dir "$scratch/later-state" "$scratch/shared" \
    >"$scratch/open-links" 2>"$scratch/open-links.err"
for out in open open-links; do
    ! grep -qE 'http://(0\.0\.0\.0|\[::\])' "$scratch/$out" || fail "a link nobody can open: $(cat "$scratch/$out")"
    grep -qE '^  http://[^ ]*/s/' "$scratch/$out" || grep -qF 'give --host the address' "$scratch/$out.err" ||
        fail "$out: neither a browser link nor which --host to give"
done
# One browser line per reachable address, each an address of this computer.
for host in $(sed -n 's|^  http://\([^ ]*\):[0-9]*/s/.*|\1|p' "$scratch/open" | sort -u); do
    ip addr 2>/dev/null | grep -qF "inet ${host%/*}/" || fail "$host is not an address of this computer"
done
run "$scratch/local" --host 127.0.0.1 "$scratch/shared"
[ ! -s "$scratch/local.err" ] || fail "a warning for a loopback address"

# Loopback judged by address, in any form; an IPv6 address printed in brackets.
run "$scratch/short" --host 127.1 "$scratch/shared"
[ ! -s "$scratch/short.err" ] || fail "a warning for 127.1: $(cat "$scratch/short.err")"
grep -q '^listening on 127.0.0.1:[0-9]*$' "$scratch/short" || fail "127.1 not shown as 127.0.0.1"
run "$scratch/hex" --host 0x7f000001 "$scratch/shared"
[ ! -s "$scratch/hex.err" ] || fail "a warning for 0x7f000001: $(cat "$scratch/hex.err")"
if ip -6 addr show dev lo 2>/dev/null | grep -q '::1'; then
    run "$scratch/six" --host ::1 "$scratch/shared"
    grep -q '^listening on \[::1\]:[0-9]*$' "$scratch/six" || fail "::1 not in brackets: $(cat "$scratch/six")"
    [ ! -s "$scratch/six.err" ] || fail "a warning for ::1"
fi

# The folder is named; a file put there later has its link printed as it appears.
mkdir -p "$scratch/later"
"$bin" --port 0 --no-cache --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/grow" 2>&1 &
grow_pid=$!
for _ in $(seq 100); do
    grep -q '^sharing ' "$scratch/grow" 2>/dev/null && break
    sleep 0.05
done
grep -qF "sharing $scratch/later: empty;" "$scratch/grow" || fail "no line naming the empty folder: $(cat "$scratch/grow")"
printf 'late' >"$scratch/later/late.txt"
for _ in $(seq 100); do
    grep -q '  late.txt$' "$scratch/grow" 2>/dev/null && break
    sleep 0.05
done
kill -TERM "$grow_pid"
wait "$grow_pid"
grep -qE '^http://pan.baidu.com/s/[0-9A-Za-z]{16}\?pwd=[0-9a-z]{4}  late.txt$' "$scratch/grow" ||
    fail "the link of a file added later was not printed: $(cat "$scratch/grow")"

# --links: the links the state holds, printed without serving; new files get theirs.
printf 'new' >"$scratch/later/new.txt"
"$bin" --links --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/links" 2>&1 ||
    fail "--links ended with $?"
grep -F 'late.txt' "$scratch/grow" | cmp -s - <(grep -F 'late.txt' "$scratch/links") ||
    fail "--links gave another link for late.txt: $(cat "$scratch/links")"
grep -qE '^http://pan.baidu.com/s/[0-9A-Za-z]{16}\?pwd=[0-9a-z]{4}  new.txt$' "$scratch/links" ||
    fail "--links made no link for a new file"
! grep -q 'listening' "$scratch/links" || fail "--links served"
# Its browser links name the address the service is told to use; --pass-in-link puts the pass
# code into the link.
"$bin" --links --host ::1 --port 8080 --pass-in-link --state-dir "$scratch/later-state" \
    "$scratch/later" >"$scratch/links-in" 2>&1
grep -qE '^  http://\[::1\]:8080/s/[0-9A-Za-z]{16}\?pwd=[0-9a-z]{4}$' "$scratch/links-in" ||
    fail "--links --pass-in-link: $(cat "$scratch/links-in")"
# Longer pass codes for new files on request; kept ones stay.
printf 'newer' >"$scratch/later/newer.txt"
"$bin" --links --pass-code-length 10 --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/longer" 2>&1
grep -qE '\?pwd=[0-9a-z]{10}  newer.txt$' "$scratch/longer" || fail "no 10-character pass code"
grep -qE '\?pwd=[0-9a-z]{4}  late.txt$' "$scratch/longer" || fail "a kept pass code changed"
expect 2 err "--pass-code-length" --pass-code-length 3 "$scratch/shared"

# Links are kept per file: a run, --links of another folder with a file of the same name, and
# a second run give the first folder's files the same links; --links alone changes nothing.
mkdir -p "$scratch/second"
printf 'other' >"$scratch/second/late.txt"
run "$scratch/serve-a1" --state-dir "$scratch/later-state" "$scratch/later"
"$bin" --links --state-dir "$scratch/later-state" "$scratch/second" >"$scratch/links-b" 2>&1
run "$scratch/serve-a2" --state-dir "$scratch/later-state" "$scratch/later"
"$bin" --links --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/links-a" 2>&1
grep '^http://pan' "$scratch/serve-a1" | cmp -s - <(grep '^http://pan' "$scratch/serve-a2") ||
    fail "the links changed after --links of another folder: $(cat "$scratch/serve-a1" "$scratch/serve-a2")"
grep '^http://pan' "$scratch/serve-a1" | cmp -s - <(grep '^http://pan' "$scratch/links-a") ||
    fail "--links printed other links than the service"
grep -F 'late.txt' "$scratch/links-b" | cmp -s - <(grep -F 'late.txt' "$scratch/links-a") &&
    fail "two folders' late.txt got one link"

# --new-pass-code: the file's link with a new pass code, taken by a running service at once;
# the old pass code no longer opens it.
old_link=$(sed -n 's|^\(http://pan[^ ]*\)  late.txt$|\1|p' "$scratch/links-a")
"$bin" --port 0 --no-cache --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/live" 2>&1 &
live_pid=$!
for _ in $(seq 100); do
    grep -q '^sharing ' "$scratch/live" 2>/dev/null && break
    sleep 0.05
done
live_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/live")
"$bin" --new-pass-code late.txt --state-dir "$scratch/later-state" "$scratch/later" >"$scratch/renew" 2>&1 ||
    fail "--new-pass-code ended with $?: $(cat "$scratch/renew")"
new_link=$(sed -n 's|^\(http://pan[^ ]*\)  late.txt$|\1|p' "$scratch/renew")
[ -n "$new_link" ] && [ "${new_link%%\?*}" = "${old_link%%\?*}" ] && [ "$new_link" != "$old_link" ] ||
    fail "--new-pass-code printed $(cat "$scratch/renew") for $old_link"
status_of() { # the status of a resolve of link $1 by the live service
    exec 9<>"/dev/tcp/127.0.0.1/$live_port"
    printf 'GET /baidu/?url=%s HTTP/1.0\r\n\r\n' "$1" >&9
    head -c 12 <&9 | cut -c10-12
    exec 9>&-
}
for _ in $(seq 50); do
    [ "$(status_of "$new_link")" = 200 ] && break
    sleep 0.1
done
[ "$(status_of "$new_link")" = 200 ] || fail "the running service did not take the new pass code"
[ "$(status_of "$old_link")" = 403 ] || fail "the old pass code still opens the share"
kill -TERM "$live_pid"
wait "$live_pid"
expect 1 err "not a file shared" --new-pass-code missing.txt --state-dir "$scratch/later-state" "$scratch/later"
expect 2 err "--pass-code" --new-pass-code late.txt --pass-code Fixed9 "$scratch/later"

# A state folder open to everyone is made owner-only at start, and said so.
mkdir -p "$scratch/open-state"
printf 'x' >"$scratch/open-state/links"
chmod 0777 "$scratch/open-state"
chmod 0644 "$scratch/open-state/links"
"$bin" --links --state-dir "$scratch/open-state" "$scratch/later" >/dev/null 2>"$scratch/open-state.err"
[ "$(stat -c %a "$scratch/open-state")" = 700 ] || fail "the state folder is still $(stat -c %a "$scratch/open-state")"
for f in "$scratch"/open-state/*; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f is $(stat -c %a "$f")"
done
grep -q 'open-state was open to others (0777): now 0700' "$scratch/open-state.err" ||
    fail "the tightening was not said: $(cat "$scratch/open-state.err")"
# The MD5 cache is the owner's alone.
[ "$(stat -c %a "$scratch/cache/md5-cache")" = 600 ] || fail "the MD5 cache is $(stat -c %a "$scratch/cache/md5-cache")"

[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
