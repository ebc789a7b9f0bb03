"""The wizard's images: drawn at build time from icons/icon.ico for 100, 150 and 200 % (so none is
stretched up on a high-DPI screen), carried by the installer, and no stock NSIS artwork with them."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))
STOCK = Path("/usr/share/nsis/Contrib/Graphics/Wizard")


def bmp_size(data: bytes):
    return int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little", signed=True)


class InstallerArtTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="cart-art-"))
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        subprocess.run(["/usr/bin/python3", str(ROOT / "installer" / "wizard_art.py"),
                        str(ROOT / "icons" / "icon.ico"), str(cls.tmp / "art")], check=True, timeout=120)
        # Uncompressed, so that the images it carries can be found in it.
        cls.inspect = cls.tmp / "CartTorvanel-1.0.0-setup.exe"
        subprocess.run(["cmake", "-DMAKENSIS=" + shutil.which("makensis"),
                        "-DSCRIPT=" + str(ROOT / "installer" / "CartTorvanel.nsi"),
                        "-DSETTINGS=" + str(BUILD / "installer" / "settings.nsh"),
                        "-DPROGRAM_EXE=" + str(BUILD / "src" / "CartTorvanel.exe"),
                        "-DICON=" + str(ROOT / "icons" / "icon.ico"), "-DOUTFILE=" + str(cls.inspect),
                        "-DSOURCE_DIR=" + str(ROOT), "-DINSPECT=1",
                        "-P", str(ROOT / "installer" / "BuildInstaller.cmake")],
                       check=True, capture_output=True, timeout=300)
        cls.installer = cls.inspect.read_bytes()

    def test_three_scales_carried(self):
        for scale, size in (("100", (164, 314)), ("150", (246, 471)), ("200", (328, 628))):
            with self.subTest(scale):
                data = (self.tmp / "art" / f"wizard-{scale}.bmp").read_bytes()
                self.assertEqual(bmp_size(data), size)
                self.assertIn(data, self.installer)

    def test_same_bytes_each_time(self):
        again = self.tmp / "again"
        subprocess.run(["/usr/bin/python3", str(ROOT / "installer" / "wizard_art.py"),
                        str(ROOT / "icons" / "icon.ico"), str(again)], check=True, timeout=120)
        for scale in ("100", "150", "200"):
            self.assertEqual((again / f"wizard-{scale}.bmp").read_bytes(),
                             (self.tmp / "art" / f"wizard-{scale}.bmp").read_bytes())

    def test_no_stock_artwork(self):
        for stock in sorted(STOCK.glob("*.bmp")):
            with self.subTest(stock.name):
                self.assertNotIn(stock.read_bytes(), self.installer)


if __name__ == "__main__":
    unittest.main()
