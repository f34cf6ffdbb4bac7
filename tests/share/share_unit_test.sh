#!/usr/bin/env bash
# The systemd user unit's command, run as systemd would run it for a user whose home is a
# scratch folder: it shares ~/Public (made when missing), keeps its links in
# ~/.local/state/quillmoor-share, and a listed link resolves to a file that downloads. The port
# is any free one.
# Usage: share_unit_test.sh PATH/TO/quillmoor-share PATH/TO/quillmoor-share.service
set -u
bin=$1
unit=$2
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }
scratch=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

line=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a command <<<"$line"
[ "${command[0]##*/}" = quillmoor-share ] || { echo "FAIL: ExecStart runs ${command[0]}"; exit 1; }
command[0]=$bin
# The unit's port is checked as written; the run takes any free port, as other programs on
# this machine may hold 18936.
port=
for i in "${!command[@]}"; do
    if [ "${command[$i]}" = --port ]; then
        port=${command[$((i + 1))]}
        command[$((i + 1))]=0
    fi
done
[ "$port" = 18936 ] || fail "the unit listens on port '$port', not 18936"
[[ " ${command[*]} " == *" --host 127.0.0.1 "* ]] || fail "the unit does not listen on 127.0.0.1 only"

home="$scratch/home"
mkdir -p "$home"
# The first start: ~/Public does not exist yet.
# Starts the unit's command and waits (at most 30 s) until its output has a line matching $1:
# the links follow the "listening on" line, so a test that reads a link waits for that link.
run() {
    env -i HOME="$home" PATH=/usr/bin:/bin "${command[@]}" >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    for _ in $(seq 600); do
        grep -q "$1" "$scratch/out" 2>/dev/null && break
        sleep 0.05
    done
}
run '^listening on '
[ -d "$home/Public" ] || fail "~/Public was not made"
kill "$pid"
wait "$pid"
printf 'shared by the unit' >"$home/Public/note.txt"
run '  note.txt$'
grep -q '^listening on 127.0.0.1:[0-9]*$' "$scratch/out" || fail "not listening on 127.0.0.1"
bound=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/out")
link=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  note.txt$|\1|p' "$scratch/out")
[ -n "$link" ] || fail "note.txt not listed: $(cat "$scratch/out" "$scratch/err")"
[ -s "$home/.local/state/quillmoor-share/links" ] || fail "no links in ~/.local/state"
address=$(curl -sS "http://127.0.0.1:$bound/baidu/?url=$link" |
    sed -n 's/.*"download": "\([^"]*\)".*/\1/p')
[ "$(curl -sS "$address")" = "shared by the unit" ] || fail "the resolved address gives another file"
kill "$pid"
wait "$pid"
pid=

[ "$failures" -eq 0 ] && echo passed
[ "$failures" -eq 0 ]
