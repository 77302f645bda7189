#!/usr/bin/env bash
# Signing throughput (Sign over a 16 MiB JSON body, in-process) against `openssl dgst -sha1 -hmac`
# over a 16 MiB file. openssl's process start is measured on an empty file and taken off, so the
# comparison is hashing against hashing. Target: Sign at 80% of openssl's throughput or more.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bench="$build/zeph_bench"
[ -x "$bench" ] || { echo "sign: $bench not built" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=16777216
head -c $((size / 4 * 3)) /dev/urandom | base64 -w 0 >"$work/body"  # exactly 16 MiB of text
: >"$work/empty"

hyperfine --style none --warmup 3 --runs 20 --export-json "$work/openssl.json" \
  "openssl dgst -sha1 -hmac key $work/body" "openssl dgst -sha1 -hmac key $work/empty" >/dev/null
"$bench" --benchmark_filter=BM_Sign16MiBJson --benchmark_min_time=1 \
  --benchmark_format=json >"$work/sign.json"

full=$(jq '.results[0].median' "$work/openssl.json")
start=$(jq '.results[1].median' "$work/openssl.json")
sign_bps=$(jq '.benchmarks[0].bytes_per_second' "$work/sign.json")
awk -v size="$size" -v full="$full" -v start="$start" -v sign="$sign_bps" 'BEGIN {
  mb = 1048576
  raw = size / full / mb
  net = full > start ? size / (full - start) / mb : raw
  s = sign / mb
  printf "openssl dgst -sha1 -hmac, 16 MiB file: %.0f MB/s (process start included), %.0f MB/s (hashing only)\n", raw, net
  printf "Sign, 16 MiB JSON body:               %.0f MB/s\n", s
  printf "ratio Sign / openssl hashing: %.2f (target >= 0.80); against the whole command: %.2f\n", s / net, s / raw
}'
