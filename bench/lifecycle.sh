#!/usr/bin/env bash
# Lifecycle commands against curl fetching the same answers from nginx on loopback, both
# printing into a pipe that hyperfine reads:
#   deploy list over 100,000 deployments in random, oldest-first and newest-first order, table
#   and -o json                               (time <= 3x curl, peak memory <= 4x the answer)
#   instance list --all over 200 deployments  (one connection, time <= 1.5x one curl of 201 URLs)
#   log std with a 64 MiB answer              (time <= 2x curl, peak memory <= 4x the answer)
# Prints the medians (hyperfine), the peak resident sizes (GNU time) and the ratios.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
for tool in hyperfine nginx curl awk python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "lifecycle bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zeph-bench.XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
www="$work/www"
mkdir -p "$www/v1/applications/many/deployments" "$www/v1/applications/big" "$work/home" "$work/nginx"
echo '[{"name":"z0","desc":"bench"}]' >"$www/v1/regions"

# 100,000 deployments created over a year, each time written with one of several offsets, in
# three orders: as they come (random), oldest first and newest first. A controller promises no
# order, so the client's oldest-first sort sees all three.
python3 - "$www/v1/applications" <<'PY'
import datetime, os, random, sys
rng = random.Random(11)
offsets = [0, 8 * 3600, -5 * 3600, 5 * 3600 + 1800, -3 * 3600 - 1800, 14 * 3600]
start = 1735689600  # 2025-01-01T00:00:00Z
records = []
for i in range(1, 100001):
    t = start + rng.randrange(365 * 86400)
    off = rng.choice(offsets)
    local = datetime.datetime.fromtimestamp(t, datetime.timezone(datetime.timedelta(seconds=off)))
    ctime = local.isoformat() if off else local.strftime("%Y-%m-%dT%H:%M:%SZ")
    records.append((t, '{"id":"dep-%06d","release":"release-%d","region":"z0","replicas":%d,"ctime":"%s"}'
                    % (i, i % 50, i % 7, ctime)))
by_time = sorted(records)
for name, order in (("random", records), ("sorted", by_time), ("reversed", by_time[::-1])):
    folder = os.path.join(sys.argv[1], "big-" + name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "deployments"), "w") as f:
        f.write("[" + ",".join(r for _, r in order) + "]\n")
PY

# 200 deployments of three instances each.
awk 'BEGIN { printf "["; for (i = 1; i <= 200; i++) {
  printf "%s{\"id\":\"d%03d\",\"release\":\"r1\",\"region\":\"z0\",\"replicas\":3,\"ctime\":\"2026-01-01T00:%02d:%02dZ\"}",
    (i > 1 ? "," : ""), i, int((200 - i) / 60), (200 - i) % 60 }
  print "]" }' >"$work/many-deployments.json"
for i in $(seq -f '%03g' 1 200); do
  mkdir -p "$www/v1/applications/many/deployments/d$i"
  printf '{"region":"z0","release":"r1","instances":[{"ctime":"2026-01-01T00:00:00Z","id":"d%s-a","status":"Running"},{"ctime":"2026-01-01T00:00:01Z","id":"d%s-b","status":"Running"},{"ctime":"2026-01-01T00:00:02Z","id":"d%s-c","status":"Running"}]}' \
    "$i" "$i" "$i" >"$www/v1/applications/many/deployments/d$i/instances"
done

# A 64 MiB answer of standard-output lines.
awk 'BEGIN { printf "{\"logs\":["; line = sprintf("%094d", 0); n = int(64 * 1048576 / 100);
  for (i = 0; i < n; i++) printf "%s\"%s \\t%d\\n\"", (i ? "," : ""), line, i % 10; print "]}" }' \
  >"$www/v1/applications/big/stdlogs"

user_line=""
[ "$(id -u)" = 0 ] && user_line="user root root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  log_format conn '\$connection \$request';
  access_log $work/nginx/access.log conn;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/json;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $www;
    location = /v1/applications/many/deployments { alias $work/many-deployments.json; }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 50); do curl -fs -o /dev/null "$base/v1/regions" && break; sleep 0.1; done

export HOME="$work/home" ZEPHCTL_SERVER_HOST="$base"
"$zephctl" login -u bench-ak -p bench-sk >/dev/null

median() {  # median wall time in seconds of one command line
  hyperfine -N --output=pipe --warmup 2 --runs "${RUNS:-10}" --export-csv "$work/h.csv" "$1" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$work/h.csv"
}
peak_kib() { /usr/bin/time -f %M -o "$work/t.txt" "$@" >/dev/null; cat "$work/t.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
size_of() { stat -c %s "$1"; }

report() {  # name, zephctl command, curl command, time target, answer file (memory target 4x)
  local name=$1 zcmd=$2 ccmd=$3 target=$4 answer=${5:-}
  local zt ct
  zt="$(median "$zcmd")"
  ct="$(median "$ccmd")"
  printf '%-28s zephctl %.4fs  curl %.4fs  ratio %sx (target <= %sx)\n' "$name" "$zt" "$ct" "$(ratio "$zt" "$ct")" "$target"
  if [ -n "$answer" ]; then
    local kib bytes
    # shellcheck disable=SC2086
    kib="$(peak_kib $zcmd)"
    bytes="$(size_of "$answer")"
    printf '%-28s peak RSS %d KiB, answer %d KiB, ratio %sx (target <= 4x)\n' "" "$kib" "$((bytes / 1024))" "$(ratio "$((kib * 1024))" "$bytes")"
  fi
}

# Both sides print into a pipe that hyperfine reads, as when the list is piped to another tool.
for order in random sorted reversed; do
  answer="$www/v1/applications/big-$order/deployments"
  report "deploy list ($order)" "$zephctl deploy list big-$order" \
    "curl -s '$base/v1/applications/big-$order/deployments?region='" 3 "$answer"
  report "deploy list -o json ($order)" "$zephctl deploy list big-$order -o json" \
    "curl -s '$base/v1/applications/big-$order/deployments?region='" 3 "$answer"
done

urls="'$base/v1/applications/many/deployments?region=z0'"
for i in $(seq -f '%03g' 1 200); do urls="$urls '$base/v1/applications/many/deployments/d$i/instances?region=z0'"; done
report "instance list --all (200)" "$zephctl instance list many --all --region z0" "curl -s $urls" 1.5
: >"$work/nginx/access.log"
"$zephctl" instance list many --all --region z0 >/dev/null
sleep 0.2
printf '%-28s %d requests over %d connection(s)\n' "" "$(wc -l <"$work/nginx/access.log")" \
  "$(awk '{ print $1 }' "$work/nginx/access.log" | sort -u | wc -l)"

report "log std (64 MiB)" "$zephctl log std big --region z0 --instance_id i1" \
  "curl -s '$base/v1/applications/big/stdlogs?instance_id=i1&region=z0'" 2 \
  "$www/v1/applications/big/stdlogs"
