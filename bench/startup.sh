#!/usr/bin/env bash
# Start-up cost of zephctl (--version and -h) beside curl --version and docker --version, in one
# hyperfine run, with the ratios and zephctl's peak memory. Targets: at most 1.1x curl, at most
# 0.5x docker, at most 15 MiB peak. Exits 1 when a target is missed.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
zephctl="$build/zephctl"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cmds=("$zephctl --version" "$zephctl -h" "curl --version")
have_docker=0
if command -v docker >/dev/null 2>&1; then
  cmds+=("docker --version")
  have_docker=1
fi
shell_opt=()
if hyperfine --help | grep -q -- '--shell'; then shell_opt=(-N); fi

hyperfine "${shell_opt[@]}" --warmup 20 --runs 300 --style basic \
  --export-csv "$tmp/runs.csv" "${cmds[@]}"

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
mean_of() { awk -F, -v n=$(($1 + 2)) 'NR == n { print $2 }' "$tmp/runs.csv"; }
version_mean="$(mean_of 0)"
help_mean="$(mean_of 1)"
curl_mean="$(mean_of 2)"
status=0
check() {  # label value limit
  local verdict
  verdict="$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? "ok" : "MISSED" }')"
  printf '%-40s %8.3f (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
  [ "$verdict" = ok ] || status=1
}
echo
check "zephctl --version / curl --version" "$(awk -v a="$version_mean" -v b="$curl_mean" 'BEGIN { print a / b }')" 1.1
check "zephctl -h / curl --version" "$(awk -v a="$help_mean" -v b="$curl_mean" 'BEGIN { print a / b }')" 1.1
if [ "$have_docker" = 1 ]; then
  docker_mean="$(mean_of 3)"
  check "zephctl --version / docker --version" "$(awk -v a="$version_mean" -v b="$docker_mean" 'BEGIN { print a / b }')" 0.5
  check "zephctl -h / docker --version" "$(awk -v a="$help_mean" -v b="$docker_mean" 'BEGIN { print a / b }')" 0.5
fi

if [ -x /usr/bin/time ]; then
  peak_kib=0
  for args in "--version" "-h"; do
    kib="$(/usr/bin/time -f '%M' "$zephctl" $args 2>&1 >/dev/null | tail -n 1)"
    [ "$kib" -gt "$peak_kib" ] && peak_kib="$kib"
  done
  check "zephctl peak memory (MiB)" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" 15
else
  echo "zephctl peak memory: not measured (GNU time is not installed)"
fi
exit "$status"
