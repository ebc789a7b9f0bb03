#!/usr/bin/env bash
# The long fuzzing run, outside the test command: every fuzz target for the given number of
# seconds each, or until each has run the given number of inputs (one after the other), under ASan and UBSan, reporting per target the executions,
# the time, the coverage (edges and features) and the corpus. The corpus grows under the fuzz
# build and carries over between runs; a crash stops its target and fails the script, with the
# input saved by libFuzzer beside the log (build/fuzz/<target>.log).
#   scripts/fuzz_soak.sh <seconds per target>
#   scripts/fuzz_soak.sh --runs <executions per target>
# Build the fuzz preset first: cmake --preset fuzz && cmake --build --preset fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -eq 1 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  printf 'fuzz soak: %s s per target, started %s\n' "$1" "$(date -u '+%Y-%m-%d %H:%M UTC')"
elif [ $# -eq 2 ] && [ "$1" = "--runs" ] && [[ "$2" =~ ^[0-9]+$ ]]; then
  printf 'fuzz soak: %s executions per target, started %s\n' "$2" "$(date -u '+%Y-%m-%d %H:%M UTC')"
else
  echo "usage: $0 <seconds per target> | --runs <executions per target>" >&2
  exit 2
fi
# Inputs up to what a page may send in one request (the bridge's cap, 64 MiB); the brief run in
# the test command keeps to 64 KiB.
CART_FUZZ_MAX_LEN=$((64 << 20)) exec bash "$root/scripts/fuzz.sh" "$@"
