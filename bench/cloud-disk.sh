#!/usr/bin/env bash
# Cloud-disk benchmark: downloads over a link like a cloud disk's, where every connection is
# capped and every request waits a round trip.
#
# nginx on 127.0.0.1 is the origin; quillmoor-bench-relay (bench/relay.cpp) stands between it
# and the clients, caps each connection at 1 MiB/s from the origin to the client and holds the
# bytes of both directions 20 ms (a 40 ms round trip per request). Through it, one run times
#   - curl, the whole file in one request,
#   - aria2c -x16 -s16 -k1M,
#   - quillmoor-cli download with 20 KB and 255 KB blocks on one connection,
#   - quillmoor-cli download --connections 4, 16, 32 and 64 (blocks of its own choice),
# and then, straight from nginx without the relay, quillmoor-cli --connections 32 on a larger
# file, where the window of early blocks fills: its peak memory must stay under 64 MiB.
# Then uneven links, each timed for aria2c -x16 -s16 -k1M and quillmoor-cli --connections 16, 32
# and 64, on a file of 2 MiB for each connection (aria2c on the file of 16): an even one; every 4th connection at 32 KiB/s from the start; every 4th connection
# dropping to 16 KiB/s after 384 KiB; and quillmoor behind a 302 in front of the file (the even
# relay). For these the relay counts the bytes the origin sent (what was fetched, per byte of the
# file) and the connections the client opened.
# Then connections that find their own number: quillmoor-cli --connections auto beside fixed 1,
# 6, 16 and 64 on the even link, under a total cap of 8 MiB/s, before a server that serves 6
# connections at once and holds the rest open and silent, before one that refuses the rest with
# 503, and on the free tier (128 KiB/s a connection): speed, connections opened, bytes fetched,
# and auto against the best fixed count of each (a build without auto: its rows left out).
# Every downloaded file is compared byte for byte with the source; a wrong one fails the run.
#
# First, HTTP and HTTPS side by side: nginx also listens with TLS (a CA and a certificate the
# bench makes with openssl), a second relay stands in front of that port, and aria2c -x16 -s16
# -k1M and quillmoor-cli --connections 16, 32 and 64 each fetch the same file over HTTP and then
# over HTTPS through the same kind of link; over HTTPS they trust the system's CA bundle with the
# bench's CA added (as a user names a private CA). nginx logs every request's connection and whether
# its TLS session was resumed: per run, the connections opened and the sessions resumed.
#
# Usage: bash bench/cloud-disk.sh
# Environment: QUILLMOOR_BUILD_DIR   build folder to use (default: build)
#              QUILLMOOR_BENCH_MIB   size of the file behind the relay in MiB (default: 8)
#              QUILLMOOR_MEMORY_MIB  size of the file of the memory row in MiB (default: 256)
#              QUILLMOOR_SCENARIO_MIB MiB of the uneven-link scenarios' file for each connection
#                                    (default: 2; 32 MiB for 16 connections, 128 for 64)
#              QUILLMOOR_HTTPS_MIB   size of the file of HTTP against HTTPS in MiB (default: 64)
#              QUILLMOOR_TLS_PROTOCOLS nginx's ssl_protocols for HTTPS, e.g. "TLSv1.2 TLSv1.3"
#                                    (default: nginx's own; 1.22 offers TLS 1.2 at most)
#              QUILLMOOR_HTTPS_RUNS  rounds of HTTP against HTTPS (default: 1); each row shows
#                                    its median run, each ratio the ratio of medians
#              QUILLMOOR_CONNECTIONS_MIB  size of the even link's file of the connections'
#                                    scenarios in MiB (default: 256)
#              QUILLMOOR_CONNECTIONS_SMALL_MIB  size of the file of the total cap and of the
#                                    servers of 6 connections in MiB (default: 64)
#              QUILLMOOR_FREE_MIB    size of the free tier's file in MiB (default: 32; about 4 s on
#                                    64 connections; one connection is not timed there: 256 s)
#              QUILLMOOR_FREE_SMALL_MIB  size of the free tier's small file in MiB (default: 8;
#                                    about 1 s on 64 connections, 64 s on one, not timed)
#              QUILLMOOR_BENCH_PART  "https": only HTTP against HTTPS; "uneven": only the
#                                    uneven links; "validators": only the validators per
#                                    connection; "connections": only the connections'
#                                    scenarios; default: everything
#              QUILLMOOR_OTHER_CLI   another quillmoor-cli build: HTTP against HTTPS adds its rows
#                                    for 16 and 64 connections, the uneven links for 16, 32 and
#                                    64, each run right after this build's (two builds compared
#                                    in one run)
set -euo pipefail
source "$(dirname "$0")/common.sh"
size_mib=${QUILLMOOR_BENCH_MIB:-8}
memory_mib=${QUILLMOOR_MEMORY_MIB:-256}
scenario_mib=${QUILLMOOR_SCENARIO_MIB:-2}
https_mib=${QUILLMOOR_HTTPS_MIB:-64}
https_runs=${QUILLMOOR_HTTPS_RUNS:-1}
connections_mib=${QUILLMOOR_CONNECTIONS_MIB:-256}
connections_small_mib=${QUILLMOOR_CONNECTIONS_SMALL_MIB:-64}
free_mib=${QUILLMOOR_FREE_MIB:-32}
free_small_mib=${QUILLMOOR_FREE_SMALL_MIB:-8}
part=${QUILLMOOR_BENCH_PART:-all}
rate=$((1024 * 1024)) # bytes per second, per connection
one_way_ms=20

