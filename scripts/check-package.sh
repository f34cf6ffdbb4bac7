#!/usr/bin/env bash
# Builds the Debian package as the README says (cmake --build BUILD_DIR --target package, which
# builds whatever the package holds that the tree lacks), checks what it holds, installs it with
# apt-get, starts the installed quillmoor-cli and removes the package again.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default build; installing needs root or sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

fail() {
    echo "check-package: $*" >&2
    exit 1
}

rm -f "$build"/quillmoor_*.deb
cmake --build "$build" --target package >"$build/package.log" 2>&1 ||
    { tail -n 40 "$build/package.log"; fail "cmake --build $build --target package failed"; }
debs=("$build"/quillmoor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=$(realpath "${debs[0]}")
echo "package: $deb"

# Contents: the three programs and nothing else in bin, the menu entry, the icons.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
bins=$(grep -E '^\./usr/bin/.+' <<<"$listing" | sort | tr '\n' ' ')
[ "$bins" = "./usr/bin/quillmoor ./usr/bin/quillmoor-cli ./usr/bin/quillmoor-share " ] ||
    fail "programs in the package: $bins"
icon_sizes=(16 24 32 48 256)
expected=(./usr/share/applications/quillmoor.desktop
          ./usr/share/icons/hicolor/scalable/apps/quillmoor.svg
          ./usr/share/doc/quillmoor/copyright
          ./usr/share/doc/quillmoor/changelog.gz)
for size in "${icon_sizes[@]}"; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/quillmoor.png")
done
for program in quillmoor quillmoor-cli quillmoor-share; do
    expected+=("./usr/share/man/man1/$program.1.gz")
done
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$listing" || fail "missing from the package: $f"
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
grep -qx 'ExecStart=/usr/bin/quillmoor-share --host 127.0.0.1 --port 18936 --public-folder' \
    "$unpacked/usr/lib/systemd/user/quillmoor-share.service" ||
    fail "the user unit does not start /usr/bin/quillmoor-share on the public folder"
grep -qx 'WantedBy=default.target' "$unpacked/usr/lib/systemd/user/quillmoor-share.service" ||
    fail "the user unit cannot be enabled"
desktop-file-validate "$unpacked/usr/share/applications/quillmoor.desktop" ||
    fail "the menu entry does not validate"
grep -qx 'Name\[zh_CN\]=.*' "$unpacked/usr/share/applications/quillmoor.desktop" ||
    fail "the menu entry has no Chinese name"
grep -qx 'Icon=quillmoor' "$unpacked/usr/share/applications/quillmoor.desktop" ||
    fail "the menu entry does not name the icon"
for size in "${icon_sizes[@]}"; do
    file "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/quillmoor.png" |
        grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not such a PNG"
done
# Manual pages: each names its program, describes its options, shows examples and fits a
# terminal of 80 columns (wide characters count two).
for program in quillmoor quillmoor-cli quillmoor-share; do
    file=$unpacked/usr/share/man/man1/$program.1.gz
    page=$(gzip -dc "$file") || fail "$program.1.gz is not gzip"
    grep -qx '\.SH NAME' <<<"$page" || fail "the manual page of $program has no NAME section"
    grep -q "^$program \\\\- ." <<<"$page" || fail "the manual page of $program does not name it"
    grep -qE -- '(\\-\\-|--)version' <<<"$page" || fail "the manual page of $program lists no options"
    grep -qx '\.SH EXAMPLES' <<<"$page" || fail "the manual page of $program has no EXAMPLES"
    width=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$file" 2>/dev/null | LC_ALL=C.UTF-8 wc -L)
    [ "$width" -le 80 ] || fail "the manual page of $program has lines of $width columns"
done
head -n 1 "$unpacked/usr/share/doc/quillmoor/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable form"
grep -q '^Copyright: ' "$unpacked/usr/share/doc/quillmoor/copyright" ||
    fail "the copyright file names no copyright holder"
# Debian's package checker, where it is installed: its remarks are shown, not enforced.
if command -v lintian >/dev/null; then
    echo "lintian remarks:"
    lintian --tag-display-limit 0 "$deb" 2>&1 | sed 's/^/  /' || true
fi
for f in "$unpacked"/usr/bin/*; do
    file "$f" | grep -q 'ELF 64-bit' || fail "$f is not a program"
done

# Dependencies: declared from the linked libraries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for lib in libc6 libstdc++6 libcurl4 libqt6core6 libqt6gui6 libqt6widgets6; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done

# Install it as a user would, start the installed command line tool, remove it again.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        sudo="sudo -n"
    else
        echo "check-package: skipped installing the package: needs root or password-less sudo"
        exit 0
    fi
fi
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)
was_installed=no
dpkg-query -W -f='${Status}' quillmoor 2>/dev/null | grep -q 'install ok installed' && was_installed=yes
"${apt[@]}" install --no-install-recommends "$deb" >"$unpacked/apt.log" 2>&1 ||
    { cat "$unpacked/apt.log"; fail "apt-get install failed"; }
remove() {
    if [ "$was_installed" = no ]; then
        "${apt[@]}" remove quillmoor >/dev/null 2>&1 || echo "check-package: could not remove quillmoor" >&2
    fi
    rm -rf "$unpacked"
}
trap remove EXIT

[ -x /usr/bin/quillmoor ] && [ -x /usr/bin/quillmoor-share ] || fail "the programs are not in /usr/bin"
missing_libs=$(ldd /usr/bin/quillmoor /usr/bin/quillmoor-cli /usr/bin/quillmoor-share | grep 'not found' || true)
[ -z "$missing_libs" ] || fail "libraries not found: $missing_libs"
# quillmoor-cli --version where the tool has it; otherwise a resolve against a port nobody
# listens on must end with an ordinary failure (not a crash, not a success).
if version=$(timeout 20 /usr/bin/quillmoor-cli --version 2>&1); then
    grep -q '1\.0\.0' <<<"$version" || fail "quillmoor-cli --version printed: $version"
    echo "installed quillmoor-cli --version: $version"
else
    status=0
    timeout 20 /usr/bin/quillmoor-cli resolve https://pan.baidu.com/s/K0XWRBMe --resolver 127.0.0.1:9 \
        >"$unpacked/resolve.out" 2>&1 || status=$?
    if [ "$status" -eq 0 ] || [ "$status" -ge 124 ]; then
        cat "$unpacked/resolve.out"
        fail "installed quillmoor-cli resolve with an unreachable resolver ended with $status"
    fi
    echo "installed quillmoor-cli ran (resolve with an unreachable resolver: exit $status)"
fi
echo "check-package: the package is complete, installs and runs"
