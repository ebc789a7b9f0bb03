#!/usr/bin/env bash
# Remakes icons/icon.ico: the TORVANEL monogram (a bone-white "T" whose stem ends in a "V" point)
# on an ink rounded square, in six sizes. The build uses the committed icon.ico; run this only to
# change the artwork. Needs ImageMagick (/usr/bin/convert), icoutils and /usr/bin/python3.
#
# Every size is drawn on its own pixel grid (edges snapped to whole pixels, then drawn 8x larger
# and box-averaged down), so the 16 px image stays crisp instead of being a blurred 128 px one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/icon.ico}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert=/usr/bin/convert
ink_top='#2B3344'
ink_bottom='#121620'
bone='#F1E8D8'
copper='#C98A4B'
ss=8   # supersampling factor

draw_size() {   # draw_size <pixels> <out.png>
  local s=$1 png=$2
  # Geometry in target pixels; the awk block snaps it to the grid and scales it by $ss.
  read -r big m1 m2 r bx0 by0 bx1 by1 sx0 sx1 sy1 tip ux0 uy0 ux1 uy1 < <(awk -v s="$s" -v k="$ss" '
    function rnd(x) { return int(x + 0.5) }
    BEGIN {
      m  = rnd(s * 0.03)                       # transparent margin around the tile
      r  = (s - 2 * m) * 0.21                  # corner radius of the tile
      bh = rnd(s * 0.16); if (bh < 2) bh = 2   # bar height
      sw = rnd(s * 0.19); if (sw < 2) sw = 2   # stem width, same parity as s so it centres
      if ((s - sw) % 2) sw++
      bx0 = rnd(s * 0.21); bx1 = s - bx0       # bar spans symmetric about the centre
      by0 = rnd(s * 0.21); by1 = by0 + bh
      sx0 = (s - sw) / 2;  sx1 = sx0 + sw
      sy1 = rnd(s * 0.60)                      # where the stem turns into the V point
      tip = sy1 + sw * 1.1
      # copper rule under the monogram, only where there is room for it to read
      uh = rnd(s * 0.035); if (s < 48) uh = 0
      ux0 = rnd(s * 0.36); ux1 = s - ux0; uy0 = rnd(s * 0.83); uy1 = uy0 + uh
      printf "%d %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g\n", s * k, m * k, (s - m) * k - 1, r * k,
        bx0 * k, by0 * k, bx1 * k - 1, by1 * k - 1, sx0 * k, sx1 * k - 1, sy1 * k, tip * k,
        ux0 * k, uy0 * k, ux1 * k - 1, (uh ? uy1 * k - 1 : -1)
    }')
  local cx; cx=$(awk -v a="$sx0" -v b="$sx1" 'BEGIN { printf "%g", (a + b + 1) / 2 }')
  local rule=()
  if [ "${uy1%.*}" -ge 0 ]; then rule=(-fill "$copper" -draw "rectangle $ux0,$uy0 $ux1,$uy1"); fi
  "$convert" -size "${big}x${big}" "gradient:${ink_top}-${ink_bottom}" \
    \( -size "${big}x${big}" xc:black -fill white -draw "roundrectangle $m1,$m1 $m2,$m2 $r,$r" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -fill "$bone" -draw "rectangle $bx0,$by0 $bx1,$by1" \
    -draw "rectangle $sx0,$by1 $sx1,$sy1" \
    -draw "polygon $sx0,$sy1 $((${sx1%.*} + 1)),$sy1 $cx,$tip" \
    "${rule[@]}" \
    -filter Box -resize "${s}x${s}" \
    -strip -interlace none -define png:exclude-chunks=date,time "PNG32:$png"
}

sizes=(16 24 32 48 64 128)
raws=()
for s in "${sizes[@]}"; do
  draw_size "$s" "$work/icon-$s.png"
  raws+=("--raw=$work/icon-$s.png")
done

# Every image must be an 8-bit RGBA (colour type 6), non-interlaced PNG of its exact size.
/usr/bin/python3 - "$work" "${sizes[@]}" <<'EOF'
import struct, sys
work, sizes = sys.argv[1], [int(a) for a in sys.argv[2:]]
for s in sizes:
    data = open(f"{work}/icon-{s}.png", "rb").read()
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR" or (w, h, depth, ctype, interlace) != (s, s, 8, 6, 0):
        sys.exit(f"icon-{s}.png: {w}x{h} depth {depth} colour type {ctype} interlace {interlace}")
EOF

icotool -c -o "$work/icon.ico" "${raws[@]}"

# The icon group must say 0 colours, 1 plane, 32 bpp for every entry. icotool 0.32 writes exactly
# that for PNG entries; the directory is pinned anyway so another icotool cannot change it.
/usr/bin/python3 - "$work/icon.ico" "$out" <<'EOF'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, "rb").read())
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
assert (reserved, kind) == (0, 1), "not an icon file"
for i in range(count):
    off = 6 + 16 * i
    w, h, colours, res, planes, bpp, size, at = struct.unpack_from("<BBBBHHII", data, off)
    assert data[at:at + 8] == b"\x89PNG\r\n\x1a\n", f"entry {i} is not a PNG stream"
    struct.pack_into("<BBBBHHII", data, off, w, h, 0, 0, 1, 32, size, at)
open(dst, "wb").write(data)
EOF

if [ -n "${KEEP_PNG_DIR:-}" ]; then cp "$work"/icon-*.png "$KEEP_PNG_DIR"/; fi
echo "wrote $out"
