#!/usr/bin/env bash
# The share page in a real browser: headless Chromium, driven over its DevTools pipe, opens the
# page of a file with a Chinese name, types the pass code into the form, presses the button and
# the download button; the file it saves, under its name, is byte-exact. A wrong code shows the
# message, and a name full of markup shows as text. Skipped (77) when chromium is missing.
# Usage: browser_test.sh PATH/TO/quillmoor-share
set -u
bin=$1
command -v chromium >/dev/null || { echo "skipped: chromium is not installed"; exit 77; }
scratch=$(mktemp -d)
pid=
browser=
trap '[ -n "$browser" ] && kill "$browser" 2>/dev/null; [ -n "$pid" ] && kill "$pid" 2>/dev/null;
      rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Chromium as root needs --no-sandbox; its own folders stay in the scratch folder.
chrome=(chromium --headless=new --no-sandbox --disable-gpu --no-first-run
        --user-data-dir="$scratch/profile" --crash-dumps-dir="$scratch/crashes")

mkdir -p "$scratch/folder" "$scratch/saved"
name='年度报告 2024.bin'
markup="<b>x&\"'.txt"
head -c 300000 /dev/urandom >"$scratch/folder/$name"
printf 'markup' >"$scratch/folder/$markup"
"$bin" --port 0 --no-cache --state-dir "$scratch/state" "$scratch/folder" >"$scratch/out" 2>"$scratch/err" &
pid=$!
for _ in $(seq 600); do
    grep -q '^sharing ' "$scratch/out" 2>/dev/null && break
    sleep 0.05
done
# The browser link follows each file's line: "  http://127.0.0.1:PORT/s/CODE  提取码: PASS".
browser_link() {
    grep -A1 -F "  $1" "$scratch/out" | sed -n 's|^  \(http://[^ ]*\)  提取码: \([0-9a-z]*\)$|\1 \2|p'
}
read -r page pass <<<"$(browser_link "$name")"
read -r markup_page markup_pass <<<"$(browser_link "$markup")"
[ -n "$page" ] && [ -n "$pass" ] && [ -n "$markup_page" ] ||
    { echo "FAIL: no browser links: $(cat "$scratch/out" "$scratch/err")"; exit 1; }

# The page as a browser builds it, each step the way the form goes (GET).
dom() { timeout 60 "${chrome[@]}" --dump-dom "$1" 2>/dev/null; }
dom "$page" >"$scratch/ask"
grep -q '<input name="pwd"' "$scratch/ask" || fail "no pass code box: $(cat "$scratch/ask")"
grep -q "$name" "$scratch/ask" && fail "the name is told before the pass code"
wrong=$([ "${pass:0:1}" = z ] && echo "y${pass:1}" || echo "z${pass:1}")
dom "$page?pwd=$wrong" >"$scratch/wrong"
grep -q '提取码错误' "$scratch/wrong" || fail "a wrong code shows no message: $(cat "$scratch/wrong")"
grep -q '<input name="pwd"' "$scratch/wrong" || fail "a wrong code shows no box again"

# The browser itself, driven over --remote-debugging-pipe (messages end in NUL): type, press,
# download.
mkfifo "$scratch/to" "$scratch/from"
"${chrome[@]}" --remote-debugging-pipe about:blank 3<"$scratch/to" 4>"$scratch/from" \
    2>"$scratch/chromium.err" &
browser=$!
exec 5>"$scratch/to" 6<"$scratch/from"
id=0
# send METHOD PARAMS [SESSION]
send() {
    id=$((id + 1))
    local session=""
    [ -n "${3:-}" ] && session=",\"sessionId\":\"$3\""
    printf '{"id":%d,"method":"%s","params":%s%s}\0' "$id" "$1" "$2" "$session" >&5
}
# expect TEXT: reads messages (each within 30 s) until one holds TEXT, and prints it.
expect() {
    local message
    while IFS= read -r -d '' -t 30 message <&6; do
        if [[ $message == *"$1"* ]]; then
            printf '%s\n' "$message"
            return 0
        fi
    done
    fail "the browser sent no message with $1"
    return 1
}
# call METHOD PARAMS [SESSION]: its answer.
call() {
    send "$@"
    expect "\"id\":$id,"
}
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -1; }
evaluate() {
    call Runtime.evaluate "{\"expression\":\"$1\",\"returnByValue\":true}" "$session"
}

target=$(call Target.createTarget '{"url":"about:blank"}' | field targetId)
session=$(call Target.attachToTarget "{\"targetId\":\"$target\",\"flatten\":true}" | field sessionId)
[ -n "$session" ] || { echo "FAIL: no DevTools session"; exit 1; }
call Browser.setDownloadBehavior \
    "{\"behavior\":\"allow\",\"downloadPath\":\"$scratch/saved\",\"eventsEnabled\":true}" >/dev/null
call Page.enable '{}' "$session" >/dev/null
send Page.navigate "{\"url\":\"$page\"}" "$session"
expect Page.loadEventFired >/dev/null
send Runtime.evaluate "{\"expression\":\"document.getElementById('pwd').value='$pass';
document.getElementById('open').click()\"}" "$session"
expect Page.loadEventFired >/dev/null
evaluate "location.search" | grep -q "\"value\":\"?pwd=$pass\"" || fail "the form did not send its code"
evaluate "document.getElementById('download') !== null" | grep -q '"value":true' ||
    fail "no download button after the right code"
evaluate "document.getElementById('download').click()" >/dev/null
expect '"state":"completed"' >/dev/null
cmp -s "$scratch/folder/$name" "$scratch/saved/$name" ||
    fail "the saved file differs or has another name: $(ls "$scratch/saved")"

# A name full of markup is text: no <b> element, the heading reads as the name.
send Page.navigate "{\"url\":\"$markup_page?pwd=$markup_pass\"}" "$session"
expect Page.loadEventFired >/dev/null
evaluate "document.getElementsByTagName('b').length" | grep -q '"value":0' ||
    fail "markup in a name became an element"
evaluate "encodeURIComponent(document.querySelector('h1').textContent)" |
    grep -qF "\"value\":\"%3Cb%3Ex%26%22'.txt\"" || fail "the name does not read as itself"
call Browser.close '{}' >/dev/null
wait "$browser"
browser=

[ "$failures" -eq 0 ] && echo passed
[ "$failures" -eq 0 ]
