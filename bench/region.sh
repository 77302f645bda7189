#!/usr/bin/env bash
# One signed controller call end to end: `zephctl region` against a loopback nginx serving
# /v1/regions, beside curl sending the same signed request. Target: median wall time at most
# 1.2x curl's. Exits 1 when the target is missed or zephctl cannot make the call.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
tmp="$(mktemp -d)"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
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
export ZEPHCTL_SERVER_HOST="http://127.0.0.1:$port"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
ak="bench-access-key"
sk="bench-secret-key"
if ! "$zephctl" login -u "$ak" -p "$sk" >"$tmp/login.out" 2>&1; then
  echo "zephctl login failed:"; cat "$tmp/login.out"; exit 1
fi
if ! "$zephctl" region >"$tmp/region.out" 2>&1; then
  echo "zephctl region failed:"; cat "$tmp/region.out"; exit 1
fi

# The same request curl sends: GET /v1/regions on 127.0.0.1:<port>, signed with the same keys.
sig="$(printf 'GET /v1/regions\nHost: 127.0.0.1:%s\n\n' "$port" |
  openssl dgst -sha1 -hmac "$sk" -binary | base64 | tr '+/' '-_')"
curl_cmd="curl -s -o /dev/null -H 'Authorization: Vorta $ak:$sig' -H 'X-Reqid: AAAAAAAAAAAAAAAA' http://127.0.0.1:$port/v1/regions"

shell_opt=()
if hyperfine --help | grep -q -- "--shell"; then shell_opt=(-N); fi
hyperfine "${shell_opt[@]}" --warmup 20 --runs 300 --style basic --export-csv "$tmp/runs.csv" \
  "$zephctl region" "$curl_cmd"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
median_of() { awk -F, -v n=$(($1 + 2)) 'NR == n { print $4 }' "$tmp/runs.csv"; }
ratio="$(awk -v a="$(median_of 0)" -v b="$(median_of 1)" 'BEGIN { print a / b }')"
verdict="$(awk -v r="$ratio" 'BEGIN { print (r <= 1.2) ? "ok" : "MISSED" }')"
printf '\n%-40s %8.3f (target <= 1.2) %s\n' "zephctl region / curl (median)" "$ratio" "$verdict"
if [ -x /usr/bin/time ]; then
  kib="$(/usr/bin/time -f '%M' "$zephctl" region 2>&1 >/dev/null | tail -n 1)"
  printf '%-40s %8.1f\n' "zephctl region peak memory (MiB)" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
fi
[ "$verdict" = ok ]
