"""PE checks of the shipped CartTorvanel.exe: header, imports and every resource.

Run with /usr/bin/python3 (needs Debian's python3-pefile). The executable is
$CART_WINDOWS_BUILD/src/CartTorvanel.exe, by default <repo>/build/windows/src/CartTorvanel.exe.
"""

import os
import pathlib
import struct
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CART_WINDOWS_BUILD") or REPO / "build" / "windows")
EXE = BUILD / "src" / "CartTorvanel.exe"

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US = 1033
ICON_GROUP = 32512
ICON_SIZES = {1: 16, 2: 24, 3: 32, 4: 48, 5: 64, 6: 128}

# The DLLs Windows always maps from the system, whatever sits beside the executable: the
# KnownDLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs), ntdll and kernelbase, which are never searched for, and comctl32, which the
# manifest binds to the side-by-side assembly. Any other import would be looked up in the
# executable's folder first (Downloads, say), so it is loaded from System32 at run time instead.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll",
    "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "wldap32.dll", "ws2_32.dll",
    "ntdll.dll", "kernelbase.dll",
}
IMPORTABLE_DLLS = KNOWN_DLLS | {"comctl32.dll"}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}


class _Exe:
    """The parsed executable, loaded once; a missing file is remembered, not raised."""

    pe = None
    problem = None

    @classmethod
    def get(cls, test):
        if cls.pe is None and cls.problem is None:
            if not EXE.is_file():
                cls.problem = (f"{EXE} does not exist: build it first "
                               f"(cmake --preset windows && cmake --build --preset windows) "
                               f"or point CART_WINDOWS_BUILD at a windows build directory")
            else:
                try:
                    cls.pe = pefile.PE(str(EXE), fast_load=False)
                except pefile.PEFormatError as e:
                    cls.problem = f"{EXE} is not a PE file: {e}"
        if cls.problem:
            test.fail(cls.problem)
        return cls.pe


def resources(pe):
    """{(type, id): {language: bytes}} for every resource of the image."""
    out = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in root.entries if root else []:
        for rid in rtype.directory.entries:
            key = (rtype.id if rtype.name is None else str(rtype.name),
                   rid.id if rid.name is None else str(rid.name))
            for lang in rid.directory.entries:
                d = lang.data.struct
                out.setdefault(key, {})[lang.id] = pe.get_data(d.OffsetToData, d.Size)
    return out


def version_tree(data):
    """Parses a VS_VERSIONINFO block into (key, type, value, children) nodes, keeping order."""

    def align(n):
        return (n + 3) & ~3

    def node(off):
        length, value_len, vtype = struct.unpack_from("<HHH", data, off)
        end = off + length
        k = off + 6
        while data[k:k + 2] != b"\0\0":
            k += 2
        key = data[off + 6:k].decode("utf-16-le")
        pos = align(k + 2)
        if vtype == 1:   # text, its length counted in UTF-16 units
            size = value_len * 2
            value = data[pos:min(pos + size, end)].decode("utf-16-le").split("\0", 1)[0]
        else:
            size = value_len
            value = data[pos:pos + size]
        pos = align(pos + size)
        children = []
        while pos < end:
            child, pos = node(pos)
            children.append(child)
            pos = align(pos)
        return (key, vtype, value, children), end

    return node(0)[0]


def png_chunks(data):
    """[(type, body)] of a PNG stream, checking the signature, every CRC and the final IEND."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        ctype = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        assert zlib.crc32(ctype + body) == crc, f"bad CRC in {ctype!r} chunk"
        chunks.append((ctype, body))
        pos += 12 + length
    assert chunks and chunks[-1][0] == b"IEND", "PNG stream does not end with IEND"
    return chunks


class HeaderTest(unittest.TestCase):
    def test_x86_64_gui_image(self):
        pe = _Exe.get(self)
        self.assertEqual(pe.FILE_HEADER.Machine, 0x8664, "machine is not x86-64")
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B, "not a PE32+ image")
        self.assertTrue(pe.is_exe() and not pe.is_dll(), "not an executable image")
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 2, "subsystem is not Windows GUI")
        self.assertEqual((pe.OPTIONAL_HEADER.MajorSubsystemVersion,
                          pe.OPTIONAL_HEADER.MinorSubsystemVersion), (6, 0))

    def test_main_thread_stack(self):
        pe = _Exe.get(self)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfStackReserve, 1048576)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfStackCommit, 4096)

    def test_dll_characteristics(self):
        flags = _Exe.get(self).OPTIONAL_HEADER.DllCharacteristics
        for bit, name in [(0x0040, "DYNAMIC_BASE"), (0x0100, "NX_COMPAT"),
                          (0x0020, "HIGH_ENTROPY_VA")]:
            self.assertTrue(flags & bit, f"{name} missing from DllCharacteristics {flags:#06x}")

    def test_imports_only_dlls_windows_takes_from_the_system(self):
        pe = _Exe.get(self)
        tables = {"import": getattr(pe, "DIRECTORY_ENTRY_IMPORT", []),
                  "delay import": getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])}
        for table, entries in tables.items():
            dlls = [e.dll.decode("ascii") for e in entries]
            foreign = [d for d in dlls if d.lower() not in IMPORTABLE_DLLS]
            with self.subTest(table=table):
                self.assertEqual(foreign, [], f"the {table} table names DLLs that Windows would look "
                                              f"for beside the executable; all: {', '.join(dlls)}")

    def test_registers_for_windows_restart_after_an_update(self):
        """Windows reopens after an update restart only the programs that asked it to, with
        RegisterApplicationRestart: the store's is imported from kernel32 (a KnownDLL)."""
        pe = _Exe.get(self)
        kernel32 = [e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.decode("ascii").lower() == "kernel32.dll"]
        names = {i.name for e in kernel32 for i in e.imports}
        self.assertIn(b"RegisterApplicationRestart", names)


