#!/usr/bin/env bash
# Runs the README's shell blocks marked "<!-- README test: runs -->" (the quillmoor-cli
# examples) as a user would, against a quillmoor-share of its own on a free port: LINK is the
# share link of a file it shares, URL that file's direct address, the resolver is handed over
# in QUILLMOOR_RESOLVER and HOME is a scratch folder. Every block must end with status 0 and
# every file it saved must be the shared file.
# Usage: readme_test.sh BIN_DIR README
set -euo pipefail
bin=$(realpath "${1:?usage: readme_test.sh BIN_DIR README}")
readme=$(realpath "${2:?usage: readme_test.sh BIN_DIR README}")
root=$(dirname "$readme")
for program in quillmoor-cli quillmoor-share; do
    [ -x "$bin/$program" ] || { echo "SKIPPED: $bin/$program is not built"; exit 77; }
done

work=$(mktemp -d)
share_pid=""
cleanup() {
    if [ -n "$share_pid" ]; then
        kill "$share_pid" 2>/dev/null || true
        wait "$share_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_STATE_HOME="$work/home/.local/state" PATH="$bin:$PATH"
unset QUILLMOOR_RESOLVER QUILLMOOR_CONNECTIONS
mkdir -p "$HOME" "$work/run"

# The service shares the demo folder; the examples fetch its largest file.
bash "$root/scripts/make-demo.sh" "$work/demo" >/dev/null
quillmoor-share --host 127.0.0.1 --port 0 "$work/demo" >"$work/share.out" 2>"$work/share.err" &
share_pid=$!
for _ in $(seq 600); do
    grep -q '^listening on ' "$work/share.out" 2>/dev/null && break
    kill -0 "$share_pid" 2>/dev/null || fail "quillmoor-share ended: $(cat "$work/share.err")"
    sleep 0.1
done
port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/share.out")
[ -n "$port" ] || fail "quillmoor-share did not start listening"
export QUILLMOOR_RESOLVER="127.0.0.1:$port"
name=demo-8MB.bin
LINK=$(sed -n "s/^\(http[^ ]*\)  $name\$/\1/p" "$work/share.out")
[ -n "$LINK" ] || fail "no share link for $name in: $(cat "$work/share.out")"
URL=$(quillmoor-cli resolve "$LINK" | sed -n 's/^文件地址：//p')
[ -n "$URL" ] || fail "the link $LINK did not resolve"
export LINK URL

# The marked blocks, each into a file of its own.
awk -v dir="$work" '
    /^<!-- README test: runs -->$/ { marked = 1; next }
    marked && /^```sh$/ { n++; out = dir "/block" n ".sh"; inside = 1; marked = 0; next }
    inside && /^```$/ { inside = 0; close(out); next }
    inside { print > out; next }
    { marked = 0 }
' "$readme"
blocks=("$work"/block*.sh)
[ -f "${blocks[0]}" ] || fail "no block of $readme is marked to run"

for block in "${blocks[@]}"; do
    echo "--- $(basename "$block")"
    cat "$block"
    (cd "$work/run" && bash -euo pipefail "$block") >"$work/block.out" 2>&1 ||
        { cat "$work/block.out"; fail "$(basename "$block") ended with an error"; }
done

# Whatever the blocks saved is the shared file, byte for byte.
saved=0
while IFS= read -r -d '' file; do
    cmp -s "$file" "$work/demo/$name" || fail "$file is not the shared $name"
    saved=$((saved + 1))
done < <(find "$work/run" "$HOME" -type f \( -name "$name" -o -name copy.bin \) -print0)
[ "$saved" -gt 0 ] || fail "the blocks saved no file"
echo "README blocks: ${#blocks[@]} ran, $saved saved files are the shared file"
