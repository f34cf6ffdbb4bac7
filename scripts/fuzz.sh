#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang-14 with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs each for SECONDS, starting from a
# temporary copy of its seed corpus in fuzz/corpus/ (the tree's corpus is never grown here),
# with its dictionary from fuzz/dict/ when there is one. Prints one line per target: its name,
# how many inputs it ran, the corpus it ended with and what it found. Exits 0 only when no
# target found anything; each finding is kept in build-fuzz/findings/ with the run's log.
# Usage: scripts/fuzz.sh SECONDS [TARGET ...]   (TARGET: a name from fuzz/corpus/; all by default)
# FUZZ_KEEP=1 keeps the grown corpora (their folder is printed) for a -merge=1 into the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh SECONDS [TARGET ...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for corpus in fuzz/corpus/*/; do
        targets+=("$(basename "$corpus")")
    done
fi
for name in "${targets[@]}"; do
    if [ ! -d "fuzz/corpus/$name" ]; then
        echo "fuzz.sh: no target $name (fuzz/corpus/$name is missing)" >&2
        exit 2
    fi
done

build=build-fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build"
# The fuzz build needs neither Qt nor the tests. -O1 keeps the checks' assertions and runs fast.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
    -DQUILLMOOR_FUZZ=ON -DQUILLMOOR_BUILD_WINDOW=OFF -DQUILLMOOR_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" > "$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >> "$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-fuzz.XXXXXX")
if [ "${FUZZ_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
fi
findings="$build/findings"
mkdir -p "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
failed=0
printf '%-22s %12s %8s  %s\n' target runs corpus result
for name in "${targets[@]}"; do
    corpus="$work/$name"
    cp -r "fuzz/corpus/$name" "$corpus"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$findings/$name-")
    if [ -f "fuzz/dict/$name.dict" ]; then
        options+=(-dict="fuzz/dict/$name.dict")
    fi
    log="$findings/$name.log"
    status=0
    "$build/bin/fuzz_$name" "${options[@]}" "$corpus" > "$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    size=$(find "$corpus" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        result=ok
    else
        failed=1
        found=$(grep -o "$findings/$name-[a-z-]*[0-9a-f]*" "$log" | tail -1 || true)
        why=$(grep -m1 -E 'ERROR: |check failed|runtime error' "$log" | cut -c1-120 || true)
        result="FOUND (exit $status) ${found:-see $log}: ${why:-see $log}"
    fi
    printf '%-22s %12s %8s  %s\n' "$name" "${runs:-?}" "$size" "$result"
done
if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    echo "grown corpora: $work"
fi
exit "$failed"
