#!/usr/bin/env bash
# A guided walk through zephctl against a local zephd.
#
# Starts zephd on a free loopback port with a fresh data folder, creates an account, and runs the
# life of one application: login, look around, register, write and build a release, deploy it,
# inspect and resize the deployment, read its entries and logs, then tear everything down.
# With a Docker daemon (the one at DOCKER_HOST when it answers, else, as root, a private one
# started as the tests do) the instances are containers: the walk also pushes a tiny image, runs
# it, reads an instance's output and runs one command in it through `attach` on a pseudo-terminal.
# Runs with a temporary HOME, so the user's own credentials are never touched; zephd, the
# containers it started and a private daemon are stopped and the temporary folders removed on
# every way out.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
zephd="$build/zephd"
for bin in "$zephctl" "$zephd"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing; run 'make build' first" >&2; exit 1; }
done

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/zephctl-demo.XXXXXX")"
zephd_pid=""
docker_mode=""  # "system": the daemon at DOCKER_HOST; "private": one started here
demo_image=""   # the image the demo imported into the daemon
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$zephd_pid" ] && kill -0 "$zephd_pid" 2>/dev/null; then
    kill -TERM "$zephd_pid" 2>/dev/null || true
    wait "$zephd_pid" 2>/dev/null || true
  fi
  if [ "$docker_mode" = system ]; then
    # The containers of this zephd and the demo's image; a private daemon goes as a whole.
    local owner ids
    owner="$(cat "$work/data/runtime.id" 2>/dev/null || true)"
    if [ -n "$owner" ]; then
      ids="$(docker ps -aq --filter "label=zephd.owner=$owner" 2>/dev/null || true)"
      [ -z "$ids" ] || docker rm -f $ids >/dev/null 2>&1 || true
    fi
    [ -z "$demo_image" ] || docker rmi "$demo_image" >/dev/null 2>&1 || true
  fi
  [ "$docker_mode" != private ] || bash "$here/test-dockerd.sh" stop "$work/dockerd.state" >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 0700 "$work/data" "$work/home" "$work/app"
export HOME="$work/home"
unset ZEPHCTL_SERVER_HOST

# Docker: the daemon at DOCKER_HOST when it answers; else, as root, a private one.
docker_bin="$(command -v docker || true)"
docker() { "$docker_bin" --config "$work/docker-config" "$@"; }
skipped=""
if [ -n "$docker_bin" ] && docker version >/dev/null 2>&1; then
  docker_mode=system
elif [ "$(id -u)" -eq 0 ]; then
  bash "$here/test-dockerd.sh" start "$work/dockerd.state" >/dev/null
  SKIP="" DOCKER_HOST=""
  # shellcheck disable=SC1091
  . "$work/dockerd.state"
  if [ -z "$SKIP" ]; then
    docker_mode=private
    export DOCKER_HOST
  else
    skipped="$SKIP"
  fi
else
  skipped="no Docker daemon answers, and starting one needs root"
fi
# A tiny image: busybox in an otherwise empty root folder.
if [ -n "$docker_mode" ]; then
  if [ -x /bin/busybox ]; then
    mkdir -p "$work/root/bin"
    cp /bin/busybox "$work/root/bin/busybox"
    ln -s busybox "$work/root/bin/sh"
    demo_image="zephdemo-hello:1"
    tar -C "$work/root" -c . | docker import - "$demo_image" >/dev/null
    rm -rf "$work/root"
  else
    skipped="/bin/busybox is missing for the demo image (Debian package busybox-static)"
    [ "$docker_mode" != private ] || bash "$here/test-dockerd.sh" stop "$work/dockerd.state" >/dev/null 2>&1
    docker_mode=""
    unset DOCKER_HOST
  fi
fi
runtime=records
[ -z "$docker_mode" ] || runtime=docker

# zephd prints "zephd listening on http://HOST:PORT" once it accepts connections.
"$zephd" serve --listen 127.0.0.1:0 --data "$work/data" --runtime "$runtime" \
  >"$work/zephd.out" 2>"$work/zephd.log" &
zephd_pid=$!
url=""
for _ in $(seq 1 100); do
  url="$(sed -n 's/^zephd listening on \(http:\/\/[^ ]*\).*$/\1/p' "$work/zephd.out" | head -n 1)"
  [ -n "$url" ] && break
  kill -0 "$zephd_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo: zephd did not start:" >&2
  cat "$work/zephd.log" >&2
  exit 1
