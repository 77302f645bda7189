#!/usr/bin/env bash
# zephd against nginx on loopback: signed GET /v1/regions with wrk, and the same JSON served by
# nginx as a static file, in the same run. Prints requests per second, p99 latency and errors.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
duration="${ZEPHD_BENCH_SECONDS:-10}"
connections="${ZEPHD_BENCH_CONNECTIONS:-64}"
for tool in wrk nginx openssl curl; do
  command -v "$tool" >/dev/null || { echo "zephd bench: $tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d)"
zephd_pid=""
nginx_pid=""
cleanup() {
  [ -n "$zephd_pid" ] && kill "$zephd_pid" 2>/dev/null && wait "$zephd_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "${ZEPHD_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# An account, then zephd on a free port (the access log goes to a file).
account="$("$build/zephd" account add bench --data "$work/data")"
ak="$(printf '%s' "$account" | sed -n 's/.*"access_key": "\(.*\)".*/\1/p')"
sk="$(printf '%s' "$account" | sed -n 's/.*"secret_key": "\(.*\)".*/\1/p')"
"$build/zephd" serve --listen 127.0.0.1:0 --data "$work/data" >"$work/zephd.out" \
  2>"$work/zephd.log" &
zephd_pid=$!
for _ in $(seq 100); do grep -q listening "$work/zephd.out" 2>/dev/null && break; sleep 0.1; done
url="$(sed -n 's/^zephd listening on //p' "$work/zephd.out")"
[ -n "$url" ] || { echo "zephd bench: zephd did not start" >&2; cat "$work/zephd.log" >&2; exit 1; }
host="${url#http://}"

# A GET without body signs only its method, path and host, so one header serves every request.
sig="$(printf 'GET /v1/regions\nHost: %s\n\n' "$host" |
  openssl dgst -sha1 -hmac "$sk" -binary | openssl base64 -A | tr '+/' '-_')"
auth="Vorta $ak:$sig"
mkdir -p "$work/www/v1"
curl -sf -H "Authorization: $auth" "$url/v1/regions" >"$work/www/v1/regions"
# nginx workers run as an unprivileged user: let them read the static copy.
chmod 755 "$work" "$work/www" "$work/www/v1"
chmod 644 "$work/www/v1/regions"

# nginx serving the same bytes as a static file on another free port.
nginx_port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then nginx_port=$candidate; break; fi
done
[ -n "$nginx_port" ] || { echo "zephd bench: no free port for nginx" >&2; exit 1; }
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/v1/regions" >/dev/null && break; sleep 0.1; done

# Runs wrk and prints "rps p99 errors".
measure() {
  local out rps p99 non2xx sockerr
  out="$(wrk -t2 -c"$connections" -d"${duration}s" --latency "$@")"
  [ -n "${ZEPHD_BENCH_VERBOSE:-}" ] && printf "%s\n" "$out" >&2
  rps="$(printf '%s\n' "$out" | awk '/^Requests\/sec/ {print $2}')"
  p99="$(printf '%s\n' "$out" | awk '$1 == "99%" {print $2}')"
  non2xx="$(printf '%s\n' "$out" | awk '/Non-2xx/ {print $NF}')"
  sockerr="$(printf '%s\n' "$out" | awk -F'[ ,]+' '/Socket errors/ {print $4+$6+$8+$10}')"
  echo "$rps $p99 $(( ${non2xx:-0} + ${sockerr:-0} ))"
}

read -r z_rps z_p99 z_err < <(measure -H "Authorization: $auth" "$url/v1/regions")
read -r n_rps n_p99 n_err < <(measure "http://127.0.0.1:$nginx_port/v1/regions")
ratio="$(awk -v a="$z_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a / b}')"
printf 'zephd GET /v1/regions: %s req/s, p99 %s, %s errors\n' "$z_rps" "$z_p99" "$z_err"
printf 'nginx static file:     %s req/s, p99 %s, %s errors\n' "$n_rps" "$n_p99" "$n_err"
printf 'zephd / nginx: %s (target >= 0.3; zephd target >= 20000 req/s, no error)\n' "$ratio"
awk -v r="$z_rps" -v q="$ratio" -v e="$z_err" 'BEGIN {exit !(r >= 20000 && q >= 0.3 && e == 0)}' ||
  { echo "zephd bench: below target" >&2; exit 1; }