need_tools /usr/sbin/nginx nginx /usr/bin/curl curl /usr/bin/aria2c aria2 /usr/bin/time time \
    /usr/bin/openssl openssl
make_temp quillmoor-cloud relay_pid tls_relay_pid nginx_pid
build_targets "quillmoor-cli or the relay" quillmoor-cli quillmoor-bench-relay
cli=$build_dir/bin/quillmoor-cli
relay=$build_dir/bin/quillmoor-bench-relay

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
mkdir -p "$tmp/www"
source_file=$tmp/www/file.bin
big_file=$tmp/www/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$source_file"
size=$(stat -c %s "$source_file")
if [ "$part" = all ]; then
    head -c $((memory_mib * 1024 * 1024)) /dev/urandom >"$big_file"
fi
if [ "$part" = all ] || [ "$part" = uneven ] || [ "$part" = validators ]; then
    for n in 16 32 64; do
        head -c $((scenario_mib * n * 1024 * 1024)) /dev/urandom >"$tmp/www/scenario-$n.bin"
    done
fi
https_file=$tmp/www/https.bin
if [ "$part" = all ] || [ "$part" = https ]; then
    head -c $((https_mib * 1024 * 1024)) /dev/urandom >"$https_file"
fi

# The bench's own CA and a certificate from it for localhost and 127.0.0.1.
make_certificates() {
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 2 \
        -subj "/CN=quillmoor bench CA" &&
        openssl req "${ec[@]}" -keyout "$tmp/server.key" -out "$tmp/server.csr" \
            -subj "/CN=localhost" &&
        printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
            "extendedKeyUsage=serverAuth" >"$tmp/server.ext" &&
        openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" \
            -CAcreateserial -days 2 -extfile "$tmp/server.ext" -out "$tmp/server.pem"
}
make_certificates >"$tmp/openssl.log" 2>&1 || { cat "$tmp/openssl.log" >&2; fail "openssl"; }
# What the HTTPS clients trust: the system's bundle with the bench's CA added, so that each loads
# a bundle of the system's size, as it would for a cloud disk's public certificate.
system_bundle=$(curl-config --ca 2>/dev/null || true)
[ -f "$system_bundle" ] || system_bundle=/etc/ssl/certs/ca-certificates.crt
cat "$system_bundle" "$tmp/ca.pem" >"$tmp/trust.pem"

tls_port=$((61000 + RANDOM % 4000))
# shellcheck disable=SC2016 # nginx's variables, for nginx
nginx_http_extra='log_format conns "$connection $ssl_session_reused";'
# /pernode/ serves the same files with an ETag of each connection's own (nodes of a CDN that
# stamp their own validators on the same bytes); Last-Modified stays the file's.
nginx_extra="location = /moved.bin { absolute_redirect off; return 302 /scenario-16.bin; }
        location ^~ /pernode/ { alias $tmp/www/; etag off;
            add_header ETag '\"node-\$connection\"' always; }
        access_log $tmp/conns.log conns;
        listen 127.0.0.1:$tls_port ssl;
        ssl_certificate $tmp/server.pem;
        ssl_certificate_key $tmp/server.key;
        ssl_session_cache shared:bench:1m;
        ${QUILLMOOR_TLS_PROTOCOLS:+ssl_protocols $QUILLMOOR_TLS_PROTOCOLS;}"
start_nginx file.bin 512

