#!/usr/bin/env bash
# Installs what is missing and builds the three programs as scripts/run.sh does; builds the
# Debian package from that tree, checks it and installs it once (scripts/check-package.sh); then
# builds everything and runs every test. Then builds the tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (a Debug build in build-asan) and runs them all there too. Last,
# every fuzz target under fuzz/ runs for 20 seconds (scripts/fuzz.sh). The tests need no
# display: those of the window run on Qt's offscreen platform by themselves.
# Tests labelled long (full-length time limits, minutes each) are left out: ctest --test-dir
# build -L long runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys paths inside the tree relative to it and leaves the build folder's own path out,
# so a clone elsewhere reuses the objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=true
bash scripts/setup.sh
cmake --build build -j "$(nproc)" --target quillmoor quillmoor-cli quillmoor-share
bash scripts/check-package.sh build
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 -LE long

sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=Debug \
    -DQUILLMOOR_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
cmake --build build-asan -j "$(nproc)"
# A test that needs more (a deliberately huge allocation) adds to these in its own properties.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600 -LE long
# Every parser of outside bytes under its libFuzzer target, briefly (docs/developing.md: for hours).
bash scripts/fuzz.sh 20
