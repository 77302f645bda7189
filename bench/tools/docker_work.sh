# Sourced by the benchmarks that run zephd against a private Docker daemon: a work folder
# ($work, with the daemon's state file $state) and, on every way out, zephd ($zephd_pid, which
# stops its registry), then the daemon, then the folder. Needs $here (the bench folder).
work="$(mktemp -d /tmp/zb.XXXXXX)"
state="$work/dockerd.state"
zephd_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -z "$zephd_pid" ] || { kill -TERM "$zephd_pid" && wait "$zephd_pid"; } 2>/dev/null
  bash "$here/../scripts/test-dockerd.sh" stop "$state" >/dev/null 2>&1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
