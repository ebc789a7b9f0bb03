#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 60) and prints how many inputs
# ran, for how long, without a crash. Builds nothing: scripts/test.sh builds the fuzz preset
# (cmake --preset fuzz && cmake --build --preset fuzz). The growing corpus lives under the fuzz
# build; the checked-in seeds and the dictionary are in fuzz/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${CART_FUZZ_BUILD:-$root/build/fuzz}"
targets=(fuzz_scheme_request fuzz_message)

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "$target: not built ($binary missing); build the fuzz preset first" >&2
    status=1
    continue
  fi
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  # -timeout: one input taking longer than that counts as a hang; -rss_limit_mb: as a leak.
  if "$binary" "$corpus" "$root/fuzz/seeds/$target" -dict="$root/fuzz/bridge.dict" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    units="$(find "$corpus" -type f | wc -l)"
    echo "$target: ${runs:-?} executions in ${took:-$seconds} s, no crash (corpus: $units inputs)"
  else
    echo "$target: FAILED; the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
