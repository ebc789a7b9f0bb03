#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine. Safe to run again:
# it only installs what is missing and says what it does.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf '[setup] %s\n' "$*"; }

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The cross compilers are the win32 thread model's, called by their full names
# (cmake/mingw-w64.cmake): the C++ runtime's static guards and exception records then rest on the
# system's own primitives, without the POSIX thread layer (winpthreads) that the posix model links
# into every program, and that alone would put the executable over its size goal.
apt_packages=(
  cmake g++ make ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-win32
  wine wine64 fonts-wine
  xvfb xauth xdotool wmctrl openbox x11-utils imagemagick
  icoutils python3-pefile
  chromium openssl ca-certificates
  nsis osslsigncode git
  python3-jsonschema python3-yaml
)

missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  say "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_ apt-get update -qq
  sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  say "Debian packages: all present"
fi

# Browser tests drive Debian's Chromium through playwright-core; never download a browser.
if [ -f "$here/tests/browser/package.json" ]; then
  if [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
    say "installing npm packages for the browser tests"
    (cd "$here/tests/browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  else
    say "npm packages: present"
  fi
fi

say "done"
