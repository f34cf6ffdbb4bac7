#!/usr/bin/env bash
# scripts/run.sh run twice: while one run holds the folder, a second says that one is already
# running, ends with 1 and leaves the first run's log alone; once the first has ended (even
# with a program it started still alive) the next run goes ahead. The steps after the check are
# replaced by a set-up that fails at once, so nothing is installed or built.
# Usage: run_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "${1:?usage: run_script_test.sh SOURCE_DIR}")
command -v flock >/dev/null || { echo "SKIPPED: flock is not installed"; exit 77; }

work=$(mktemp -d)
holder=""
# Ends the holder of the lock: flock -o and the program it waits for.
end_holder() {
    [ -n "$holder" ] || return 0
    kill $(pgrep -P "$holder") "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=""
}
cleanup() {
    end_holder
    if [ -f "$work/tree/build/left-behind" ]; then
        kill $(cat "$work/tree/build/left-behind") 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# A copy of the project's scripts folder with a set-up that records its run, leaves a
# long-lived program behind (as a desktop session's daemon would be) and fails.
mkdir -p "$work/tree/scripts" "$work/tree/build"
cp "$source_dir/scripts/run.sh" "$work/tree/scripts/run.sh"
cat >"$work/tree/scripts/setup.sh" <<'SETUP'
echo "set-up ran" >>build/setup-runs
sleep 120 >/dev/null 2>&1 &
echo $! >>build/left-behind
exit 1
SETUP
export DISPLAY=:0
unset WAYLAND_DISPLAY QUILLMOOR_RUN_LOCKED

# The first run still holds the folder.
echo "the first run's log" >"$work/tree/build/run.log"
flock -o "$work/tree/build/run.lock" sleep 60 &
holder=$!
for _ in $(seq 100); do
    flock -n "$work/tree/build/run.lock" true || break
    sleep 0.05
done
status=0
bash "$work/tree/scripts/run.sh" >"$work/second.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the second run ended with $status: $(cat "$work/second.out")"
grep -q "already running" "$work/second.out" || fail "no sentence: $(cat "$work/second.out")"
[ "$(cat "$work/tree/build/run.log")" = "the first run's log" ] || fail "the first run's log changed"
[ ! -e "$work/tree/build/setup-runs" ] || fail "the second run went on to the set-up"

# The first run has ended: the next one goes ahead, and what it leaves behind does not hold
# the folder for the run after it.
end_holder
for run in 1 2; do
    status=0
    bash "$work/tree/scripts/run.sh" >"$work/run$run.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "run $run ended with $status"
    ! grep -q "already running" "$work/run$run.out" || fail "run $run was refused"
done
[ "$(wc -l <"$work/tree/build/setup-runs")" -eq 2 ] || fail "the set-up did not run twice"
echo "run.sh: a second run is refused and keeps the first one's log; later runs go ahead"