# The relay's counts: the bytes the origin sent and the connections accepted.
relay_counts() {
    sleep 0.3 # the relay rewrites its stats every 100 ms
    cat "$tmp/relay.stats" 2>/dev/null || echo 0 0
}
# measured NAME SOURCE OUTPUT COMMAND...: timed, and the bytes the origin sent meanwhile per byte
# of the file into $tmp/NAME.origin, the connections opened into $tmp/NAME.connections.
measured() {
    local name=$1 before after
    before=$(relay_counts)
    timed "$@"
    after=$(relay_counts)
    awk -v a="${before% *}" -v b="${after% *}" -v n="$(stat -c %s "$2")" \
        'BEGIN {printf "%.3f\n", (b - a) / n}' >"$tmp/$name.origin"
    echo $((${after#* } - ${before#* })) >"$tmp/$name.connections"
}

if [ "$part" = all ] || [ "$part" = https ]; then
    # --- HTTP and HTTPS side by side -----------------------------------------------------------
    # A relay before nginx's TLS port and one before its plain port, alive together.
    start_relay 0 0 0 "$tls_port" https
    tls_relay_port=$relay_port
    tls_relay_pid=$relay_pid
    # The TLS version nginx and a client of the system's OpenSSL agree on.
    tls_version=$(openssl s_client -connect "127.0.0.1:$tls_port" -CAfile "$tmp/ca.pem" </dev/null \
        2>/dev/null | awk -F': *' '/^ *Protocol *:/ {print $2; exit}')
    relay_pid=""
    start_relay 0 0 0
    # both NAME URL_HTTP URL_HTTPS COMMAND...: the command over HTTP into NAME-http, then over
    # HTTPS into NAME-https; URL in the command stands for the address, CA for the CA's options.
    # The connections nginx saw and the sessions it resumed go into $tmp/NAME-SCHEME.conns.
    both() {
        local name=$1 scheme from arg
        shift
        for scheme in http https; do
            local args=() address=$scheme://127.0.0.1:$relay_port/https.bin ca_args=()
            if [ "$scheme" = https ]; then
                address=https://127.0.0.1:$tls_relay_port/https.bin
            fi
            for arg in "$@"; do
                case $arg in
                URL) args+=("$address") ;;
                CA-aria2) [ "$scheme" = http ] || args+=("--ca-certificate=$tmp/trust.pem") ;;
                CA-q) [ "$scheme" = http ] || args+=(--cacert "$tmp/trust.pem") ;;
                *) args+=("$arg") ;;
                esac
            done
            from=$(wc -l <"$tmp/conns.log" 2>/dev/null || echo 0)
            timed "$name-$scheme" "$https_file" "$tmp/hs.bin" "${args[@]}"
            sleep 0.3 # nginx logs a request when its connection has sent it all
            tail -n +$((from + 1)) "$tmp/conns.log" | awk '
                {c[$1] = 1; if ($2 == "r") r[$1] = 1}
                END {printf "%d %d\n", length(c), length(r)}' >"$tmp/$name-$scheme.conns"
        done
    }
    # Every round runs each row once, so that a passing load touches the rows of one round alike.
    for _ in $(seq "$https_runs"); do
        both hs-aria2c aria2c -q --allow-overwrite=true --auto-file-renaming=false \
            --file-allocation=none -d "$tmp" -o hs.bin -x16 -s16 -k1M CA-aria2 URL
        for n in 16 32 64; do
            both "hs-q$n" "$cli" download URL "$tmp/hs.bin" --connections "$n" CA-q
            if [ -n "${QUILLMOOR_OTHER_CLI:-}" ] && [ "$n" != 32 ]; then
                both "hs-o$n" "$QUILLMOOR_OTHER_CLI" download URL "$tmp/hs.bin" --connections "$n" \
                    CA-q
            fi
        done
    done
    stop_process "$tls_relay_pid"
    tls_relay_pid=""

    # hfield NAME COLUMN: the column of NAME's median run by time (the later one of an even
    # number of runs).
    hfield() {
        sort -n -k1,1 "$tmp/$1.runs" | awk -v c="$2" '{v[NR] = $c} END {print v[int(NR / 2) + 1]}'
    }
    hrow() {
        printf '| %-30s | %6s | %5s | %4s | %5s | %6s | %5s | %4s | %5s | %7s |\n' "$@"
    }
    hs_row() { # LABEL NAME
        local cells=() scheme runs
        for scheme in http https; do
            runs=$2-$scheme
            cells+=("$(awk -v t="$(hfield "$runs" 1)" -v b="$(hfield "$runs" 4)" \
                'BEGIN {printf "%.2f", b / 1048576 / t}')"
                "$(hfield "$runs" 3)"
                "$(awk -v k="$(hfield "$runs" 2)" 'BEGIN {printf "%.0f", k / 1024}')"
                "$(cut -d' ' -f1 "$tmp/$runs.conns")")
        done
        hrow "$1" "${cells[@]}" "$(cut -d' ' -f2 "$tmp/$2-https.conns")"
    }
    echo
    echo "HTTP against HTTPS: $https_mib MiB of random bytes behind a relay each (1 MiB/s a connection," \
        "${one_way_ms} ms each way); nginx $(/usr/sbin/nginx -v 2>&1 | sed 's|.*/||') with" \
        "${tls_version:-TLS} ($(openssl version | cut -d' ' -f1-2), a P-256 certificate of the bench's own CA; the" \
        "clients trust the system's $(grep -c 'BEGIN CERT' "$system_bundle") certificates and that CA)"
    echo "$(nproc) cores, load average at start $load_at_start; each row its median of" \
        "$https_runs run(s); RSS: peak resident MiB; conns: connections nginx saw (last run);" \
        "resumed: TLS sessions nginx resumed (last run)"
    echo
    hrow "" "HTTP" "" "" "" "HTTPS" "" "" "" ""
    hrow client MiB/s "CPU s" RSS conns MiB/s "CPU s" RSS conns resumed
    echo '|--------------------------------|--------|-------|------|-------|--------|-------|------|-------|---------|'
    hs_row "aria2c -x16 -s16 -k1M" hs-aria2c
    for n in 16 32 64; do
        hs_row "quillmoor-cli --connections $n" "hs-q$n"
        [ ! -f "$tmp/hs-o$n-https.runs" ] || hs_row "other build --connections $n" "hs-o$n"
    done
    echo
    for n in 16 32 64; do
        awk -v h="$(hfield "hs-q$n-http" 1)" -v s="$(hfield "hs-q$n-https" 1)" -v n="$n" \
            'BEGIN {printf "quillmoor %d: HTTPS MiB/s / HTTP MiB/s: %.2f (goal: at least 0.95)\n", n, h / s}'
    done
    awk -v q="$(hfield hs-q16-https 1)" -v a="$(hfield hs-aria2c-https 1)" \
        'BEGIN {printf "HTTPS: quillmoor 16 MiB/s / aria2c MiB/s: %.2f (goal: at least 0.97)\n", a / q}'
    awk -v q="$(hfield hs-q16-https 3)" -v a="$(hfield hs-aria2c-https 3)" \
        'BEGIN {printf "HTTPS: quillmoor 16 CPU / aria2c CPU (same bytes): %.2f (goal: at most 1.3)\n",
                (a > 0 ? q / a : 0)}'
    awk -v k="$(hfield hs-q64-https 2)" \
        'BEGIN {printf "HTTPS: peak resident memory with 64 connections: %.1f MiB (goal: under 64)\n",
                k / 1024}'
