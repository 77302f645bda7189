#!/usr/bin/env bash
# A short walk through zephctl.
set -euo pipefail
build="${1:-build}"
bin="$build/zephctl"
run() { printf '\n$ zephctl %s\n' "$*"; "$bin" "$@" || true; }
run
run --version
run deploy create web
