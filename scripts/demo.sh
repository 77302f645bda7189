#!/usr/bin/env bash
# A guided walk through zephctl against a local zephd.
#
# Starts zephd on a free loopback port with a fresh data folder, creates an account, and runs the
# life of one application: login, look around, register, write and build a release, deploy it,
# inspect and resize the deployment, read its entries and logs, then tear everything down.
# Runs with a temporary HOME, so the user's own credentials are never touched; zephd is stopped
# and the temporary folders removed on every way out.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
zephd="$build/zephd"
for bin in "$zephctl" "$zephd"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing; run 'make build' first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zephctl-demo.XXXXXX")"
zephd_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$zephd_pid" ] && kill -0 "$zephd_pid" 2>/dev/null; then
    kill -TERM "$zephd_pid" 2>/dev/null || true
    wait "$zephd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 0700 "$work/data" "$work/home" "$work/app"
export HOME="$work/home"
unset ZEPHCTL_SERVER_HOST

# zephd prints "zephd listening on http://HOST:PORT" once it accepts connections.
"$zephd" serve --listen 127.0.0.1:0 --data "$work/data" >"$work/zephd.out" 2>"$work/zephd.log" &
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

say "Log in with the account's access key and secret key."
run login -u "$ak" -p "$sk"

say "Where can applications run, and on what machine sizes?"
run region
run flavor

say "Register an application."
run register hello -d "a first application"

say "Write a release descriptor, then build a release from it."
run release mkconfig --path "$work/app"
sed -i -e 's/^name: release-name/name: hello-v1/' \
  -e 's|^  # - "/bin/sh"|  - "/bin/sh"|' -e 's|^  # - "-c"|  - "-c"|' \
  -e 's|^  # - "while true|  - "while true|' "$work/app/tarn.yaml"
echo "(tarn.yaml edited: release name hello-v1, a command and its arguments)"
run release create hello --config "$work/app"
run release list hello

say "Deploy the release in region z0 with two replicas."
run_keep deploy create hello --release hello-v1 --region z0 --expect_replicas 2
deploy_id="$(printf '%s\n' "$out" | sed -n 's/.*deployID: //p')"
[ -n "$deploy_id" ] || { echo "demo: no deployment id in the answer" >&2; exit 1; }
run deploy list hello --region z0
run deploy get hello --id "$deploy_id" --region z0
run instance list hello --deploy "$deploy_id" --region z0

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
