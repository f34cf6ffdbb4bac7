#!/usr/bin/env bash
# Load check of quillmoor-share. First, side by side with nginx serving the same folder (one
# worker, sendfile, 1,024 connections): wrk with 50 connections on the whole file and on random
# 1 MiB and 20 KB ranges of a 256 MiB file, the two servers alternating, three runs each, with
# the medians, their ratio (of MiB/s) and the load average. Then the service's memory idle, with 1,024 connections open and
# a minute after they have gone; what a resolve of an unknown link costs beside a known one in
# a folder of 20,000 files; requests per second and peak memory while 200 keep-alive clients
# fetch random 20 KB ranges; how long a resolve takes while 100 clients send their heads a byte
# a second and 100 more sit idle, and while 1,000 keep-alive clients (a request every 8 s) or
# 1,000 and 2,000 idle connections hold the service (1,024 connections at most); and how long
# others wait for "/", a resolve of another share and a 20 KB range while 70,000 source
# addresses (127.x.y.z) each guess a pass code once. Not part of
# the tests: run it by hand on a quiet machine.
#
# Usage: bash bench/share-load.sh
# Environment: QUILLMOOR_BUILD_DIR   build folder to use (default: build)
#              QUILLMOOR_BENCH_SECONDS  length of each wrk run (default: 10)
#              QUILLMOOR_BENCH_MIB   size of the shared file in MiB (default: 256)
#              QUILLMOOR_BENCH_PERF  when 1: perf record of the service during one 20 KB run
#                                    (report in the temporary folder's perf.txt, printed)
#              QUILLMOOR_BENCH_BEFORE  another quillmoor-share program (an earlier build), run
#                                    in the side-by-side rows as "before"
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${QUILLMOOR_BENCH_SECONDS:-10}
size_mib=${QUILLMOOR_BENCH_MIB:-256}

need_tools /usr/bin/wrk wrk /usr/bin/curl curl /usr/bin/python3 python3 /usr/sbin/nginx nginx
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
make_temp quillmoor-share-bench pid nginx_pid many_pid before_pid
build_targets quillmoor-share quillmoor-share

mkdir "$tmp/shared"
head -c $((size_mib * 1048576)) /dev/urandom >"$tmp/shared/load.bin"
printf 'another share' >"$tmp/shared/other.txt"
size=$((size_mib * 1048576))
"$build_dir/bin/quillmoor-share" --port 0 --no-cache "$tmp/shared" >"$tmp/listing" 2>&1 &
pid=$!
for _ in $(seq 200); do
    grep -q 'pan.baidu.com' "$tmp/listing" 2>/dev/null && break
    sleep 0.05
done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$tmp/listing")
[ -n "$port" ] || fail "the service did not start: $(cat "$tmp/listing")"
link=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  load.bin$|\1|p' "$tmp/listing")
resolve="http://127.0.0.1:$port/baidu/?url=$link"
# The first resolve waits for the file's MD5.
first=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' "$resolve")
# The download address (path and query) a resolve hands out.
file=$(curl -s "$resolve" | sed -n 's|.*"download": "http://[^/]*\(/d/[^"]*\)".*|\1|p')
kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$pid/status"; }
rss_idle=$(kb VmRSS)

