#!/usr/bin/env bash
# One signed controller call end to end: `zephctl region` beside curl sending the same signed
# request, against a loopback nginx serving /v1/regions and against zephd. Target: median wall
# time at most 1.2x curl's against each. Exits 1 when a target is missed or zephctl cannot make
# the call.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
tmp="$(mktemp -d)"
nginx_pid=""
zephd_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -n "$zephd_pid" ]; then kill "$zephd_pid" 2>/dev/null || true; wait "$zephd_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$tmp/www/v1" "$tmp/home" "$tmp/nginx"
cat >"$tmp/www/v1/regions" <<'EOF'
[{"name":"z0","desc":"first zone","available_region":"east"},{"name":"z1","available_region":"west"},{"name":"z2","desc":"gpu zone","available_region":"north"}]
EOF
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx;
  proxy_temp_path $tmp/nginx;
  fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx;
  scgi_temp_path $tmp/nginx;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
    location = /v1/regions { default_type application/json; }
  }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/v1/regions" && break
  sleep 0.05
done

export HOME="$tmp/home"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# zephd on a free port with one account.
account="$("$build/zephd" account add bench --data "$tmp/data")"
json_member() { printf '%s' "$account" | tr -d '\n' | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"\([^\"]*\)\".*/\1/p"; }
zephd_ak="$(json_member access_key)"
zephd_sk="$(json_member secret_key)"
"$build/zephd" serve --listen 127.0.0.1:0 --data "$tmp/data" >"$tmp/zephd.out" 2>"$tmp/zephd.log" &
zephd_pid=$!
for _ in $(seq 100); do grep -q listening "$tmp/zephd.out" 2>/dev/null && break; sleep 0.05; done
zephd_url="$(sed -n 's/^zephd listening on //p' "$tmp/zephd.out")"
[ -n "$zephd_url" ] || { echo "zephd did not start:"; cat "$tmp/zephd.log"; exit 1; }

shell_opt=()
if hyperfine --help | grep -q -- "--shell"; then shell_opt=(-N); fi
status=0
# compare LABEL URL AK SK: logs in, then times `zephctl region` beside curl sending the same
# signed request (a GET without body signs only its method, path and host).
compare() {
  local label=$1 url=$2 ak=$3 sk=$4
  export ZEPHCTL_SERVER_HOST="$url"
  if ! "$zephctl" login -u "$ak" -p "$sk" >"$tmp/login.out" 2>&1; then
    echo "zephctl login ($label) failed:"; cat "$tmp/login.out"; exit 1
  fi
  if ! "$zephctl" region >"$tmp/region.out" 2>&1; then
    echo "zephctl region ($label) failed:"; cat "$tmp/region.out"; exit 1
  fi
  local sig curl_cmd
  sig="$(printf 'GET /v1/regions\nHost: %s\n\n' "${url#http://}" |
    openssl dgst -sha1 -hmac "$sk" -binary | base64 | tr '+/' '-_')"
  curl_cmd="curl -sf -o /dev/null -H 'Authorization: Vorta $ak:$sig' -H 'X-Reqid: AAAAAAAAAAAAAAAA' $url/v1/regions"
  eval "$curl_cmd" || { echo "curl ($label) failed"; exit 1; }
  hyperfine "${shell_opt[@]}" --warmup 20 --runs "${RUNS:-300}" --style basic \
    --export-csv "$tmp/runs.csv" "$zephctl region" "$curl_cmd"
  # CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
  median_of() { awk -F, -v n=$(($1 + 2)) 'NR == n { print $4 }' "$tmp/runs.csv"; }
  local ratio verdict
  ratio="$(awk -v a="$(median_of 0)" -v b="$(median_of 1)" 'BEGIN { print a / b }')"
  verdict="$(awk -v r="$ratio" 'BEGIN { print (r <= 1.2) ? "ok" : "MISSED" }')"
  printf '\n%-40s %8.3f (target <= 1.2) %s\n\n' "zephctl region / curl, $label (median)" "$ratio" "$verdict"
  [ "$verdict" = ok ] || status=1
}
compare nginx "http://127.0.0.1:$port" bench-access-key bench-secret-key
compare zephd "$zephd_url" "$zephd_ak" "$zephd_sk"

if [ -x /usr/bin/time ]; then
  kib="$(/usr/bin/time -f '%M' "$zephctl" region 2>&1 >/dev/null | tail -n 1)"
  printf '%-40s %8.1f\n' "zephctl region peak memory (MiB)" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
fi
exit $status
