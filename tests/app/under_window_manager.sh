#!/usr/bin/env bash
# Runs a test program on a display of its own: Xvfb on a free display number with openbox as the
# window manager. Ends with 77 (skipped) when Xvfb, openbox or the X tools are missing.
# Usage: under_window_manager.sh PROGRAM [ARGS...]
set -euo pipefail

for tool in Xvfb openbox xprop xwininfo xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (apt-get install xvfb openbox x11-utils xdotool)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid=""
openbox_pid=""
stop_display() {
    [ -z "$openbox_pid" ] || kill "$openbox_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    openbox_pid=""
    xvfb_pid=""
}
cleanup() {
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb and openbox; returns 1, with what they printed in $work/why, when either does not
# come up. Xvfb picks a free display number itself and writes it to fd 3 once it listens.
start_display() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >"$work/why"; return 1; }
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb gave no display number" >"$work/why"; return 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
    # The display must answer before the window manager is started on it.
    for _ in $(seq 100); do
        xprop -root >/dev/null 2>&1 && break
        sleep 0.1
    done
    xprop -root >/dev/null 2>&1 || { echo "display $DISPLAY does not answer" >"$work/why"; return 1; }

    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    openbox_pid=$!
    # openbox is ready once it has announced itself on the root window.
    for _ in $(seq 200); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            # The display must still be this server's, not one that took the number over.
            kill -0 "$xvfb_pid" 2>/dev/null && return 0
            echo "Xvfb ended after it gave its display number" >"$work/why"
            return 1
        fi
        kill -0 "$openbox_pid" 2>/dev/null || { echo "openbox did not start" >"$work/why"; return 1; }
        sleep 0.1
    done
    echo "openbox did not come up" >"$work/why"
    return 1
}

# A display number freed by another test's server a moment ago can still be half torn down:
# a failed start is tried again on a new server.
for attempt in 1 2 3; do
    start_display && break
    cat "$work/xvfb.log" "$work/openbox.log" "$work/why" 2>/dev/null || true
    stop_display
    [ "$attempt" -lt 3 ] || exit 1
    echo "trying again on a new display"
done

echo "display $DISPLAY, window manager openbox"
QT_QPA_PLATFORM=xcb "$@"
