#!/usr/bin/env bash
# Builds CartTorvanel.exe and starts it. On Windows, copy build/windows/src/CartTorvanel.exe and
# double-click it. Here it runs under Wine, which has no WebView2 runtime, so it shows the
# missing-runtime dialog and ends with exit code 101 once the dialog is dismissed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target CartTorvanel

exe="$root/build/windows/src/CartTorvanel.exe"
export WINEPREFIX="$root/build/windows/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winebrowser.exe,winedbg.exe=d"
pids=()
cleanup() { wineserver -k 2>/dev/null || true; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  # No screen here: give Wine a virtual one, and dismiss the dialog after a screenshot.
  headless=1
  n=99; while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "[run] creating the Wine prefix"; wineboot -i >/dev/null 2>&1; }

echo "[run] starting $exe under Wine"
wine "$exe" & app=$!
if [ "$headless" = 1 ]; then
  for _ in $(seq 300); do xdotool search --name '^Error$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 1
  /usr/bin/import -window root "$root/build/windows/run-screenshot.png" && \
    echo "[run] screenshot: build/windows/run-screenshot.png"
  xdotool search --name '^Error$' windowactivate --sync key Return >/dev/null 2>&1 || true
fi
set +e
wait "$app"; code=$?
echo "[run] CartTorvanel.exe exited with code $code"