fi
[ "$part" != https ] || exit 0

# --- connections that find their own number -----------------------------------------------------
# quillmoor-cli download --connections auto beside fixed 1, 6, 16 and 64 in each scenario, each
# behind a relay of its own: the even link (1 MiB/s a connection); a total cap of 8 MiB/s for the
# whole link on top of that; a server that serves 6 connections at once and holds the others open
# and silent; one that answers the others 503 Service Unavailable; and the free tier (128 KiB/s a
# connection). Every run is time-limited; a run that ends in an error is a row that says so, a
# wrong file fails the bench.
if [ "$part" = all ] || [ "$part" = connections ]; then
    counts=(1 6 16 64)
    # conn_run NAME SOURCE URL LIMIT_SECONDS COUNT: one download under timeout; appends
    # "seconds exit_status opened origin_per_file" to $tmp/NAME.conn.
    conn_run() {
        local name=$1 source=$2 url=$3 limit=$4 count=$5 before after t0 t1 status=0 blocks=()
        # One connection asks for one block after another: its largest block (255 KB), or
        # every request's round trip would count more than the link.
        [ "$count" != 1 ] || blocks=(--block-size 255)
        rm -f "$tmp/c.bin"
        before=$(relay_counts)
        t0=$EPOCHREALTIME
        timeout -k 5 "$limit" "$cli" download "$url" "$tmp/c.bin" --connections "$count" \
            ${blocks[@]+"${blocks[@]}"} >"$tmp/$name.log" 2>&1 || status=$?
        t1=$EPOCHREALTIME
        after=$(relay_counts)
        if [ "$status" -eq 0 ] && ! cmp -s "$source" "$tmp/c.bin"; then
            fail "$name: the downloaded file differs from the source"
        fi
        awk -v a="$t0" -v b="$t1" -v s="$status" -v o0="${before% *}" -v o1="${after% *}" \
            -v c0="${before#* }" -v c1="${after#* }" -v n="$(stat -c %s "$source")" \
            'BEGIN {printf "%.6f %d %d %.3f\n", b - a, s, c1 - c0, (o1 - o0) / n}' \
            >>"$tmp/$name.conn"
        rm -f "$tmp/c.bin"
    }
    head -c $((connections_mib * 1024 * 1024)) /dev/urandom >"$tmp/www/conn-even.bin"
    head -c $((connections_small_mib * 1024 * 1024)) /dev/urandom >"$tmp/www/conn-small.bin"
    head -c $((free_mib * 1024 * 1024)) /dev/urandom >"$tmp/www/conn-free.bin"
    head -c $((free_small_mib * 1024 * 1024)) /dev/urandom >"$tmp/www/conn-free8.bin"
    # Whether this build takes --connections auto at all: one try straight from nginx.
    auto_problem=""
    if ! timeout -k 5 120 "$cli" download "http://127.0.0.1:$port/conn-free.bin" "$tmp/c.bin" \
        --connections auto >"$tmp/auto-probe.log" 2>&1; then
        auto_problem=$(head -c 200 "$tmp/auto-probe.log" | head -1 | tr -cd '[:print:]')
        echo
        echo "quillmoor-cli does not take --connections auto (it says: $auto_problem);" \
            "the auto rows are left out"
    fi
    rm -f "$tmp/c.bin"
    conn_scenarios=(even cap held refused free free8)
    # conn_scenario NAME FILE RATE [NAME=VALUE]...: a relay with that rate for each connection
    # (and the environment given), then every count and auto.
    conn_scenario() {
        local name=$1 file=$2 n limit slowest
        rate=$3
        shift 3
        # The slowest run is one connection (or the total cap): twice its time and two minutes.
        slowest=$rate
        case " $* " in *" QUILLMOOR_RELAY_TOTAL_RATE="*)
            slowest=$(printf '%s\n' "$@" | sed -n 's/^QUILLMOOR_RELAY_TOTAL_RATE=//p') ;;
        esac
        [ "$slowest" -le "$rate" ] || slowest=$rate
        limit=$((120 + 2 * $(stat -c %s "$tmp/www/$file") / slowest))
        relay_env=("$@" "QUILLMOOR_RELAY_SECONDS=$((6 * limit + 60))")
        start_relay 0 0 0
        echo "$file $(stat -c %s "$tmp/www/$file") $rate" >"$tmp/conn-$name.about"
        for n in "${counts[@]}" auto; do
            [ "$n" != auto ] || [ -z "$auto_problem" ] || continue
            # One connection of the free tier would take minutes and is never the best.
            case $name in free*) [ "$n" != 1 ] || continue ;; esac
            conn_run "c-$name-$n" "$tmp/www/$file" \
                "http://127.0.0.1:$relay_port/$file" "$limit" "$n"
        done
        stop_process "$relay_pid"
        relay_pid=""
        relay_env=()
    }
    conn_scenario even conn-even.bin $((1024 * 1024))
    conn_scenario cap conn-small.bin $((1024 * 1024)) QUILLMOOR_RELAY_TOTAL_RATE=$((8 * 1024 * 1024))
    conn_scenario held conn-small.bin $((1024 * 1024)) QUILLMOOR_RELAY_SERVE=6 \
        QUILLMOOR_RELAY_BEYOND=hold
    conn_scenario refused conn-small.bin $((1024 * 1024)) QUILLMOOR_RELAY_SERVE=6 \
        QUILLMOOR_RELAY_BEYOND=refuse
    conn_scenario free conn-free.bin $((128 * 1024))
    conn_scenario free8 conn-free8.bin $((128 * 1024))
    rate=$((1024 * 1024))

    # MiB/s of a run, 0 when it failed.
    conn_speed() {
        awk -v n="$(cut -d' ' -f2 "$tmp/conn-$1.about")" \
            '{printf "%.2f", $2 == 0 ? n / 1048576 / $1 : 0}' "$tmp/c-$1-$2.conn"
    }
    # The number the client's summary names (auto: the one it settled on), or -.
    conn_settled() {
        local said
        said=$(tr '\r' '\n' <"$tmp/c-$1-$2.log" | grep -ao '[0-9]\+ connections\?$' | tail -1)
        echo "${said%% *}" | grep . || echo -
    }
    crow() { printf '| %-8s | %-5s | %8s | %7s | %6s | %7s | %11s | %-10s |\n' "$@"; }
    echo
    echo "connections: quillmoor-cli download --connections N through a relay (${one_way_ms} ms" \
        "each way) before nginx; $(nproc) cores, load average at start $load_at_start"
    echo "even: $connections_mib MiB, 1 MiB/s a connection; cap: $connections_small_mib MiB, 1 MiB/s a" \
        "connection and 8 MiB/s for all together;"
    echo "held: $connections_small_mib MiB, 1 MiB/s a connection, at most 6 served at once, the others" \
        "held open and silent until one closes;"
    echo "refused: the same, the others answered 503 Service Unavailable, Connection: close;" \
        "free: $free_mib MiB, 128 KiB/s a connection; free8: the same, $free_small_mib MiB"
    echo "N 1: blocks of 255 KB; opened: connections the client opened; settled: the count its" \
        "summary names; origin/file: bytes the origin sent / file size"
    echo
    crow scenario N seconds MiB/s opened settled origin/file result
    echo '|----------|-------|----------|---------|--------|---------|-------------|------------|'
    for s in "${conn_scenarios[@]}"; do
        for n in "${counts[@]}" auto; do
            [ -f "$tmp/c-$s-$n.conn" ] || continue
            read -r secs status opened origin <"$tmp/c-$s-$n.conn"
            case $status in
            0) result=exact ;;
            124 | 137) result="time limit" ;;
            *) result="exit $status" ;;
            esac
            crow "$s" "$n" "$(printf %.2f "$secs")" "$(conn_speed "$s" "$n")" "$opened" \
                "$(conn_settled "$s" "$n")" "$origin" "$result"
        done
    done
    echo
    for s in "${conn_scenarios[@]}"; do
        goal=0.9
        [ "$s" != even ] || goal=0.85
        best=0 best_n=""
        for n in "${counts[@]}"; do
            [ -f "$tmp/c-$s-$n.conn" ] || continue
            v=$(conn_speed "$s" "$n")
            if awk -v v="$v" -v b="$best" 'BEGIN {exit !(v > b)}'; then
                best=$v best_n=$n
            fi
        done
        if [ -n "$auto_problem" ]; then
            echo "$s: auto not measured (best fixed: $best_n, $best MiB/s; goal: auto at least" \
                "$goal x that)"
        else
            awk -v a="$(conn_speed "$s" auto)" -v b="$best" -v s="$s" -v n="$best_n" -v g="$goal" \
                'BEGIN {printf "%s: auto MiB/s / best fixed (%s) MiB/s: %.2f (goal: at least %s)\n",
                        s, n, (b > 0 ? a / b : 0), g}'
        fi
    done
    if [ -z "$auto_problem" ]; then
        echo "cap: connections opened by auto: $(cut -d' ' -f3 "$tmp/c-cap-auto.conn")" \
            "(goal: at most 16)"
    fi
    for s in held refused; do
        awk -v a="$(conn_speed "$s" 64)" -v b="$(conn_speed "$s" 6)" -v s="$s" \
            'BEGIN {printf "%s: fixed 64 MiB/s / fixed 6 MiB/s: %.2f (goal: at least 1 / 1.3 = 0.77)\n",
                    s, (b > 0 ? a / b : 0)}'
    done
