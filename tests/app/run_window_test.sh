#!/usr/bin/env bash
# scripts/run-window.sh, as scripts/run.sh starts it: with the demo port taken it starts the
# service on a free port and hands that port to the window; with a folder where the preset link
# cannot resolve it stops with a sentence and shows no window.
# Usage: run_window_test.sh BIN_DIR
set -euo pipefail
bin=$(realpath "${1:?usage: run_window_test.sh BIN_DIR}")
root=$(cd "$(dirname "$0")/../.." && pwd)
for program in quillmoor quillmoor-cli quillmoor-share; do
    [ -x "$bin/$program" ] || { echo "SKIPPED: $bin/$program is not built"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$work"/*.out; do
        [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
unset QUILLMOOR_RESOLVER QUILLMOOR_CONNECTIONS

bash "$root/scripts/make-demo.sh" "$work/demo" >/dev/null
mkdir "$work/empty"

# Another program holds the demo port: a service of our own on a free port.
"$bin/quillmoor-share" --host 127.0.0.1 --port 0 "$work/empty" >"$work/holder.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^listening on' "$work/holder.out" 2>/dev/null && break
    sleep 0.1
done
taken=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/holder.out")
[ -n "$taken" ] || fail "the port holder did not start"
export QUILLMOOR_DEMO_PORT=$taken

# Taken port: a free one is used and handed to the window.
bash "$root/scripts/run-window.sh" "$bin" "$work/demo" >"$work/run.out" 2>&1 &
run_pid=$!
pids+=("$run_pid")
window=""
for _ in $(seq 600); do
    for child in $(pgrep -P "$run_pid" || true); do
        [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$bin/quillmoor" ] && window=$child
    done
    [ -n "$window" ] && break
    kill -0 "$run_pid" 2>/dev/null || fail "run-window.sh ended without a window"
    sleep 0.1
done
[ -n "$window" ] || fail "no window within a minute"
grep -q "^Port $taken is taken" "$work/run.out" || fail "no sentence about the taken port"
resolver=$(tr '\0' '\n' <"/proc/$window/environ" | sed -n 's/^QUILLMOOR_RESOLVER=//p')
[ -n "$resolver" ] && [ "$resolver" != "127.0.0.1:$taken" ] ||
    fail "the window was told the resolver '$resolver'"
preset=$(sed -n 's|.*<string>\(http://pan\.baidu\.com/s/[^<]*\)</string>.*|\1|p' "$root/src/app/main_window.ui")
"$bin/quillmoor-cli" resolve "$preset" --resolver "$resolver" >"$work/resolve.out" 2>&1 ||
    fail "the window's resolver does not resolve its preset link"
# Closing the window stops the service.
kill "$window"
wait "$run_pid" 2>/dev/null || true
if "$bin/quillmoor-cli" resolve "$preset" --resolver "$resolver" >/dev/null 2>&1; then
    fail "the service still answers after the window ended"
fi

# A folder without the preset link's file: a sentence, exit 1, no window.
status=0
timeout 60 bash "$root/scripts/run-window.sh" "$bin" "$work/empty" >"$work/empty.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "with an empty folder run-window.sh ended with $status"
grep -q "does not resolve the window's preset link" "$work/empty.out" ||
    fail "no sentence about the preset link"
echo "run-window.sh: taken port handed over, unresolvable preset link refused"
