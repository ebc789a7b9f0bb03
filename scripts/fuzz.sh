#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 60), or for the given number of
# executions (--runs N), and prints how many inputs ran, for how long, without a crash, and the
# coverage reached. Builds nothing: scripts/test.sh builds the fuzz preset (cmake --preset fuzz &&
# cmake --build --preset fuzz). The growing corpus lives under the fuzz build; the checked-in
# seeds and the dictionaries are in fuzz/.
# scripts/fuzz_soak.sh runs the same targets for longer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="$2" -max_total_time=0)
else
  limit=(-max_total_time="${1:-60}")
fi
build="${CART_FUZZ_BUILD:-$root/build/fuzz}"
# The longest input libFuzzer makes: short for the brief run; the soak sets it to the cap.
max_len="${CART_FUZZ_MAX_LEN:-65536}"
targets=(fuzz_scheme_request fuzz_scheme_exchange fuzz_message fuzz_url fuzz_content_scheme fuzz_version_resource fuzz_runtime_lookup)
dictionary() {   # the tokens each target's input is made of
  case "$1" in
    fuzz_url|fuzz_content_scheme) echo "$root/fuzz/url.dict" ;;
    fuzz_version_resource) echo "$root/fuzz/version.dict" ;;
    fuzz_runtime_lookup) echo "$root/fuzz/runtime_lookup.dict" ;;
    *) echo "$root/fuzz/bridge.dict" ;;
  esac
}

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
  started=$SECONDS
  if "$binary" "$corpus" "$root/fuzz/seeds/$target" -dict="$(dictionary "$target")" \
       "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix="$build/$target-" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    units="$(find "$corpus" -type f | wc -l)"
    # libFuzzer's last status line: "#N DONE cov: C ft: F corp: ..." (edges and features covered).
    cov="$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$log" | tail -1)"
    echo "$target: ${runs:-?} executions in ${took:-$((SECONDS - started))} s, no crash; coverage: ${cov:-?} (corpus: $units inputs)"
  else
    echo "$target: FAILED; the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
