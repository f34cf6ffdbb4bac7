#!/usr/bin/env bash
# Installs what building, testing and running need on Debian 12, then configures build/.
# The callers build the targets they need (scripts/run.sh the tool, scripts/test.sh everything).
# Usage: scripts/setup.sh [run]   ("run" adds what showing the window needs: a CJK font).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build ccache pkg-config ca-certificates
          qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-qpa-plugins libgl-dev
          libcurl4-openssl-dev libgtest-dev libgmock-dev
          libssl-dev libcli11-dev nlohmann-json3-dev python3
          xvfb xauth openbox xdotool wmctrl x11-utils curl wget aria2
          desktop-file-utils dpkg-dev file librsvg2-bin help2man man-db lintian procps
          chromium nginx clang-14 libclang-rt-14-dev)
if [ "${1:-}" = run ]; then
    packages+=(fonts-wqy-microhei xdg-utils)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ccache keeps the objects of earlier builds: a rebuild after a small change stays short.
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