fi
[ "$part" != connections ] || exit 0

if [ "$part" = all ]; then
    start_relay 0 0 0
    url=http://127.0.0.1:$relay_port/file.bin
    direct_big_url=http://127.0.0.1:$port/big.bin

    # --- measuring --------------------------------------------------------------------------------
    timed curl "$source_file" "$tmp/curl.bin" curl -sS -o "$tmp/curl.bin" "$url"
    timed aria2c "$source_file" "$tmp/aria2.bin" aria2c -q --allow-overwrite=true \
        --auto-file-renaming=false --file-allocation=none -d "$tmp" -o aria2.bin -x16 -s16 -k1M "$url"
    timed q-20k "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --block-size 20
    timed q-255k "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --block-size 255
    for n in 4 16 32 64; do
        timed "q-$n" "$source_file" "$tmp/q.bin" "$cli" download "$url" "$tmp/q.bin" --connections "$n"
    done
    timed q-memory "$big_file" "$tmp/q.bin" "$cli" download "$direct_big_url" "$tmp/q.bin" \
        --connections 32
fi

# --- uneven links -----------------------------------------------------------------------------
scenario() { # NAME SLOW_EVERY SLOW_RATE SLOW_AFTER
    local name=$1 n
    start_relay "$2" "$3" "$4"
    local u=http://127.0.0.1:$relay_port/scenario
    measured "a-$name" "$tmp/www/scenario-16.bin" "$tmp/aria2.bin" aria2c -q \
        --allow-overwrite=true --auto-file-renaming=false --file-allocation=none -d "$tmp" \
        -o aria2.bin -x16 -s16 -k1M "$u-16.bin"
    for n in 16 32 64; do
        measured "q$n-$name" "$tmp/www/scenario-$n.bin" "$tmp/q.bin" "$cli" download \
            "$u-$n.bin" "$tmp/q.bin" --connections "$n"
        if [ -n "${QUILLMOOR_OTHER_CLI:-}" ]; then
            measured "o$n-$name" "$tmp/www/scenario-$n.bin" "$tmp/q.bin" "$QUILLMOOR_OTHER_CLI" \
                download "$u-$n.bin" "$tmp/q.bin" --connections "$n"
        fi
    done
    if [ "$name" = even ]; then
        measured "q-moved" "$tmp/www/scenario-16.bin" "$tmp/q.bin" "$cli" download \
            "http://127.0.0.1:$relay_port/moved.bin" "$tmp/q.bin" --connections 16
    fi
}
if [ "$part" = all ] || [ "$part" = uneven ]; then
    scenario even 0 0 0
    scenario slow-start 4 32768 0
    scenario slowing 4 16384 393216
