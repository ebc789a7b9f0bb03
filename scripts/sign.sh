#!/usr/bin/env bash
# Signs a release with osslsigncode (Authenticode, SHA-256): CartTorvanel.exe, the uninstaller the
# installer carries, and the installer itself. Builds nothing: build the windows preset first.
#
#   scripts/sign.sh --cert CERT --key KEY [--pass-file FILE] [--timestamp URL] [--out DIR]
#
# CERT is the code-signing certificate (PEM, with its intermediates) and KEY its private key (PEM;
# when it is encrypted, --pass-file names a file holding the passphrase: it never goes on a
# command line). --timestamp names an RFC 3161 timestamp server, so that the signature outlives the
# certificate. The same values may come from CART_SIGN_CERT, CART_SIGN_KEY, CART_SIGN_PASS_FILE and
# CART_SIGN_TIMESTAMP. The signed files go to DIR (default build/windows/release):
#   CartTorvanel.exe, CartTorvanel-<version>-setup.exe, and Uninstall.exe (the signed uninstaller
#   as the installer carries it, kept only so that it can be verified), and winget/, the Windows
#   Package Manager manifest of the signed installer.
# Without a certificate and key it signs nothing, says so, and ends with 0.
#
# (`scripts/sign.sh --file FILE [COPY]` signs one file in place with the CART_SIGN_* values, and
#  copies the result to COPY; makensis calls it for the installer and the uninstaller.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[sign] %s\n' "$*" >&2; }

sign_file() {   # sign_file <file>: signs in place
  local file="$1" signed="$1.signing"
  local args=(sign -certs "$CART_SIGN_CERT" -key "$CART_SIGN_KEY" -h sha256 -n CartTorvanel)
  if [ -n "${CART_SIGN_PASS_FILE:-}" ]; then args+=(-readpass "$CART_SIGN_PASS_FILE"); fi
  if [ -n "${CART_SIGN_TIMESTAMP:-}" ]; then args+=(-ts "$CART_SIGN_TIMESTAMP"); fi
  rm -f "$signed"
  if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    say "signing $(basename "$file") failed"
    return 1
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
}

if [ "${1:-}" = "--file" ]; then
  [ $# -ge 2 ] || { say "--file needs a file"; exit 2; }
  sign_file "$2"
  if [ -n "${3:-}" ]; then cp -f "$2" "$3"; fi
  exit 0
fi

out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) CART_SIGN_CERT="$2"; shift 2 ;;
    --key) CART_SIGN_KEY="$2"; shift 2 ;;
    --pass-file) CART_SIGN_PASS_FILE="$2"; shift 2 ;;
    --timestamp) CART_SIGN_TIMESTAMP="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) say "unknown argument: $1 (see --help)"; exit 2 ;;
  esac
done

build="${CART_WINDOWS_BUILD:-$root/build/windows}"
if [ -z "${CART_SIGN_CERT:-}" ] || [ -z "${CART_SIGN_KEY:-}" ]; then
  say "NO CERTIFICATE GIVEN (--cert and --key): nothing is signed."
  say "The unsigned installer is $(ls "$build"/src/CartTorvanel-*-setup.exe 2>/dev/null || echo "not built yet")."
  exit 0
fi
for f in "$CART_SIGN_CERT" "$CART_SIGN_KEY" ${CART_SIGN_PASS_FILE:+"$CART_SIGN_PASS_FILE"}; do
  [ -r "$f" ] || { say "cannot read $f"; exit 2; }
done
command -v osslsigncode >/dev/null || { say "osslsigncode is missing (scripts/setup.sh installs it)"; exit 2; }
exe="$build/src/CartTorvanel.exe"
settings="$build/installer/settings.nsh"
[ -f "$exe" ] && [ -f "$settings" ] || { say "build the windows preset first ($exe, $settings)"; exit 2; }
version="$(sed -n 's/^ *!define PRODUCT_VERSION "\(.*\)"$/\1/p' "$settings")"

out="${out:-$build/release}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
export CART_SIGN_CERT CART_SIGN_KEY CART_SIGN_PASS_FILE="${CART_SIGN_PASS_FILE:-}" \
       CART_SIGN_TIMESTAMP="${CART_SIGN_TIMESTAMP:-}"
if [ -z "$CART_SIGN_TIMESTAMP" ]; then say "no timestamp server given: the signatures carry no timestamp"; fi

say "signing CartTorvanel.exe"
cp -f "$exe" "$out/CartTorvanel.exe"
sign_file "$out/CartTorvanel.exe"

setup="$out/CartTorvanel-$version-setup.exe"
say "building and signing $(basename "$setup") and its uninstaller"
cmake -DMAKENSIS="$(command -v makensis)" \
      -DSCRIPT="$root/installer/CartTorvanel.nsi" \
      -DSETTINGS="$settings" \
      -DPROGRAM_EXE="$out/CartTorvanel.exe" \
      -DICON="$root/icons/icon.ico" \
      -DOUTFILE="$setup" \
      -DSOURCE_DIR="$root" \
      -DSIGN_COMMAND="bash '$root/scripts/sign.sh' --file" \
      -DUNINSTALLER_COPY="$out/Uninstall.exe" \
      -DWINGET_OUT="$out/winget" \
      -P "$root/installer/BuildInstaller.cmake"

say "signed: $out/CartTorvanel.exe, $setup (and $out/Uninstall.exe, as carried inside)"
