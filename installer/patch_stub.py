#!/usr/bin/python3
"""Makes NSIS's installer stub the release's own: patch_stub.py <file> <seconds since 1970> <product>.

makensis runs it (!packhdr) on the stub, which the installer and the uninstaller it writes share.
- The COFF header's time stamp, otherwise the time at which the NSIS package itself was built,
  becomes the release's time (SOURCE_DATE_EPOCH, else the last commit).
- The manifest names the product's own assembly and description instead of Nullsoft's and the
  NSIS build's. It is rewritten in place, padded with blanks to its old length, so no offset in
  the file moves.
"""
import re
import struct
import sys


def own_manifest(manifest: bytes, product: str) -> bytes:
    text = manifest.decode("utf-8")
    text, identities = re.subn(r'(<assemblyIdentity\b[^>]*\bname=")Nullsoft\.NSIS\.exehead(")',
                               rf"\g<1>torvanel.{product}.Setup\g<2>", text)
    text, descriptions = re.subn(r"<description>[^<]*</description>",
                                 f"<description>{product} Setup</description>", text)
    if identities != 1 or descriptions != 1:
        raise SystemExit("the stub's manifest does not have the expected form")
    ours = text.encode("utf-8")
    if len(ours) > len(manifest):
        raise SystemExit("the product's manifest is longer than the stub's")
    return ours + b" " * (len(manifest) - len(ours))


def main(path, seconds, product):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:2] != b"MZ":
            raise SystemExit(f"{path}: not a PE file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: no PE signature")
        # signature (4), machine (2), number of sections (2), then the time stamp
        struct.pack_into("<I", data, pe + 8, int(seconds) & 0xFFFFFFFF)
        start = data.find(b"<?xml")
        end = data.find(b"</assembly>", start)
        if start < 0 or end < 0:
            raise SystemExit(f"{path}: no manifest")
        end += len(b"</assembly>")
        data[start:end] = own_manifest(bytes(data[start:end]), product)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
