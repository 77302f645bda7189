#!/usr/bin/env bash
# zephctl push / pull against docker push / pull of the same image of about 50 MiB, through the
# same private Docker daemon and zephd's registry, in one hyperfine run each. Every run moves
# the whole image: before a push the registry's copy is deleted, before a pull the local one.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
zephctl="$build/zephctl"
zephd="$build/zephd"
command -v hyperfine >/dev/null || { echo "image: hyperfine is missing"; exit 1; }

# shellcheck source=tools/docker_work.sh
source "$here/tools/docker_work.sh"

bash "$here/../scripts/test-dockerd.sh" start "$state"
# shellcheck disable=SC1090
. "$state"
if [ -n "${SKIP:-}" ]; then
  echo "image: skipped: $SKIP"
  exit 0
fi
export DOCKER_HOST
docker() { /usr/bin/docker --config "$work/docker-config" "$@"; }

mkdir -m 0700 "$work/data" "$work/home"
export HOME="$work/home"
"$zephd" serve --listen 127.0.0.1:0 --data "$work/data" >"$work/zephd.out" 2>"$work/zephd.log" &
zephd_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/zephd.out" && break; sleep 0.1; done
url=$(sed -n 's/^zephd listening on //p' "$work/zephd.out")
export ZEPHCTL_SERVER_HOST="$url"
keys=$("$zephd" account add bench --data "$work/data")
ak=$(sed -n 's/.*"access_key": "\(.*\)".*/\1/p' <<<"$keys")
sk=$(sed -n 's/.*"secret_key": "\(.*\)".*/\1/p' <<<"$keys")
"$zephctl" login --ak "$ak" --sk "$sk" >/dev/null

# The image: busybox and 50 MiB that do not compress.
mkdir -p "$work/root/bin"
cp /bin/busybox "$work/root/bin/busybox"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/root/payload"
tar -C "$work/root" -c . | docker import - zephbench:1 >/dev/null
rm -rf "$work/root"

# docker's side logs in with a token from zephd for its own repository, as zephctl's push does.
docker_login() {  # NAME:TAG push|pull USER -> prints the reference
  local out
  out=$("$build/zeph_image_login" "$1" "$2")
  sed -n 3p <<<"$out" | docker login -u "$3" --password-stdin "$(sed -n 2p <<<"$out")" \
    >/dev/null 2>&1
  sed -n 1p <<<"$out"
}
docker_ref=$(docker_login zephbench-docker:1 push __MIRVOCTL__)
docker tag zephbench:1 "$docker_ref"
zephctl_ref=${docker_ref/zephbench-docker/zephbench}
blobs="$work/data/registry/storage/docker/registry/v2"

shell_opt=()
if hyperfine --help | grep -q -- "--shell"; then shell_opt=(-N); fi
runs=${IMAGE_BENCH_RUNS:-5}

# Push: the registry starts empty each run, so every layer is uploaded.
hyperfine "${shell_opt[@]}" --runs "$runs" --style basic --export-csv "$work/push.csv" \
  --prepare "rm -rf $blobs" \
  "$zephctl push zephbench:1" "/usr/bin/docker --config $work/docker-config push $docker_ref"
"$zephctl" push zephbench:1 >/dev/null
docker push "$docker_ref" >/dev/null

# Pull: no local copy each run, so every layer is downloaded and unpacked.
docker_ref=$(docker_login zephbench-docker:1 pull __MIRVOCTL_PULL__)
docker rmi zephbench:1 "$docker_ref" >/dev/null
hyperfine "${shell_opt[@]}" --runs "$runs" --style basic --export-csv "$work/pull.csv" \
  --prepare "sh -c '/usr/bin/docker rmi -f $zephctl_ref $docker_ref >/dev/null 2>&1; true'" \
  "$zephctl pull zephbench:1" "/usr/bin/docker --config $work/docker-config pull $docker_ref"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
status=0
for what in push pull; do
  median_of() { awk -F, -v n=$(($1 + 2)) 'NR == n { print $4 }' "$work/$what.csv"; }
  ratio="$(awk -v a="$(median_of 0)" -v b="$(median_of 1)" 'BEGIN { print a / b }')"
  verdict="$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1) ? "ok" : "MISSED" }')"
  printf '\n%-40s %8.3f (target <= 1.1) %s\n' "zephctl $what / docker $what (median)" "$ratio" \
    "$verdict"
  [ "$verdict" = ok ] || status=1
done
exit $status