# ranges_lua BLOCK PATH: a wrk script asking for random BLOCK-byte ranges of PATH.
ranges_lua() {
    cat <<LUA
local size = $size
local block = $1
request = function()
    local first = math.random(0, size - block)
    return wrk.format("GET", "$2", {["Range"] = "bytes=" .. first .. "-" .. (first + block - 1)})
end
done = function(summary, latency, requests)
    io.write(string.format("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA
}
ranges_lua 20480 "$file" >"$tmp/ranges.lua"
# whole_lua PATH: a wrk script asking for the whole of PATH.
whole_lua() {
    cat <<LUA
request = function()
    return wrk.format("GET", "$1")
end
done = function(summary, latency, requests)
    io.write(string.format("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA
}
whole_lua "$file" >"$tmp/share-whole.lua"
whole_lua /load.bin >"$tmp/nginx-whole.lua"
echo "quillmoor-share $("$build_dir/bin/quillmoor-share" --version | cut -d' ' -f2) at commit $(git rev-parse --short HEAD), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file: $size_mib MiB of random bytes (in the page cache); first resolve (waits for the MD5): HTTP $first s"
echo "service resident memory before the load: $((rss_idle / 1024)) MiB"
echo
# nginx on the same folder: one worker, 1,024 connections, sendfile, as a distribution ships it.
mkdir -p "$tmp/nginx"
chmod 755 "$tmp" "$tmp/shared" # nginx's worker runs as another user
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    client_body_temp_path $tmp/nginx;
    proxy_temp_path $tmp/nginx;
    fastcgi_temp_path $tmp/nginx;
    uwsgi_temp_path $tmp/nginx;
    scgi_temp_path $tmp/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        root $tmp/shared;
    }
}
NGINX
nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx"
sleep 0.5
nginx_pid=$(cat "$tmp/nginx/nginx.pid")
worker=$(pgrep -P "$(cat "$tmp/nginx/nginx.pid")" | head -1)
ranges_lua 1048576 "$file" >"$tmp/share-1m.lua"
ranges_lua 1048576 /load.bin >"$tmp/nginx-1m.lua"
ranges_lua 20480 /load.bin >"$tmp/nginx-20k.lua"
wrk_line() { # SCRIPT URL: "requests/s MiB/s p99"
    wrk -t2 -c50 -d"${seconds}s" -s "$1" "$2" | awk '
        /Requests\/sec/ {r = $2}
        /Transfer\/sec/ {t = $2; if (t ~ /GB/) {sub(/GB/, "", t); t *= 1024} else if (t ~ /MB/) {sub(/MB/, "", t)} else {sub(/KB/, "", t); t /= 1024}}
        /latency p50/ {p = $6}
        END {printf "%10.0f %10.1f %9s", r, t, p}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
servers=(quillmoor-share nginx)
if [ -n "${QUILLMOOR_BENCH_BEFORE:-}" ]; then
    "$QUILLMOOR_BENCH_BEFORE" --port 0 --no-cache --state-dir "$tmp/before-state" "$tmp/shared" \
        >"$tmp/before-listing" 2>&1 &
    before_pid=$!
    for _ in $(seq 200); do
        grep -q '  load.bin$' "$tmp/before-listing" 2>/dev/null && break
        sleep 0.05
    done
    before_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$tmp/before-listing")
    before_link=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  load.bin$|\1|p' "$tmp/before-listing")
    curl -s -o /dev/null --max-time 60 "http://127.0.0.1:$before_port/baidu/?url=$before_link"
    before_file=$(curl -s "http://127.0.0.1:$before_port/baidu/?url=$before_link" |
        sed -n 's|.*"download": "http://[^/]*\(/d/[^"]*\)".*|\1|p')
    ranges_lua 20480 "$before_file" >"$tmp/before-20k.lua"
    ranges_lua 1048576 "$before_file" >"$tmp/before-1m.lua"
    whole_lua "$before_file" >"$tmp/before-whole.lua"
    servers+=(before)
fi
echo "--- side by side, wrk -t2 -c50 -d${seconds}s, the whole file and random ranges, runs alternating ---"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-16s %10s %10s %9s\n' range server requests/s MiB/s "p99 ms"
: >"$tmp/side"
for round in 1 2 3; do
    for range in whole "1 MiB" "20 KB"; do
        case $range in
        "20 KB") share_script=$tmp/ranges.lua nginx_script=$tmp/nginx-20k.lua before_script=$tmp/before-20k.lua ;;
        "1 MiB") share_script=$tmp/share-1m.lua nginx_script=$tmp/nginx-1m.lua before_script=$tmp/before-1m.lua ;;
        *) share_script=$tmp/share-whole.lua nginx_script=$tmp/nginx-whole.lua before_script=$tmp/before-whole.lua ;;
        esac
        # Which server goes first turns from round to round.
        for k in "${!servers[@]}"; do
            server=${servers[$(((k + round) % ${#servers[@]}))]}
            case $server in
            nginx) line=$(wrk_line "$nginx_script" "http://127.0.0.1:$nginx_port/load.bin") ;;
            before) line=$(wrk_line "$before_script" "http://127.0.0.1:$before_port$before_file") ;;
            *) line=$(wrk_line "$share_script" "http://127.0.0.1:$port$file") ;;
            esac
            printf '%-8s %-16s %s\n' "$range" "$server" "$line"
            echo "$range|$server|$line" >>"$tmp/side"
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of three (MiB/s):"
for range in whole "1 MiB" "20 KB"; do
    other=$(grep "^$range|nginx|" "$tmp/side" | awk -F'|' '{split($3, f, " "); print f[2]}' | median)
    for server in "${servers[@]}"; do
        [ "$server" != nginx ] || continue
        share=$(grep "^$range|$server|" "$tmp/side" | awk -F'|' '{split($3, f, " "); print f[2]}' | median)
        printf '  %-6s %-16s %8s MiB/s, nginx %8s MiB/s: %s x nginx\n' "$range" "$server" "$share" "$other" \
            "$(awk -v a="$share" -v b="$other" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
    done
done
echo "peak resident memory: quillmoor-share $(($(kb VmHWM) / 1024)) MiB, nginx worker $(($(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$worker/status") / 1024)) MiB"
if [ "${QUILLMOOR_BENCH_PERF:-0}" = 1 ]; then
    need_tools /usr/bin/perf linux-perf
    perf record -g -o "$tmp/perf.data" -p "$pid" -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pid=$!
    wrk -t2 -c50 -d"${seconds}s" -s "$tmp/ranges.lua" "http://127.0.0.1:$port$file" >/dev/null
    wait "$perf_pid" || true
    perf report -i "$tmp/perf.data" --no-children --sort dso,symbol -g none --stdio \
        >"$tmp/perf.txt" 2>/dev/null || true
    echo "where the service's time went (perf, one 20 KB run):"
    grep -E '^ +[0-9]' "$tmp/perf.txt" | sed -n 1,25p || true