fi
export ZEPHCTL_SERVER_HOST="$url"

# A fresh account: zephd hands out the key pair once, as JSON.
account="$("$zephd" account add demo --data "$work/data")"
json_member() { printf '%s' "$account" | tr -d '\n' | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"\([^\"]*\)\".*/\1/p"; }
ak="$(json_member access_key)"
sk="$(json_member secret_key)"
if [ -z "$ak" ] || [ -z "$sk" ]; then
  echo "demo: could not read the new account's keys" >&2
  exit 1
fi

say() { printf '\n# %s\n' "$*"; }
# Prints the command (with the secret key masked) and runs it; a failing step ends the demo.
run() {
  local shown=() a
  for a in "$@"; do
    if [ "$a" = "$sk" ]; then shown+=("<secret key>"); else shown+=("$a"); fi
  done
  printf '$ zephctl %s\n' "${shown[*]}"
  "$zephctl" "$@"
}
# The same, keeping what the command printed in $out.
run_keep() {
  printf '$ zephctl %s\n' "$*"
  out="$("$zephctl" "$@")"
  printf '%s\n' "$out"
}

echo "zephd is serving on $url (data in $work/data); HOME is $HOME"
if [ -n "$docker_mode" ]; then
  echo "instances run as containers of the Docker daemon at ${DOCKER_HOST:-unix:///var/run/docker.sock}"
else
  echo "demo: skipped the Docker part (push, containers, log std, attach): $skipped"
fi

say "Log in with the account's access key and secret key."
run login -u "$ak" -p "$sk"

say "Where can applications run, and on what machine sizes?"
run region
run flavor

say "Register an application."
run register hello -d "a first application"

image="you-app:1.0"
if [ -n "$docker_mode" ]; then
  say "Push a tiny image from the local Docker daemon to the platform's registry."
  if run push "$demo_image"; then
    run images
  else
    echo "(the push failed: the release uses the daemon's local image instead)"
  fi
  image="$demo_image"
fi

say "Write a release descriptor, then build a release from it."
run release mkconfig --path "$work/app"
sed -i -e 's/^name: release-name/name: hello-v1/' -e "s|^image: you-app:1.0|image: $image|" \
  -e 's|^  # - "/bin/sh"|  - "/bin/sh"|' -e 's|^  # - "-c"|  - "-c"|' \
  -e 's|^  # - "while true|  - "while true|' "$work/app/tarn.yaml"
echo "(tarn.yaml edited: release name hello-v1, image $image, a command and its arguments)"
run release create hello --config "$work/app"
run release list hello

say "Deploy the release in region z0 with two replicas."
run_keep deploy create hello --release hello-v1 --region z0 --expect_replicas 2
deploy_id="$(printf '%s\n' "$out" | sed -n 's/.*deployID: //p')"
[ -n "$deploy_id" ] || { echo "demo: no deployment id in the answer" >&2; exit 1; }
run deploy list hello --region z0
run deploy get hello --id "$deploy_id" --region z0
run instance list hello --deploy "$deploy_id" --region z0

if [ -n "$docker_mode" ]; then
  instance="$("$zephctl" instance list hello --deploy "$deploy_id" --region z0 -o json |
    sed -n 's/.*"id": "\([^"]*\)".*/\1/p' | head -n 1)"
  say "What instance $instance printed so far."
  sleep 1
  run log std hello --region z0 --instance_id "$instance"

  say "Run one command inside the instance through attach, on a pseudo-terminal."
  printf '$ zephctl attach hello -r z0 -i %s   (typing: uname -a; exit)\n' "$instance"
  # script gives attach the terminal it needs; the shell reads the typed line once it runs.
  { sleep 1; printf 'uname -a; exit\r'; } |
    script -qec "'$zephctl' attach hello -r z0 -i '$instance'" /dev/null | tr -d '\r'
  echo
fi

say "Scale to three replicas."
run deploy update hello --id "$deploy_id" --region z0 --expect_replicas 3
run instance list hello --all --region z0

say "How is the application reached, and what did it log lately?"
run entry list hello --region z0
run log recent hello --region z0 --release hello-v1

say "Tear down."
run deploy delete hello --id "$deploy_id" --region z0
run unregister hello
run logout

say "Done: zephd stops and the temporary folders go away."
