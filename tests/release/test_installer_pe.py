"""PE checks of the shipped installer: a 64-bit program that asks for no elevation, with its own
version block from the program's identity, a manifest of its own (per-monitor DPI aware, naming
CartTorvanel rather than NSIS) and the program's icon.

Run with /usr/bin/python3 (Debian's python3-pefile)."""
import os
import sys
import unittest
from xml.etree import ElementTree
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))
SETUP = BUILD / "src" / "CartTorvanel-1.0.0-setup.exe"
RT_ICON, RT_MANIFEST = 3, 24


def icon_images(ico: bytes):
    """The image streams of an .ico file, in its order."""
    count = int.from_bytes(ico[4:6], "little")
    images = []
    for i in range(count):
        entry = ico[6 + 16 * i: 22 + 16 * i]
        size = int.from_bytes(entry[8:12], "little")
        offset = int.from_bytes(entry[12:16], "little")
        images.append(ico[offset: offset + size])
    return images


class InstallerPeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SETUP.exists():
            raise FileNotFoundError(f"{SETUP} is not built (cmake --build --preset windows)")
        cls.pe = pefile.PE(str(SETUP))

    def test_64_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x10000, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x10000, 0))
        strings = {k.decode(): v.decode() for fi in self.pe.FileInfo[0] if hasattr(fi, "StringTable")
                   for table in fi.StringTable for k, v in table.entries.items()}
        self.assertEqual(strings, {
            "CompanyName": "torvanel", "FileDescription": "CartTorvanel Setup",
            "FileVersion": "1.0.0", "ProductName": "CartTorvanel", "ProductVersion": "1.0.0",
            "LegalCopyright": "Copyright torvanel"})

    def manifest(self):
        manifests = [e for e in self.pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == RT_MANIFEST]
        data = manifests[0].directory.entries[0].directory.entries[0].data.struct
        return self.pe.get_data(data.OffsetToData, data.Size).decode()

    def test_no_elevation(self):
        self.assertIn('level="asInvoker"', self.manifest())

    def test_own_manifest(self):
        manifest = ElementTree.fromstring(self.manifest().strip())
        ns = {"asm": "urn:schemas-microsoft-com:asm.v1",
              "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        identity = manifest.find("asm:assemblyIdentity", ns)
        self.assertEqual(identity.get("name"), "torvanel.CartTorvanel.Setup")
        self.assertEqual(manifest.find("asm:description", ns).text, "CartTorvanel Setup")
        self.assertEqual(manifest.find(".//ws16:dpiAwareness", ns).text, "PerMonitorV2,System")
        self.assertNotIn("nullsoft", self.manifest().lower())

    def test_carries_the_program_icon(self):
        ours = icon_images((ROOT / "icons" / "icon.ico").read_bytes())
        icons = [e for e in self.pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == RT_ICON][0]
        stored = []
        for entry in icons.directory.entries:
            data = entry.directory.entries[0].data.struct
            stored.append(self.pe.get_data(data.OffsetToData, data.Size))
        self.assertEqual(sorted(stored), sorted(ours))


class InstallerPluginPeTest(unittest.TestCase):
    """The installer's own plug-in (installer/plugin/), which NSIS extracts next to its own: 64-bit,
    built without a time stamp, exporting the three calls the script makes, and importing only DLLs
    that Windows always takes from the system (what else it uses, it loads from System32)."""

    def test_plugin(self):
        plugin = BUILD / "installer" / "plugins" / "CartTorvanelSetup.dll"
        if not plugin.exists():
            raise FileNotFoundError(f"{plugin} is not built (cmake --build --preset windows)")
        sys.path.insert(0, str(ROOT / "tests" / "exe"))
        from test_pe import KNOWN_DLLS
        pe = pefile.PE(str(plugin))
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
        self.assertEqual(sorted(e.name for e in pe.DIRECTORY_ENTRY_EXPORT.symbols),
                         [b"AskRetry", b"HolderNames", b"VerifySignature"])
        imports = {e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imports, KNOWN_DLLS)


if __name__ == "__main__":
    unittest.main()