class ResourceTest(unittest.TestCase):
    def res(self):
        return resources(_Exe.get(self))

    def one(self, rtype, rid):
        langs = self.res().get((rtype, rid))
        self.assertIsNotNone(langs, f"resource type {rtype} id {rid} is missing")
        self.assertEqual(list(langs), [LANG_EN_US],
                         f"resource type {rtype} id {rid} languages")
        return langs[LANG_EN_US]

    def test_exact_resource_set_all_en_us(self):
        res = self.res()
        expected = {(RT_ICON, i) for i in ICON_SIZES}
        expected |= {(RT_GROUP_ICON, ICON_GROUP), (RT_VERSION, 1), (RT_MANIFEST, 1)}
        self.assertEqual(set(res), expected)
        for key, langs in res.items():
            self.assertEqual(list(langs), [LANG_EN_US], f"languages of resource {key}")

    def test_version_block(self):
        key, _, fixed, children = version_tree(self.one(RT_VERSION, 1))
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(len(fixed), 52, "fixed part has the wrong size")
        names = ["Signature", "StrucVersion", "FileVersionMS", "FileVersionLS",
                 "ProductVersionMS", "ProductVersionLS", "FileFlagsMask", "FileFlags",
                 "FileOS", "FileType", "FileSubtype", "FileDateMS", "FileDateLS"]
        want = [0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x40004, 1, 0, 0, 0]
        got = struct.unpack("<13I", fixed)
        for name, w, g in zip(names, want, got):
            self.assertEqual(g, w, f"{name} is {g:#x}, expected {w:#x}")

        blocks = {c[0]: c for c in children}
        self.assertEqual(sorted(c[0] for c in children), ["StringFileInfo", "VarFileInfo"])

        tables = blocks["StringFileInfo"][3]
        self.assertEqual([t[0] for t in tables], ["000004b0"], "string tables")
        strings = [(s[0], s[2]) for s in tables[0][3]]
        self.assertEqual(strings, [("CompanyName", "torvanel"),
                                   ("FileDescription", "CartTorvanel"),
                                   ("FileVersion", "1.0.0"),
                                   ("ProductName", "CartTorvanel"),
                                   ("ProductVersion", "1.0.0")])

        variables = blocks["VarFileInfo"][3]
        self.assertEqual([(v[0], v[2]) for v in variables],
                         [("Translation", struct.pack("<HH", 0x0000, 0x04B0))])

    def test_icon_group_of_six_png_images(self):
        group = self.one(RT_GROUP_ICON, ICON_GROUP)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6), "icon group header")
        self.assertEqual(len(group), 6 + 14 * count)
        seen = []
        for i in range(count):
            w, h, colours, _, planes, bpp, size, rid = struct.unpack_from("<BBBBHHIH", group,
                                                                         6 + 14 * i)
            seen.append(rid)
            px = ICON_SIZES.get(rid)
            with self.subTest(icon=rid):
                self.assertIsNotNone(px, f"unexpected icon id {rid}")
                self.assertEqual((w or 256, h or 256), (px, px), "entry size")
                self.assertEqual((colours, planes, bpp), (0, 1, 32),
                                 "entry must say 0 colours, 1 plane, 32 bpp")
                image = self.one(RT_ICON, rid)
                self.assertEqual(size, len(image), "bytes-in-res differs from the RT_ICON size")
                chunks = png_chunks(image)
                self.assertEqual(chunks[0][0], b"IHDR", "first PNG chunk is not IHDR")
                iw, ih, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
                self.assertEqual((iw, ih), (px, px), "PNG size")
                self.assertEqual((depth, ctype, interlace), (8, 6, 0),
                                 "PNG must be 8-bit RGBA (colour type 6), not interlaced")
        self.assertEqual(seen, list(ICON_SIZES), "icon ids in the group")

    def test_manifest(self):
        root = ET.fromstring(self.one(RT_MANIFEST, 1))
        ns = "{" + ASM_V1 + "}"
        self.assertEqual(root.tag, ns + "assembly")
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})

        local = {el.tag.rsplit("}", 1)[-1] for el in root.iter()}
        for name in ["trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness",
                     "compatibility", "supportedOS"]:
            self.assertNotIn(name, local, f"manifest must not declare {name}")

        self.assertEqual([c.tag for c in root], [ns + "dependency"],
                         "the manifest holds exactly one dependency and nothing else")
        dependent = list(root[0])
        self.assertEqual([c.tag for c in dependent], [ns + "dependentAssembly"])
        identity = list(dependent[0])
        self.assertEqual([c.tag for c in identity], [ns + "assemblyIdentity"])
        self.assertEqual(identity[0].attrib, COMMON_CONTROLS)
        self.assertEqual(list(identity[0]), [])


if __name__ == "__main__":
    unittest.main()