fi
echo

echo "--- memory: idle, 1,024 keep-alive connections that each fetched a 20 KB range, then every 10 s after they left ---"
python3 - "$port" "$file" "$pid" <<'PY'
import socket, sys, time
port, path, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def rss():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
idle = rss()
request = ("GET %s HTTP/1.1\r\nHost: x\r\nRange: bytes=0-20479\r\n\r\n" % path).encode()
crowd = []
for _ in range(1024):
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    c.sendall(request)
    got = b""
    while b"\r\n\r\n" not in got or len(got.split(b"\r\n\r\n", 1)[1]) < 20480:
        piece = c.recv(65536)
        if not piece:
            break
        got += piece
    crowd.append(c)
at = rss()
for c in crowd:
    c.close()
after = []
for _ in range(6):
    time.sleep(10)
    after.append(rss())
print("resident MiB: idle %d, with 1,024 connections %d, after they left: %s (last %.2f x idle)"
      % (idle, at, " ".join(str(a) for a in after), after[-1] / idle))
PY
echo

echo "--- a resolve of an unknown link beside a known one, in a folder of 20,000 files ---"
mkdir "$tmp/many"
python3 - "$tmp/many" <<'PY'
import os, sys
for i in range(20000):
    with open(os.path.join(sys.argv[1], "f%05d.txt" % i), "w") as f:
        f.write("x")
PY
"$build_dir/bin/quillmoor-share" --port 0 --no-cache --state-dir "$tmp/many-state" "$tmp/many" >"$tmp/many-listing" 2>&1 &
many_pid=$!
for _ in $(seq 600); do
    grep -q '  f19999.txt$' "$tmp/many-listing" 2>/dev/null && break
    sleep 0.05
done
many_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$tmp/many-listing")
known=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  f00042.txt$|\1|p' "$tmp/many-listing")
python3 - "$many_port" "$known" "$many_pid" <<'PY'
import os, socket, sys, time
port, known, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tick = os.sysconf("SC_CLK_TCK")
def cpu():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
def resolve(link):
    c = socket.create_connection(("127.0.0.1", port))
    start = time.perf_counter()
    c.sendall(("GET /baidu/?url=%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % link).encode())
    while c.recv(65536):
        pass
    c.close()
    return time.perf_counter() - start
time.sleep(2)
for name, link in (("known", known), ("unknown", "http://pan.baidu.com/s/unknownUnknown00?pwd=abcd")):
    before = cpu()
    times = sorted(resolve(link) for _ in range(200))
    used = cpu() - before
    print("%-8s 200 resolves: median %.2f ms, slowest %.2f ms, service CPU %.1f ms in all"
          % (name, 1000 * times[100], 1000 * times[-1], 1000 * used))
PY
stop_process "$many_pid"
echo

echo "--- wrk -t2 -c200 -d${seconds}s, each request a random 20 KB range (206 expected) ---"
wrk -t2 -c200 -d"${seconds}s" -s "$tmp/ranges.lua" "http://127.0.0.1:$port$file" |
    grep -E 'Requests/sec|Transfer/sec|requests in|Non-2xx|Socket errors|latency p50' || true
echo "service peak resident memory (VmHWM): $(($(kb VmHWM) / 1024)) MiB"
echo

echo "--- a resolve every 0.5 s while 100 clients send a head byte a second and 100 sit idle ---"
python3 - "$port" "$resolve" <<'PY'
import socket, subprocess, sys, time
port, resolve = int(sys.argv[1]), sys.argv[2]
slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
head = b"GET /d/x HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 64
times = []
start = time.time()
i = 0
while time.time() - start < 8:
    for s in slow:
        try:
            s.send(head[i:i + 1] if i < len(head) else b"a")
        except OSError:
            pass
    i += 1
    for _ in range(2):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                              "--max-time", "10", resolve], capture_output=True, text=True).stdout
        status, took = out.split()
        times.append(float(took))
        if status != "200":
            print("probe answered", status)
        time.sleep(0.5)
