#!/usr/bin/env bash
# curl -C -, wget -c and aria2c -x4 fetch exact files from quillmoor-share, fresh and resumed
# from a partial file. A tool that is not installed is left out; with none: skipped (77).
# quillmoor-cli gets the file by the browser link line, copied whole as the service prints it.
# Usage: real_clients_test.sh PATH/TO/quillmoor-share [PATH/TO/quillmoor-cli]
set -u
bin=$1
cli=${2:-}
scratch=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tools=()
for tool in curl wget aria2c; do
    if command -v "$tool" >/dev/null; then
        tools+=("$tool")
    else
        echo "skipped: $tool is not installed"
    fi
done
[ ${#tools[@]} -gt 0 ] || exit 77
command -v curl >/dev/null || { echo "skipped: curl resolves the link"; exit 77; }

mkdir -p "$scratch/shared" "$scratch/got"
name="资料 2.bin"
head -c 3000017 /dev/urandom >"$scratch/shared/$name"
"$bin" --port 0 --no-cache --state-dir "$scratch/state" "$scratch/shared" >"$scratch/listing" \
    2>"$scratch/log" &
pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/listing" ] && grep -q 'pan.baidu.com' "$scratch/listing" && break
    sleep 0.05
done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/listing")
link=$(sed -n 's|^\(http://pan.baidu.com/s/[0-9A-Za-z]*?pwd=[0-9a-z]*\)  .*$|\1|p' "$scratch/listing")
[ -n "$port" ] && [ -n "$link" ] || {
    echo "quillmoor-share did not start"
    cat "$scratch/log"
    exit 1
}
# The download address that a resolve hands out.
url=$(curl -sS "http://127.0.0.1:$port/baidu/?url=$link" | sed -n 's/.*"download": "\([^"]*\)".*/\1/p')
[ -n "$url" ] || {
    echo "the link did not resolve"
    exit 1
}
source_file="$scratch/shared/$name"

fetch() { # tool target
    case $1 in
    curl) curl -sS --max-time 60 -C - -o "$2" "$url" ;;
    wget) wget -q --timeout=60 --tries=1 -c -O "$2" "$url" ;;
    aria2c) aria2c -q --timeout=60 --max-tries=1 -x4 -s4 -k1M -c --allow-overwrite=false \
        --auto-file-renaming=false -d "$(dirname "$2")" -o "$(basename "$2")" "$url" ;;
    esac
}

for tool in "${tools[@]}"; do
    fresh="$scratch/got/$tool-fresh.bin"
    fetch "$tool" "$fresh" || fail "$tool: fresh fetch exited $?"
    cmp -s "$fresh" "$source_file" || fail "$tool: the fresh copy differs"
    # Resumed: the first 1234567 bytes are there already.
    part="$scratch/got/$tool-part.bin"
    head -c 1234567 "$source_file" >"$part"
    fetch "$tool" "$part" || fail "$tool: resumed fetch exited $?"
    cmp -s "$part" "$source_file" || fail "$tool: the resumed copy differs"
done

if [ -n "$cli" ]; then
    browser_line=$(grep -A1 -F "  $name" "$scratch/listing" | sed -n 's/^  \(http:.*\)$/\1/p')
    [[ $browser_line == "http://127.0.0.1:$port/s/"*"  提取码: "* ]] ||
        fail "no browser link line: $(cat "$scratch/listing")"
    "$cli" get --resolver "127.0.0.1:$port" --folder "$scratch/cli" "$browser_line" \
        >"$scratch/cli.out" 2>&1 || fail "quillmoor-cli get of the browser link: $(cat "$scratch/cli.out")"
    cmp -s "$scratch/cli/$name" "$source_file" || fail "quillmoor-cli: the copy differs"
    tools+=(quillmoor-cli)
fi

[ "$failures" -eq 0 ] && echo "passed: ${tools[*]}"
[ "$failures" -eq 0 ]
