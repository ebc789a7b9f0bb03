#!/usr/bin/python3
"""Draws the wizard's side image from the program's icon: wizard_art.py <icon.ico> <folder>.

Writes wizard-100.bmp, wizard-150.bmp and wizard-200.bmp (164 x 314 pixels at 100 %, the size of
the image on NSIS's welcome and finish pages, and 1.5 and 2 times that): the icon's largest image,
scaled down once here, on the icon's own ink gradient. The installer shows the one that matches the
monitor's DPI, so no image is stretched up. Uses ImageMagick (/usr/bin/convert); the same inputs give
the same bytes.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

WIDTH, HEIGHT = 164, 314
ICON = 64                   # the monogram's size at 100 %
INK_TOP, INK_BOTTOM = "#2B3344", "#121620"
SCALES = {"100": 1.0, "150": 1.5, "200": 2.0}


def largest_image(ico: bytes) -> bytes:
    count = int.from_bytes(ico[4:6], "little")
    best = b""
    for i in range(count):
        entry = ico[6 + 16 * i: 22 + 16 * i]
        size = int.from_bytes(entry[8:12], "little")
        offset = int.from_bytes(entry[12:16], "little")
        image = ico[offset: offset + size]
        if not image.startswith(b"\x89PNG"):
            raise SystemExit("icon.ico: every image must be a PNG stream")
        if int.from_bytes(image[16:20], "big") > int.from_bytes(best[16:20] or b"\0", "big"):
            best = image
    return best


def main(ico_path, folder):
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        png = Path(tmp) / "icon.png"
        png.write_bytes(largest_image(Path(ico_path).read_bytes()))
        for name, scale in SCALES.items():
            w, h, s = round(WIDTH * scale), round(HEIGHT * scale), round(ICON * scale)
            subprocess.run(["/usr/bin/convert", "-size", f"{w}x{h}", f"gradient:{INK_TOP}-{INK_BOTTOM}",
                            "(", str(png), "-filter", "Lanczos", "-resize", f"{s}x{s}", ")",
                            "-gravity", "north", "-geometry", f"+0+{round(40 * scale)}", "-composite",
                            "-alpha", "off", "-type", "TrueColor", "+set", "date:create",
                            "+set", "date:modify", f"BMP3:{out / f'wizard-{name}.bmp'}"],
                           check=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