fi

# --- validators per connection ------------------------------------------------------------------
# The even link, with every connection's answers under an ETag of its own: without a digest only
# the first connection's answers may be written; with --md5 every answer is, proven by it.
if [ "$part" = all ] || [ "$part" = validators ]; then
    start_relay 0 0 0
    for n in 16 64; do
        sum=$(md5sum <"$tmp/www/scenario-$n.bin" | cut -d' ' -f1)
        measured "v$n-even" "$tmp/www/scenario-$n.bin" "$tmp/q.bin" "$cli" download \
            "http://127.0.0.1:$relay_port/scenario-$n.bin" "$tmp/q.bin" --connections "$n"
        measured "v$n-plain" "$tmp/www/scenario-$n.bin" "$tmp/q.bin" "$cli" download \
            "http://127.0.0.1:$relay_port/pernode/scenario-$n.bin" "$tmp/q.bin" --connections "$n"
        measured "v$n-md5" "$tmp/www/scenario-$n.bin" "$tmp/q.bin" "$cli" download \
            "http://127.0.0.1:$relay_port/pernode/scenario-$n.bin" "$tmp/q.bin" --connections "$n" \
            --md5 "$sum"
    done
fi

# --- the table --------------------------------------------------------------------------------
field() { awk -v c="$2" '{print $c}' "$tmp/$1.runs"; }
mib_s() { awk '{printf "%.2f", $4 / 1048576 / $1}' "$tmp/$1.runs"; }
row() {
    printf '| %-44s | %7s | %7s | %7s | %12s |\n' "$@"
}
client_row() {
    row "$1" "$(printf %.2f "$(field "$2" 1)")" "$(mib_s "$2")" "$(field "$2" 3)" \
        "$(awk -v k="$(field "$2" 2)" 'BEGIN {printf "%.1f", k / 1024}')"
}

