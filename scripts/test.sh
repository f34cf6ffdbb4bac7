#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, then builds the Debian package,
# checks it and installs it once (scripts/check-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --build build -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
bash scripts/check-package.sh build
