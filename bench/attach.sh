#!/usr/bin/env bash
# attach's terminal relay, in two figures:
#  1. the relay alone (zeph_attach_relay): 256 MiB written by the instance side of the stream,
#     through zephctl attach onto a pseudo-terminal, against socat relaying the same stream over
#     loopback TCP onto the same kind of terminal, in the same run; and the delay zephctl adds
#     to each key typed, against socat's.
#  2. the whole road, when a private Docker daemon can run: a shell in a container of zephd's
#     Docker runtime writes 256 MiB to its terminal (head -c ... /dev/zero), through Docker,
#     zephd's bridge and zephctl onto the terminal. Docker's side is part of this figure.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
zephctl="$build/zephctl"
zephd="$build/zephd"
tool="$build/zeph_attach_relay"
[ -x "$tool" ] || { echo "attach: $tool is missing (build with ZEPHCTL_BUILD_BENCH=ON)"; exit 1; }
command -v socat >/dev/null || { echo "attach: socat is missing"; exit 1; }
bytes=$((256 * 1024 * 1024))

echo "--- the relay alone (a controller of the benchmark's own on loopback)"
relay_status=0
"$tool" "$zephctl" --bytes "$bytes" --runs 5 --keys 2000 || relay_status=$?

# shellcheck source=tools/docker_work.sh
source "$here/tools/docker_work.sh"

echo "--- the whole road: container shell, Docker, zephd, zephctl"
bash "$here/../scripts/test-dockerd.sh" start "$state" >/dev/null
SKIP="" DOCKER_HOST="" TEST_IMAGE=""
# shellcheck disable=SC1090
. "$state"
if [ -n "$SKIP" ]; then
  echo "attach: skipped the Docker figure: $SKIP"
  exit "$relay_status"
fi
export DOCKER_HOST
mkdir -m 0700 "$work/data" "$work/home" "$work/app"
export HOME="$work/home"
"$zephd" serve --listen 127.0.0.1:0 --data "$work/data" --runtime docker \
  >"$work/zephd.out" 2>"$work/zephd.log" &
zephd_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/zephd.out" && break; sleep 0.1; done
export ZEPHCTL_SERVER_HOST="$(sed -n 's/^zephd listening on //p' "$work/zephd.out")"
keys=$("$zephd" account add bench --data "$work/data")
export ZEPHCTL_ACCESS_KEY="$(sed -n 's/.*"access_key": "\(.*\)".*/\1/p' <<<"$keys")"
export ZEPHCTL_SECRET_KEY="$(sed -n 's/.*"secret_key": "\(.*\)".*/\1/p' <<<"$keys")"
"$zephctl" register bench >/dev/null
printf 'name: r1\nimage: %s\nflavor: C1M1\ncommand:\n  - /bin/sh\nargs:\n  - -c\n  - exec sleep 3600\n' \
  "$TEST_IMAGE" >"$work/app/tarn.yaml"
"$zephctl" release create bench --config "$work/app" >/dev/null
"$zephctl" deploy create bench --release r1 --region z0 -e 1 >/dev/null
instance="$("$zephctl" instance list bench --all --region z0 -o json |
  sed -n 's/.*"id": "\([^"]*\)".*/\1/p' | head -n 1)"
status=0
"$tool" --through "head -c $bytes /dev/zero; exit"$'\r' -- \
  "$zephctl" attach bench -r z0 -i "$instance" || status=$?
[ "$relay_status" -eq 0 ] || exit "$relay_status"
exit "$status"