times.sort()
print("probes: %d, slowest %.1f ms, median %.1f ms" % (len(times), 1000 * times[-1],
                                                     1000 * times[len(times) // 2]))
PY
echo "service peak resident memory (VmHWM): $(($(kb VmHWM) / 1024)) MiB"
echo

echo "--- a resolve every 0.5 s for 10 s while the service is held: 1,000 keep-alive clients (a request every 8 s), 1,000 idle, 2,000 idle ---"
python3 - "$port" "$resolve" "$file" <<'PY'
import socket, subprocess, sys, time
port, resolve, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
request = ("GET %s HTTP/1.1\r\nHost: x\r\nRange: bytes=0-99\r\n\r\n" % path).encode()

def probe_while(clients, asking):
    times, failed = [], 0
    start = time.time()
    last_ask = start
    if asking:
        for c in clients:
            try:
                c.send(request)
            except OSError:
                pass
    while time.time() - start < 10:
        for c in clients:  # drain answers without waiting
            try:
                c.recv(65536, socket.MSG_DONTWAIT)
            except OSError:
                pass
        if asking and time.time() - last_ask >= 8:
            last_ask = time.time()
            for c in clients:
                try:
                    c.send(request)
                except OSError:
                    pass
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                              "--max-time", "30", resolve], capture_output=True, text=True).stdout
        status, took = out.split()
        times.append(float(took))
        if status != "200":
            failed += 1
        time.sleep(0.5)
    times.sort()
    return "probes: %d, not 200: %d, slowest %.1f ms, median %.1f ms" % (
        len(times), failed, 1000 * times[-1], 1000 * times[len(times) // 2])

for name, count, asking in (("1,000 keep-alive hogs", 1000, True), ("1,000 idle", 1000, False),
                            ("2,000 idle", 2000, False)):
    clients = []
    for _ in range(count):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            c.settimeout(None)  # blocking, so that MSG_DONTWAIT alone decides
            clients.append(c)
        except OSError:
            pass
    print("%-22s %s" % (name + ":", probe_while(clients, asking)))
    for c in clients:
        c.close()
    time.sleep(1)
PY
echo "service peak resident memory (VmHWM): $(($(kb VmHWM) / 1024)) MiB"
echo

echo "--- 70,000 source addresses (127.x.y.z) each guess load.bin's pass code once; others probe every 0.1 s ---"
other_link=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  other.txt$|\1|p' "$tmp/listing")
python3 - "$port" "$link" "$other_link" "$file" <<'PY'
import socket, statistics, sys, threading, time
port, link, other, path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
bare = link.split("?")[0]
wrong = "zzzz" if not link.endswith("zzzz") else "yyyy"
guesses = 70000
def ask(source, target, extra=""):
    c = socket.socket()
    c.settimeout(30)
    try:
        c.bind((source, 0))
        c.connect(("127.0.0.1", port))
        c.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (target, extra)).encode())
        got = b""
        while True:
            piece = c.recv(65536)
            if not piece:
                break
            got += piece
        return int(got[9:12]) if got.startswith(b"HTTP/1.1 ") else 0
    except OSError:
        return 0
    finally:
        c.close()
counts = {}
lock = threading.Lock()
def guess(first, step):
    for i in range(first, guesses, step):
        source = "127.%d.%d.%d" % (10 + (i >> 16), (i >> 8) & 255, i & 255)
        status = ask(source, "/baidu/?url=%s?pwd=%s" % (bare, wrong))
        with lock:
            counts[status] = counts.get(status, 0) + 1
probes = {"/": [], "resolve of another share": [], "a 20 KB range": []}
bad = {name: 0 for name in probes}
done = threading.Event()
def probe():
    targets = {"/": ("/", ""), "resolve of another share": ("/baidu/?url=" + other, ""),
               "a 20 KB range": (path, "Range: bytes=0-20479\r\n")}
    while not done.is_set():
        for name, (target, extra) in targets.items():
            start = time.perf_counter()
            status = ask("127.0.0.1", target, extra)
            probes[name].append(time.perf_counter() - start)
            if status not in (200, 206):
                bad[name] += 1
        time.sleep(0.1)
start = time.time()
prober = threading.Thread(target=probe)
prober.start()
workers = [threading.Thread(target=guess, args=(k, 8)) for k in range(8)]
for w in workers:
    w.start()
for w in workers:
    w.join()
took = time.time() - start
done.set()
prober.join()
print("guesses: %d in %.1f s (%.0f a second); answered %s" % (
    guesses, took, guesses / took, ", ".join("%s: %d" % (k or "none", v) for k, v in sorted(counts.items()))))
for name, times in probes.items():
    times.sort()
    print("  %-26s probes %4d, not 200/206: %d, slowest %.1f ms, median %.2f ms" % (
        name + ":", len(times), bad[name], 1000 * times[-1], 1000 * statistics.median(times)))
PY
echo "service peak resident memory (VmHWM): $(($(kb VmHWM) / 1024)) MiB; lines on standard error about guessing: $(grep -c 'is being guessed' "$tmp/listing")"
echo
