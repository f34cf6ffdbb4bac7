#!/usr/bin/env bash
# quillmoor-share behind nginx, with the server block docs/share-service.md gives (TLS ended in
# nginx), both on 127.0.0.1: a client guessing a pass code through nginx is limited by its own
# address while another client is served, with https download addresses that work through
# nginx; X-Forwarded-For sent straight to the service, or by a client to nginx, names no one.
# Usage: nginx_proxy_test.sh PATH/TO/quillmoor-share PATH/TO/docs/share-service.md
# Exit status 77 (skipped) without nginx, curl or openssl.
set -u
bin=$1
docs=$2
for tool in /usr/sbin/nginx curl openssl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
scratch=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
    [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mkdir "$scratch/shared"
printf 'hello through nginx' >"$scratch/shared/a.txt"
"$bin" --port 0 --no-cache --state-dir "$scratch/state" --trusted-proxy 127.0.0.1 \
    "$scratch/shared" >"$scratch/listing" 2>"$scratch/service.err" &
service_pid=$!
for _ in $(seq 100); do
    grep -q '^sharing ' "$scratch/listing" 2>/dev/null && break
    sleep 0.05
done
service_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/listing")
link=$(sed -n 's|^\(http://pan.baidu.com/s/[^ ]*\)  a.txt$|\1|p' "$scratch/listing")
[ -n "$service_port" ] && [ -n "$link" ] || { echo "FAIL: the service did not start"; exit 1; }
bare=${link%%\?*}
pass=${link#*pwd=}
wrong=zzzz
[ "$pass" != "$wrong" ] || wrong=yyyy

# The documented block, with this test's ports and a certificate made for it.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$scratch/key.pem" -out "$scratch/cert.pem" >/dev/null 2>&1 ||
    { echo "FAIL: no test certificate"; exit 1; }
nginx_port=$(free_port)
block=$(sed -n '/^<!-- nginx test: the server block -->$/,/^```$/p' "$docs" | sed '1,2d;$d')
[ -n "$block" ] || { echo "FAIL: no nginx block in $docs"; exit 1; }
block=$(printf '%s\n' "$block" |
    sed -e "s|listen 443 ssl;|listen 127.0.0.1:$nginx_port ssl;|" \
        -e "s|ssl_certificate .*;|ssl_certificate $scratch/cert.pem;|" \
        -e "s|ssl_certificate_key .*;|ssl_certificate_key $scratch/key.pem;|" \
        -e "s|127.0.0.1:18936|127.0.0.1:$service_port|")
mkdir "$scratch/nginx"
cat >"$scratch/nginx/nginx.conf" <<NGINX
worker_processes 1;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $scratch/nginx;
    proxy_temp_path $scratch/nginx;
    fastcgi_temp_path $scratch/nginx;
    uwsgi_temp_path $scratch/nginx;
    scgi_temp_path $scratch/nginx;
$block
}
NGINX
/usr/sbin/nginx -e "$scratch/nginx/error.log" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" &
nginx_pid=$!
front="https://127.0.0.1:$nginx_port"
for _ in $(seq 100); do
    curl -sk --max-time 2 -o /dev/null "$front/" && break
    sleep 0.05
done
curl -sk --max-time 2 -o /dev/null "$front/" ||
    { echo "FAIL: nginx did not start: $(cat "$scratch/nginx/error.log")"; exit 1; }

# status FROM URL [CURL ARGS...]: the status of one GET from source address FROM.
status() {
    local from=$1 url=$2
    shift 2
    curl -sk --max-time 5 --interface "$from" -o /dev/null -w '%{http_code}' "$@" "$url"
}
# Through nginx: a guessing client waits after its five free tries, whatever X-Forwarded-For
# it sends itself; another client is served.
codes=""
for i in 1 2 3 4 5 6 7; do
    codes="$codes $(status 127.0.0.3 "$front/baidu/?url=$bare?pwd=$wrong" -H "X-Forwarded-For: 10.9.9.$i")"
done
[ "$codes" = " 403 403 403 403 403 403 429" ] || [ "$codes" = " 403 403 403 403 403 429 429" ] ||
    fail "the guessing client through nginx got:$codes"
[ "$(status 127.0.0.4 "$front/baidu/?url=$link")" = 200 ] || fail "another client through nginx was refused"
# Its download address leads back through nginx, over https.
answer=$(curl -sk --max-time 5 --interface 127.0.0.4 "$front/baidu/?url=$link")
address=$(printf '%s' "$answer" | sed -n 's|.*"download": "\([^"]*\)".*|\1|p')
case "$address" in
"$front/d/"*) ;;
*) fail "the download address is not nginx's https one: $answer" ;;
esac
[ "$(curl -sk --max-time 5 --interface 127.0.0.4 "$address")" = "hello through nginx" ] ||
    fail "the file did not come through nginx"
# Straight to the service, X-Forwarded-For is ignored: a direct guesser naming a new client
# each time waits after five, and the client it names last is not held.
direct="http://127.0.0.1:$service_port"
codes=""
for i in 1 2 3 4 5 6 7; do
    codes="$codes $(status 127.0.0.5 "$direct/baidu/?url=$bare?pwd=$wrong" -H "X-Forwarded-For: 127.0.0.6")"
done
[ "$codes" = " 403 403 403 403 403 403 429" ] || [ "$codes" = " 403 403 403 403 403 429 429" ] ||
    fail "a direct client naming others got:$codes"
[ "$(status 127.0.0.6 "$front/baidu/?url=$link")" = 200 ] || fail "a client named by a direct peer was held"
kill "$nginx_pid" "$service_pid"
wait "$nginx_pid" "$service_pid" 2>/dev/null
nginx_pid=
service_pid=
[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
