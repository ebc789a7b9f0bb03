#!/usr/bin/python3
"""Sets the time stamp in a PE file's COFF header: pe_timestamp.py <file> <seconds since 1970>.

makensis runs it (!packhdr) on the installer's stub, whose header otherwise carries the time at
which the NSIS package itself was built; the installer and the uninstaller it writes then carry
the release's time (SOURCE_DATE_EPOCH, else the last commit) instead.
"""
import struct
import sys


def main(path, seconds):
    with open(path, "r+b") as f:
        data = f.read(0x400)
        if data[:2] != b"MZ":
            raise SystemExit(f"{path}: not a PE file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: no PE signature")
        f.seek(pe + 8)   # signature (4), machine (2), number of sections (2)
        f.write(struct.pack("<I", int(seconds) & 0xFFFFFFFF))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
