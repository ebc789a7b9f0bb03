#!/usr/bin/env bash
# Runs every test layer from a clean clone: set-up, both builds, unit tests, browser tests in
# Chromium, PE checks, release checks (installer, signing, reproducible build), the real executable
# and the installer under Wine, brief fuzzing, and the benchmarks' figures.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

failed=()
step() {   # step <name> <command...>
  local name="$1"; shift
  printf '\n=== %s ===\n' "$name"
  local t0=$SECONDS
  if "$@"; then printf '=== %s: passed (%ss)\n' "$name" $((SECONDS - t0))
  else printf '=== %s: FAILED (%ss)\n' "$name" $((SECONDS - t0)); failed+=("$name"); fi
}

bash scripts/setup.sh || exit 1

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
step "native build" build native
step "windows build" build windows
step "fuzz build" build fuzz

export CART_NATIVE_BUILD="$root/build/native"
export CART_WINDOWS_BUILD="$root/build/windows"
export CART_FUZZ_BUILD="$root/build/fuzz"

step "unit tests" ctest --test-dir build/native --output-on-failure --timeout 120
step "browser tests" bash -c 'cd tests/browser && node --test --test-concurrency=1 --test-timeout=120000 .'
step "executable checks" /usr/bin/python3 -m unittest discover -s tests/exe -p 'test_*.py'
# The installer's PE checks, signing, and a second checkout's build compared byte for byte.
step "release checks" /usr/bin/python3 -m unittest discover -s tests/release -p 'test_*.py'
step "wine tests" /usr/bin/python3 -m unittest discover -s tests/wine -p 'test_*.py'
step "fuzzing (brief)" bash scripts/fuzz.sh 15
step "benchmarks" bash scripts/bench.sh
step "installer figures" /usr/bin/python3 benchmarks/installer_figures.py

if [ "${#failed[@]}" -gt 0 ]; then
  printf '\nFAILED: %s\n' "${failed[*]}"
  exit 1
fi
printf '\nAll test layers passed.\n'