if [ "$part" = all ]; then
    echo
    echo "file: $size_mib MiB of random bytes behind the relay (each connection capped at 1 MiB/s from" \
        "the origin, ${one_way_ms} ms each way: a $((2 * one_way_ms)) ms round trip per request)"
    echo "origin: nginx $(/usr/sbin/nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1; $(nproc) cores," \
        "load average at start $load_at_start"
    echo "one run of each client; CPU s: user + system time of the client; peak RSS: its largest"
    echo
    row client seconds MiB/s 'CPU s' 'peak RSS MiB'
    echo '|----------------------------------------------|---------|---------|---------|--------------|'
    client_row "curl, whole file" curl
    client_row "aria2c -x16 -s16 -k1M" aria2c
    client_row "quillmoor-cli, 1 connection, 20 KB" q-20k
    client_row "quillmoor-cli, 1 connection, 255 KB" q-255k
    for n in 4 16 32 64; do
        client_row "quillmoor-cli --connections $n" "q-$n"
    done
    client_row "quillmoor-cli --connections 32, no relay *" q-memory
    echo
    echo "* $memory_mib MiB straight from nginx, so that early blocks wait in memory: the memory row."
    ratio() {
        awk -v q="$(field "$1" 1)" -v a="$(field aria2c 1)" -v goal="$2" -v label="$3" \
            'BEGIN {printf "%s MiB/s / aria2c MiB/s: %.2f (goal: at least %s)\n", label, a / q, goal}'
    }
    ratio q-16 1.0 "quillmoor 16 connections"
    ratio q-32 1.6 "quillmoor 32 connections"
    awk -v k="$(field q-memory 2)" 'BEGIN {printf "peak resident memory with 32 connections: %.1f MiB" \
        " (goal: under 64)\n", k / 1024}'

