#!/usr/bin/env bash
# Runs the benchmarks briefly and prints their figures. Builds nothing: scripts/test.sh builds the
# native preset. Each entry of `benches` is one program of the native build plus its arguments;
# add a line for another benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CART_NATIVE_BUILD:-$root/build/native}"

benches=(
  "benchmarks/bridge_bench --benchmark_min_time=0.5"
)

status=0
for entry in "${benches[@]}"; do
  read -r -a words <<<"$entry"
  program="$build/${words[0]}"
  printf '\n--- %s\n' "${words[0]}"
  if [ ! -x "$program" ]; then
    echo "not built: $program" >&2
    status=1
    continue
  fi
  "$program" "${words[@]:1}" || status=1
done

printf '\n--- %s\n' "benchmarks/size_breakdown.py (windows build)"
windows="${CART_WINDOWS_BUILD:-$root/build/windows}"
/usr/bin/python3 "$root/benchmarks/size_breakdown.py" "$windows/src/CartTorvanel.map" \
  "$windows/src/CartTorvanel.exe" || status=1

printf '\n--- %s\n' "benchmarks/launch_cost.py (Wine, windows build)"
/usr/bin/python3 "$root/benchmarks/launch_cost.py" || status=1

printf '\n--- %s\n' "benchmarks/idle_cpu.py (Wine, windows build)"
/usr/bin/python3 "$root/benchmarks/idle_cpu.py" 10 || status=1
exit "$status"
