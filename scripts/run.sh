#!/usr/bin/env bash
# Installs what is missing, builds the tool and the local resolver service, starts the service on
# a demo folder and then the tool (scripts/run-window.sh: port 18936, or a free one when that is
# taken). The service stops when the tool's window is closed. Only a summary is printed; the
# whole package, CMake and build output goes to build/run.log. A second run while one runs
# says so and ends.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Quillmoor opens a window but this terminal has no display (DISPLAY and WAYLAND_DISPLAY are empty): run bash scripts/run.sh from a terminal of your desktop session, or log in with ssh -X." >&2
    exit 1
fi

# The folder box's text at start: the folder the user typed there last (kept in the window's
# settings file; one the settings file had to quote or escape is named, not shown), else
# the default: the desktop's download folder (the home folder if that is missing) followed by
# Tarrowin/, as the window computes it.
download_folder() {
    local base="" dirs="${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs"
    local kept="" conf="${XDG_CONFIG_HOME:-$HOME/.config}/quillmoor/quillmoor.conf"
    if [ -f "$conf" ]; then
        kept=$(sed -n '/^\[download\]$/,/^\[/s/^folder=//p' "$conf" | head -n 1)
        case "$kept" in
        '"'* | *'\'*) kept="the folder you typed last" ;;
        esac
    fi
    if [ -n "$kept" ]; then
        printf '%s' "$kept"
        return
    fi
    if [ -f "$dirs" ]; then
        base=$(sed -n 's/^XDG_DOWNLOAD_DIR="\(.*\)"$/\1/p' "$dirs" | tail -n 1)
        base=${base//\$HOME/$HOME}
    fi
    [ -n "$base" ] || base="$HOME/Downloads"
    [ -d "$base" ] || base="$HOME"
    printf '%s/Tarrowin/' "${base%/}"
}

mkdir -p build
log=build/run.log
# One run at a time from this folder: a second one says so and leaves the first one's window,
# service and log alone. flock holds the lock while this script runs again under it; -o keeps
# the lock out of the programs it starts, so that one left behind (a D-Bus daemon, say) cannot
# hold it after the window has closed.
if [ -z "${QUILLMOOR_RUN_LOCKED:-}" ]; then
    status=0
    QUILLMOOR_RUN_LOCKED=1 flock -n -o -E 75 build/run.lock bash scripts/run.sh "$@" || status=$?
    if [ "$status" -eq 75 ]; then
        echo "Quillmoor is already running from this folder (an earlier bash scripts/run.sh; its output is in $log). Use its window, or close it and run this again." >&2
        exit 1
    fi
    exit "$status"
fi
unset QUILLMOOR_RUN_LOCKED
: >"$log"
step() {
    local what=$1
    shift
    printf '%s ... ' "$what"
    if "$@" >>"$log" 2>&1; then
        echo done
    else
        echo "failed; the last lines of $log:"
        tail -n 25 "$log"
        exit 1
    fi
}

echo "Quillmoor: the full output of these steps goes to $log"
step "Installing missing packages and configuring" bash scripts/setup.sh run
step "Building quillmoor, quillmoor-cli and quillmoor-share" cmake --build build -j "$(nproc)" --target quillmoor quillmoor-cli quillmoor-share
step "Making the demo folder build/demo-files" bash scripts/make-demo.sh build/demo-files
echo "Downloads go to $(download_folder) (the folder box on the 下载中心 page; the folder is created at the first download), and build/bin/quillmoor-cli get saves into the folder it runs in unless --folder DIR is given."

bash scripts/run-window.sh build/bin build/demo-files
