#!/usr/bin/env bash
# Runs libFuzzer programs side by side and sums each one up.
#   fuzz-run.sh BUILD RUNS SECONDS JOBS TARGET...
# Each target starts from a working copy of its corpus in BUILD/corpus/<target> plus the seeds
# in fuzz/corpus/<target>, with the options of fuzz/<target>.options; its whole output goes to
# BUILD/logs/<target>.log and its faults to BUILD/crashes. At the end, one line per target gives
# the executions, coverage and features it reached, and the run fails if any target failed.
set -euo pipefail
build="$1" runs="$2" seconds="$3" jobs="$4"
shift 4
mkdir -p "$build/crashes" "$build/logs"

# A small allocation history and quarantine: reports keep enough of the allocating stack, and
# the fuzzers run about twice as fast as with the defaults, which spend their time faulting in
# the quarantine's pages.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=4:quarantine_size_mb=32}"

run_one() {
  local t="$1"
  mkdir -p "$build/corpus/$t"
  local status=0
  # shellcheck disable=SC2046  # the options file holds several words
  "$build/fuzz_$t" -runs="$runs" -max_total_time="$seconds" $(cat "fuzz/$t.options" 2>/dev/null) \
    -artifact_prefix="$build/crashes/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$t.status"
}
export -f run_one
export build runs seconds

printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=0
printf '%-16s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft result
for t in "$@"; do
  last="$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$build/logs/$t.log" | tail -1 || true)"
  status="$(cat "$build/logs/$t.status")"
  result=clean
  if [ "$status" != 0 ]; then result="FAILED ($status), see $build/logs/$t.log"; failed=1; fi
  awk -v t="$t" -v r="$result" '{
      n = substr($1, 2); cov = ft = rate = "?"
      for (i = 2; i < NF; i++) {
        if ($i == "cov:") cov = $(i + 1)
        if ($i == "ft:") ft = $(i + 1)
        if ($i == "exec/s:") rate = $(i + 1)
      }
      printf "%-16s %12s %8s %8s %8s  %s\n", t, n, rate, cov, ft, r
    }' <<<"${last:-#0}"
done
exit "$failed"
