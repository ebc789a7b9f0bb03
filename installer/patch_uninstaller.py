#!/usr/bin/python3
"""Gives the uninstaller a description of its own: patch_uninstaller.py <Uninstall.exe> <product>.

The installer and the uninstaller share NSIS's stub and so its version block, whose FileDescription
is "<product> Setup". makensis runs this (!uninstfinalize) on the finished uninstaller before it is
signed: the description becomes "Remove <product>", written in place (the value's slot, with the
padding that follows it, holds it), and NSIS's integrity check is brought up to date: a CRC-32 of
the file from offset 512 (past the headers that signing changes) to the check itself.
"""
import struct
import sys
import zlib


def patch_description(data: bytearray, product: str):
    key = "FileDescription\0".encode("utf-16-le")
    at = data.find(key)
    if at < 6 or data.find(key, at + 1) >= 0:
        raise SystemExit("expected exactly one FileDescription in the version block")
    start = at - 6                                     # wLength, wValueLength, wType, then the key
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    value = (at + len(key) + 3) & ~3                   # the value starts on a 32-bit boundary
    old = data[value:value + 2 * value_length].decode("utf-16-le")
    if kind != 1 or old != f"{product} Setup\0":
        raise SystemExit(f"unexpected FileDescription {old!r}")
    slot_end = (start + length + 3) & ~3               # the padding before the next entry is ours
    new = f"Remove {product}\0".encode("utf-16-le")
    if value + len(new) > slot_end:
        raise SystemExit("the uninstaller's description does not fit")
    data[value:slot_end] = new + b"\0" * (slot_end - value - len(new))
    struct.pack_into("<HH", data, start, value + len(new) - start, len(new) // 2)


def update_crc(data: bytearray):
    # NSIS's first header: flags, 0xDEADBEEF, "NullsoftInst", header length, length of the data
    # from the first header to the end, which ends with the CRC.
    at = data.find(struct.pack("<I", 0xDEADBEEF) + b"NullsoftInst")
    if at < 4:
        raise SystemExit("no NSIS header")
    first = at - 4
    total = struct.unpack_from("<I", data, first + 24)[0]
    end = first + total - 4
    struct.pack_into("<I", data, end, zlib.crc32(bytes(data[512:end])))


def main(path, product):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        patch_description(data, product)
        update_crc(data)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
