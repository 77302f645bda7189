#!/usr/bin/env bash
# A private Docker daemon for the tests and benchmarks, with its own data, exec and pid folders
# and socket, so that it never touches (or depends on) a daemon of the machine.
#
#   test-dockerd.sh start STATE   starts it, imports the test image, writes STATE
#   test-dockerd.sh stop STATE    stops it and removes its folders
#
# STATE is a shell-readable file: DOCKER_HOST=unix://..., TEST_IMAGE=..., DIR=..., PID=...
# When the machine cannot run a daemon (not root, no dockerd), STATE holds one line
# "SKIP=reason" and start succeeds, so that the tests that need the daemon skip with that reason.
#
# start also leaves a watcher behind that stops the daemon once the process that ran start (the
# test runner) is gone, so an interrupted or killed test run does not leak a daemon; and start
# first stops a daemon an earlier run left behind under the same STATE.
set -uo pipefail

DOCKERD=${DOCKERD:-/usr/sbin/dockerd}
DOCKER=${DOCKER:-/usr/bin/docker}
BUSYBOX=${BUSYBOX:-/bin/busybox}
TEST_IMAGE=zephtest/busybox:1

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE" >&2; exit 2; }

stop() {
  [ -f "$state" ] || return 0
  local DIR="" PID="" WATCHER=""
  # shellcheck disable=SC1090
  . "$state" 2>/dev/null
  if [ -n "$WATCHER" ] && [ "$WATCHER" != "$$" ] && [ "$WATCHER" != "${PPID:-}" ]; then
    kill "$WATCHER" 2>/dev/null
  fi
  if [ -n "$PID" ] && [ -n "$DIR" ] && [ "$(cat "$DIR/p" 2>/dev/null)" = "$PID" ]; then
    kill -TERM "$PID" 2>/dev/null
    for _ in $(seq 1 200); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null
  fi
  if [ -n "$DIR" ] && [ -d "$DIR" ]; then
    # The daemon's own containerd lives under the exec folder; a killed daemon can leave it.
    local pids
    pids=$(pgrep -f -- "$DIR/e/containerd" 2>/dev/null || true)
    for p in $pids; do kill -KILL "$p" 2>/dev/null; done
    awk -v d="$DIR/" 'index($2, d) == 1 {print $2}' /proc/mounts 2>/dev/null | sort -r |
      while read -r m; do umount -l "$m" 2>/dev/null; done
    rm -rf "$DIR"
  fi
  rm -f "$state"
}

skip() {
  echo "SKIP='$1'" >"$state"
  echo "test-dockerd: the Docker tests will skip: $1"
  exit 0
}

start() {
  stop
  mkdir -p "$(dirname "$state")"
  [ "$(id -u)" -eq 0 ] || skip "a private Docker daemon needs root"
  [ -x "$DOCKERD" ] || skip "$DOCKERD is missing (Debian package docker.io)"
  [ -x "$DOCKER" ] || skip "$DOCKER is missing (Debian package docker.io)"
  [ -x "$BUSYBOX" ] || skip "$BUSYBOX is missing (Debian package busybox-static)"

  # Short folder: the socket path must stay under the Unix limit.
  local dir
  dir=$(mktemp -d /tmp/zd.XXXXXX) || skip "cannot make a folder under /tmp"
  setsid "$DOCKERD" --data-root "$dir/d" --exec-root "$dir/e" --pidfile "$dir/p" \
    -H "unix://$dir/s" --storage-driver=vfs --bridge=none --iptables=false --ip6tables=false \
    </dev/null >"$dir/log" 2>&1 &
  local pid=$!
  local host="unix://$dir/s"
  printf 'DIR=%s\nPID=%s\nDOCKER_HOST=%s\nTEST_IMAGE=%s\n' "$dir" "$pid" "$host" "$TEST_IMAGE" \
    >"$state"
  local up=0
  for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if [ -S "$dir/s" ] && "$DOCKER" -H "$host" version >/dev/null 2>&1; then up=1; break; fi
    sleep 0.1
  done
  if [ $up -ne 1 ]; then
    local why
    why=$(tail -n 3 "$dir/log" | tr '\n' ' ' | tr -d "'")
    stop
    skip "the private Docker daemon did not start: $why"
  fi

  # The test image: a root folder holding busybox, imported as an image.
  mkdir -p "$dir/root/bin"
  cp "$BUSYBOX" "$dir/root/bin/busybox"
  ln -s busybox "$dir/root/bin/sh"
  if ! tar -C "$dir/root" -c . | "$DOCKER" -H "$host" import - "$TEST_IMAGE" >/dev/null; then
    stop
    echo "test-dockerd: cannot import the test image" >&2
    exit 1
  fi
  rm -rf "$dir/root"

  # Stop the daemon when the test run is gone, however it ended.
  local owner=${PPID}
  setsid bash -c 'while kill -0 "$0" 2>/dev/null; do sleep 2; done; exec "$1" stop "$2"' \
    "$owner" "$(readlink -f "$0")" "$state" </dev/null >/dev/null 2>&1 &
  echo "WATCHER=$!" >>"$state"
  echo "test-dockerd: daemon at $host (log $dir/log)"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE" >&2; exit 2 ;;
esac