fi
if [ "$part" = all ] || [ "$part" = validators ]; then
    echo
    echo "validators per connection: the files of 16 and 64 connections of the uneven links, on"
    echo "the even relay; an ETag of one node for all (one), of each connection's own without a"
    echo "digest (per connection), and of each connection's own with --md5 (per connection, md5)"
    echo
    vrow() { printf '| %-20s | %-31s | %7s | %7s | %11s | %6s |\n' "$@"; }
    vrow validators client seconds MiB/s origin/file opened
    echo '|----------------------|---------------------------------|---------|---------|-------------|--------|'
    for n in 16 64; do
        for v in even:one plain:"per connection" md5:"per connection, md5"; do
            name=v$n-${v%%:*}
            vrow "${v#*:}" "quillmoor-cli --connections $n" \
                "$(printf %.2f "$(field "$name" 1)")" "$(mib_s "$name")" \
                "$(cat "$tmp/$name.origin")" "$(cat "$tmp/$name.connections")"
        done
    done
    echo "goals: exact; origin/file at most 2.1 without a digest, 1.1 with one; opened at most"
    echo "4 x N + 16"
fi
[ "$part" = all ] || [ "$part" = uneven ] || exit 0
echo
echo "uneven links: $scenario_mib MiB for each connection behind the relay (aria2c and the 302:"
echo "the file of 16 connections; 1 MiB/s a connection, 40 ms round trip);"
echo "slow-start: every 4th connection at 32 KiB/s; slowing: every 4th drops to 16 KiB/s after"
echo "384 KiB; moved: a 302 in front of the file. origin/file: bytes the origin sent / file size;"
echo "opened: connections the client opened"
echo
srow() {
    printf '| %-10s | %-32s | %7s | %7s | %11s | %6s | %7s | %12s |\n' "$@"
}
scenario_row() {
    srow "$1" "$2" "$(printf %.2f "$(field "$3" 1)")" "$(mib_s "$3")" "$(cat "$tmp/$3.origin")" \
        "$(cat "$tmp/$3.connections")" "$(field "$3" 3)" \
        "$(awk -v k="$(field "$3" 2)" 'BEGIN {printf "%.1f", k / 1024}')"
}
srow scenario client seconds MiB/s origin/file opened 'CPU s' 'peak RSS MiB'
echo '|------------|----------------------------------|---------|---------|-------------|--------|---------|--------------|'
for name in even slow-start slowing; do
    scenario_row "$name" "aria2c -x16 -s16 -k1M" "a-$name"
    for n in 16 32 64; do
        scenario_row "$name" "quillmoor-cli --connections $n" "q$n-$name"
        [ ! -f "$tmp/o$n-$name.runs" ] || scenario_row "$name" "other build --connections $n" \
            "o$n-$name"
    done
done
scenario_row moved "quillmoor-cli --connections 16" q-moved
echo
versus() { # LABEL QUILLMOOR OTHER GOAL
    awk -v q="$(field "$2" 1)" -v a="$(field "$3" 1)" -v label="$1" -v goal="$4" \
        'BEGIN {printf "%s: %.2f (goal: at least %s)\n", label, a / q, goal}'
}
versus "even: quillmoor 16 / aria2c" q16-even a-even 0.97
versus "slow-start: quillmoor 16 / aria2c" q16-slow-start a-slow-start 8
versus "slowing: quillmoor 16 / aria2c" q16-slowing a-slowing 8
for n in 16 32 64; do
    versus "slow-start / even, quillmoor $n" "q$n-slow-start" "q$n-even" 0.9
    versus "slowing / even, quillmoor $n" "q$n-slowing" "q$n-even" 0.9
    if [ -f "$tmp/o$n-even.runs" ]; then
        versus "slow-start / even, other build $n" "o$n-slow-start" "o$n-even" 0.9
        versus "slowing / even, other build $n" "o$n-slowing" "o$n-even" 0.9
    fi
done
versus "behind a 302 / direct, quillmoor 16" q-moved q16-even 0.95
awk 'BEGIN {m = 0} {if ($1 > m) m = $1} END {printf "most fetched by quillmoor: %.3f x the file" \
    " (goal: at most 1.1)\n", m}' "$tmp"/q*.origin
awk 'BEGIN {m = 0} {if ($1 > m) m = $1} END {printf "most connections opened by quillmoor 64: %d" \
    " (bound: 4 x 64 + 16 = 272)\n", m}' "$tmp"/q64-*.connections
