#!/usr/bin/env bash
# Load check of quillmoor-share: requests per second and peak memory of the service while 200
# concurrent keep-alive clients fetch random 20 KB ranges of a shared file (wrk with a Lua
# script), then how long a resolve takes while 100 clients send their heads a byte a second
# and 100 more sit idle. Not part of the tests: run it by hand on a quiet machine.
#
# Usage: bash bench/share-load.sh
# Environment: QUILLMOOR_BUILD_DIR   build folder to use (default: build)
#              QUILLMOOR_BENCH_SECONDS  length of the wrk run (default: 10)
#              QUILLMOOR_BENCH_MIB   size of the shared file in MiB (default: 64)
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${QUILLMOOR_BENCH_SECONDS:-10}
size_mib=${QUILLMOOR_BENCH_MIB:-64}

need_tools /usr/bin/wrk wrk /usr/bin/curl curl /usr/bin/python3 python3
make_temp quillmoor-share-bench pid
build_targets quillmoor-share quillmoor-share

mkdir "$tmp/shared"
head -c $((size_mib * 1048576)) /dev/urandom >"$tmp/shared/load.bin"
size=$((size_mib * 1048576))
"$build_dir/bin/quillmoor-share" --port 0 --no-cache "$tmp/shared" >"$tmp/listing" 2>&1 &
pid=$!
for _ in $(seq 200); do
    grep -q 'pan.baidu.com' "$tmp/listing" 2>/dev/null && break
    sleep 0.05
done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$tmp/listing")
code=$(sed -n 's|^http://pan.baidu.com/s/\([0-9A-Za-z]*\)  .*$|\1|p' "$tmp/listing")
resolve="http://127.0.0.1:$port/baidu/?url=http://pan.baidu.com/s/$code"
# The first resolve waits for the file's MD5.
first=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' "$resolve")
kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$pid/status"; }
rss_idle=$(kb VmRSS)

cat >"$tmp/ranges.lua" <<LUA
local size = $size
local block = 20480
request = function()
    local first = math.random(0, size - block)
    return wrk.format("GET", "/d/$code", {["Range"] = "bytes=" .. first .. "-" .. (first + block - 1)})
end
done = function(summary, latency, requests)
    io.write(string.format("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA
echo "quillmoor-share $("$build_dir/bin/quillmoor-share" --version | cut -d' ' -f2) at commit $(git rev-parse --short HEAD), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file: $size_mib MiB of random bytes (in the page cache); first resolve (waits for the MD5): HTTP $first s"
echo "service resident memory before the load: $((rss_idle / 1024)) MiB"
echo
echo "--- wrk -t2 -c200 -d${seconds}s, each request a random 20 KB range (206 expected) ---"
wrk -t2 -c200 -d"${seconds}s" -s "$tmp/ranges.lua" "http://127.0.0.1:$port/d/$code" |
    grep -E 'Requests/sec|Transfer/sec|requests in|Non-2xx|Socket errors|latency p50' || true
echo "service peak resident memory (VmHWM): $(($(kb VmHWM) / 1024)) MiB"
echo

echo "--- a resolve every 0.5 s while 100 clients send a head byte a second and 100 sit idle ---"
python3 - "$port" "$resolve" <<'PY'
import socket, subprocess, sys, time
port, resolve = int(sys.argv[1]), sys.argv[2]
slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
head = b"GET /d/x HTTP/1.1\r\nX-Slow: " + b"a" * 64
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
