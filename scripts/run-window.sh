#!/usr/bin/env bash
# Starts the demo resolver service (quillmoor-share) on a folder and then the window, which asks
# that service. The service listens on port 18936 (QUILLMOOR_DEMO_PORT), or on a free port when
# that one is taken; the window is told the port. The window is shown only once the service
# resolves the share-link box's preset link; the service stops when the window is closed.
# Usage: scripts/run-window.sh BIN_DIR DEMO_FOLDER   (scripts/run.sh builds both first)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: run-window.sh BIN_DIR DEMO_FOLDER" >&2; exit 2; }
bin=$(realpath "$1")
folder=$(realpath "$2")
cd "$(dirname "$0")/.."
port=${QUILLMOOR_DEMO_PORT:-18936}

work=$(mktemp -d)
share_pid=""
# The service is ended and waited for: once this script has ended, its port is free.
cleanup() {
    if [ -n "$share_pid" ]; then
        kill "$share_pid" 2>/dev/null || true
        wait "$share_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the service on port $1 and waits until it listens; false when it ended instead.
# The demo folder is shared with name-derived codes and no pass codes, so that the link the
# window starts with finds its file.
start_service() {
    "$bin/quillmoor-share" --host 127.0.0.1 --port "$1" --name-codes "$folder" \
        >"$work/share.out" 2>"$work/share.err" &
    share_pid=$!
    for _ in $(seq 600); do
        grep -q '^listening on ' "$work/share.out" 2>/dev/null && return 0
        kill -0 "$share_pid" 2>/dev/null || { share_pid=""; return 1; }
        sleep 0.1
    done
    echo "The demo service did not start listening within a minute; see $work/share.err." >&2
    exit 1
}

if ! start_service "$port"; then
    if ! grep -q 'cannot listen' "$work/share.err"; then
        echo "The demo service could not start: $(head -n 3 "$work/share.err")" >&2
        exit 1
    fi
    echo "Port $port is taken (another run of this script, or another program), so the demo service listens on a free port instead."
    if ! start_service 0; then
        echo "The demo service cannot listen on 127.0.0.1, not even on a free port: $(head -n 3 "$work/share.err")" >&2
        exit 1
    fi
fi
port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/share.out" | head -n 1)
resolver="127.0.0.1:$port"

# The window opens with this link in its share-link box: it must resolve at this service.
preset=$(sed -n 's|.*<string>\(https\{0,1\}://pan\.baidu\.com/s/[^<]*\)</string>.*|\1|p' src/app/main_window.ui | head -n 1)
if [ -z "$preset" ]; then
    echo "The window's preset share link was not found in src/app/main_window.ui." >&2
    exit 1
fi
if ! "$bin/quillmoor-cli" resolve "$preset" --resolver "$resolver" >"$work/resolve.out" 2>"$work/resolve.err"; then
    echo "The demo service at $resolver does not resolve the window's preset link $preset ($(tail -n 1 "$work/resolve.err")), so the window is not shown. Is $folder the demo folder (scripts/make-demo.sh)?" >&2
    exit 1
fi
echo "The demo service listens on $resolver; the window asks it. Its share links:"
sed -n 's|^\(https\{0,1\}://\)|  \1|p' "$work/share.out"
QUILLMOOR_RESOLVER=$resolver "$bin/quillmoor"
