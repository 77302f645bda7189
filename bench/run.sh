#!/usr/bin/env bash
# Runs every benchmark script in bench/ (each prints its own figures and ratios).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export ZEPH_BUILD="$build"
status=0
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "=== $(basename "$script" .sh)"
  bash "$script" "$build" || status=1
done
if [ -x "$build/zeph_bench" ]; then
  echo "=== micro benchmarks"
  "$build/zeph_bench" --benchmark_min_time=0.2 || status=1
fi
exit $status
