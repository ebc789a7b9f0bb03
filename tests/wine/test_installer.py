"""The installer under Wine, in a fresh prefix: silent install, the installed program, upgrade, a
running program during an upgrade, uninstall with and without the web data, and the WebView2 runtime
step against a stand-in bootstrapper reached through a file:// address.

Wine's WinVerifyTrust checks a signature's digest but not whether its root is trusted, so the
throwaway certificate that signs the stand-in passes there without being installed as a root."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
import harness  # noqa: E402
from harness import TITLE, WineSession, wait_for  # noqa: E402
from test_signing import SIGNER, make_ca, make_signing_certificate  # noqa: E402

VERSION = "1.0.0"
APP_ID = "com.torvanel.carttorvanel.desktop"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + APP_ID
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"machine": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + RUNTIME_CLIENT,
                "user": r"HKCU\Software" + "\\" + RUNTIME_CLIENT}
# Documented in README.md.
EXIT_OK, EXIT_PROGRAM_RUNNING, EXIT_RUNTIME_NOT_INSTALLED = 0, 3, 4


def shipped_installer() -> Path:
    return harness.windows_build() / "src" / f"CartTorvanel-{VERSION}-setup.exe"


def standin_bootstrapper() -> Path:
    return harness.windows_build() / "tests" / "release" / "standin_bootstrapper.exe"


def build_installer(out: Path, program: Path, version=VERSION, url=None, signer=None):
    """Builds an installer from the repository's script, as the build does, with other settings."""
    args = ["cmake", "-DMAKENSIS=" + shutil.which("makensis"),
            "-DSCRIPT=" + str(harness.ROOT / "installer" / "CartTorvanel.nsi"),
            "-DSETTINGS=" + str(harness.windows_build() / "installer" / "settings.nsh"),
            "-DPROGRAM_EXE=" + str(program), "-DICON=" + str(harness.ROOT / "icons" / "icon.ico"),
            "-DOUTFILE=" + str(out), "-DSOURCE_DIR=" + str(harness.ROOT),
            "-DPRODUCT_VERSION=" + version]
    if url:
        args.append("-DBOOTSTRAPPER_URL=" + url)
    if signer:
        args.append("-DBOOTSTRAPPER_SIGNER=" + signer)
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(args + ["-P", str(harness.ROOT / "installer" / "BuildInstaller.cmake")],
                   check=True, timeout=300, stdout=subprocess.DEVNULL)
    return out


def file_url(path: Path) -> str:
    return "file:///" + harness.windows_path(path).replace("\\", "/")


def release_epoch() -> int:
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(subprocess.run(["git", "-C", str(harness.ROOT), "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


class FreshPrefixSession(WineSession):
    """A WineSession on a prefix of its own, made for this test module and removed with it."""

    def _boot_prefix(self):
        self.prefix = self.tmp / "prefix"
        self.env["WINEPREFIX"] = str(self.prefix)
        super()._boot_prefix()


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        for needed in (shipped_installer(), standin_bootstrapper()):
            if not needed.exists():
                raise FileNotFoundError(f"{needed} is not built (cmake --build --preset windows)")
        cls.s = FreshPrefixSession()
        cls.addClassCleanup(cls.s.stop)
        work = Path(tempfile.mkdtemp(prefix="installer-", dir=cls.s.tmp))
        cls.work = work
        # A newer build: the same program with a few bytes more, so the replaced file shows.
        cls.newer_exe = work / "newer" / "CartTorvanel.exe"
        cls.newer_exe.parent.mkdir()
        cls.newer_exe.write_bytes(harness.exe_path().read_bytes() + b"\0newer build\0")
        # The stand-in bootstrapper, signed by a throwaway certificate that the test installers
        # name as the bootstrapper's signer; an unsigned copy of it; and an unreachable address.
        make_ca(work, "test-ca")
        make_signing_certificate(work)
        standin = work / "standin" / "bootstrapper.exe"
        standin.parent.mkdir()
        subprocess.run(["osslsigncode", "sign", "-certs", str(work / "sign.crt"),
                        "-key", str(work / "sign.key"), "-readpass", str(work / "pass.txt"),
                        "-h", "sha256", "-in", str(standin_bootstrapper()), "-out", str(standin)],
                       check=True, capture_output=True, timeout=60)
        unsigned = work / "unsigned" / "bootstrapper.exe"
        unsigned.parent.mkdir()
        shutil.copy(standin_bootstrapper(), unsigned)

        def setup(folder, program=harness.exe_path(), version=VERSION, url=file_url(standin),
                  signer=SIGNER):
            return build_installer(work / folder / f"CartTorvanel-{version}-setup.exe", program,
                                   version=version, url=url, signer=signer)
        cls.newer = setup("newer", cls.newer_exe, version="1.0.1")
        cls.with_standin = setup("standin")
        cls.unreachable = setup("unreachable", url=file_url(work / "nowhere" / "bootstrapper.exe"))
        cls.unsigned = setup("unsigned", url=file_url(unsigned))
        cls.other_signer = setup("other-signer", signer="Microsoft Corporation")
        users = [u for u in (cls.s.prefix / "drive_c" / "users").iterdir() if u.name != "Public"]
        home = users[0]
        cls.local = home / "AppData" / "Local"
        cls.install_dir = cls.local / "Programs" / "CartTorvanel"
        cls.program = cls.install_dir / "CartTorvanel.exe"
        cls.uninstaller = cls.install_dir / "Uninstall.exe"
        cls.shortcut = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / \
            "Programs" / "CartTorvanel.lnk"
        cls.web_data = cls.local / APP_ID

    # -- helpers -------------------------------------------------------------------------------
    def install(self, setup, *args, env=None):
        return self.s.run(setup, args=["/S", *args], env=env, timeout=180).returncode

    def uninstall_in_place(self, *args):
        """The uninstaller run where it is (`_?=`), so its exit code is the uninstall's own."""
        return self.s.run(self.uninstaller, timeout=120,
                          args=["/S", *args, "_?=" + harness.windows_path(self.install_dir)]).returncode

    def uninstall_quietly(self, *extra):
        """The Uninstall entry's QuietUninstallString, as Windows runs it; the uninstaller copies
        itself to %TEMP% and returns at once, so wait for what it removes."""
        quiet = self.uninstall_values()["QuietUninstallString"]
        self.assertEqual(quiet, f'"{self.win(self.uninstaller)}" /S')
        self.assertEqual(self.s.run(self.uninstaller, args=["/S", *extra], timeout=60).returncode, 0)
        wait_for(lambda: not self.uninstaller.exists() and self.uninstall_values() is None, 60,
                 what="the uninstaller")

    def win(self, path: Path) -> str:
        rel = path.relative_to(self.s.prefix / "drive_c")
        return "C:\\" + str(rel).replace("/", "\\")

    def reg_values(self, key):
        r = self.s.wine("reg", "query", key)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def uninstall_values(self):
        return self.reg_values(UNINSTALL_KEY)

    def set_runtime(self, machine=None, user=None):
        """Registers a runtime version (None: no key at all) machine-wide and per user."""
        for where, version in (("machine", machine), ("user", user)):
            self.s.wine("reg", "delete", RUNTIME_KEYS[where], "/f")
            if version is not None:
                r = self.s.wine("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/t", "REG_SZ",
                                "/d", version, "/f")
                self.assertEqual(r.returncode, 0, r.stdout)

    def start_program(self):
        log = Path(tempfile.mkdtemp(dir=self.work)) / "fake.log"
        p = self.s.start(self.program, env=self.s.fake_env(log))
        self.addCleanup(p.kill)
        return p, self.s.find_window(TITLE, timeout=60)

    def close_program(self, p, xid):
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)

    def window_texts(self, title):
        r = self.s.run(harness.windows_build() / "tests" / "wine" / "programs" / "window_probe.exe",
                       args=["texts", title], timeout=30)
        return [c["text"] for c in json.loads(r.stdout().strip().splitlines()[-1])["children"]]

    def remove_installation(self):
        if self.uninstaller.exists():
            self.uninstall_in_place()
        self.uninstaller.unlink(missing_ok=True)
        if self.install_dir.exists():
            self.install_dir.rmdir()

    # -- tests ---------------------------------------------------------------------------------
    def test_install_upgrade_uninstall(self):
        self.set_runtime(user="120.0.2210.91")   # present: nothing is downloaded
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.assertFalse(self.install_dir.exists())

        # The shipped installer, silently.
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        # The release's time (stored at the 2-second resolution of the file dates NSIS keeps).
        self.assertAlmostEqual(self.program.stat().st_mtime, release_epoch(), delta=2)
        # The uninstaller written at install time carries the release's time too.
        header = self.uninstaller.read_bytes()[:0x400]
        pe = int.from_bytes(header[0x3C:0x40], "little")
        self.assertEqual(int.from_bytes(header[pe + 8:pe + 12], "little"), release_epoch())
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()),
                         ["CartTorvanel.exe", "Uninstall.exe"])
        self.assertIn(self.win(self.program).encode("utf-16-le"), self.shortcut.read_bytes())
        values = self.uninstall_values()
        size_kb = int(values.pop("EstimatedSize"), 16)
        self.assertEqual(size_kb, (self.program.stat().st_size + self.uninstaller.stat().st_size) // 1024)
        self.assertEqual(values, {
            "DisplayName": "CartTorvanel",
            "DisplayVersion": VERSION,
            "Publisher": "torvanel",
            "DisplayIcon": self.win(self.program) + ",0",
            "UninstallString": f'"{self.win(self.uninstaller)}"',
            "QuietUninstallString": f'"{self.win(self.uninstaller)}" /S',
            "InstallLocation": self.win(self.install_dir),
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })

        # The installed program starts and shows its window; while it runs, a silent upgrade and
        # a silent uninstall end with their code and change nothing.
        p, xid = self.start_program()
        self.assertEqual(self.install(self.newer), EXIT_PROGRAM_RUNNING)
        self.assertEqual(self.uninstall_in_place(), EXIT_PROGRAM_RUNNING)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertTrue(self.uninstaller.exists() and self.shortcut.exists())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], VERSION)
        self.assertIsNone(p.poll())
        self.assertEqual(self.s.windows_named(), [xid])
        self.close_program(p, xid)

        # The newer build over it replaces the program and the entry.
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
        self.close_program(*self.start_program())

        # Uninstall removes what it installed: not the web data, nor a file the shopper left.
        (self.web_data / "EBWebView").mkdir(parents=True)
        (self.web_data / "EBWebView" / "Local State").write_text("{}")
        neighbour = self.local / "com.torvanel.other"
        neighbour.mkdir()
        (self.install_dir / "notes.txt").write_text("mine")
        self.uninstall_quietly()
        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.shortcut.exists())
        self.assertTrue((self.web_data / "EBWebView" / "Local State").exists())

        # /REMOVEDATA removes the web data folder too, and nothing beside it.
        (self.install_dir / "notes.txt").unlink()
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.uninstall_quietly("/REMOVEDATA")
        wait_for(lambda: not self.web_data.exists(), 30, what="the web data folder to go")
        self.assertFalse(self.install_dir.exists())
        self.assertFalse(self.shortcut.exists())
        self.assertTrue(neighbour.exists())

    def test_interactive_upgrade_asks_to_close_the_program(self):
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        p, xid = self.start_program()

        log = Path(tempfile.mkdtemp(dir=self.work)) / "fake.log"
        setup = self.s.start(self.newer, env=self.s.fake_env(log))
        self.addCleanup(setup.kill)
        question = self.s.find_window("CartTorvanel Setup", timeout=60)
        self.assertIn("CartTorvanel is running.\n\nClose its window, then choose Retry.",
                      "\n".join(self.window_texts("CartTorvanel Setup")).replace("\r", ""))
        self.close_program(p, xid)
        self.s.key(question, "Return")   # Retry
        wait_for(lambda: self.program.read_bytes() == self.newer_exe.read_bytes(), 60,
                 what="the newer program in place")
        # Finish, with "Start CartTorvanel" ticked as it comes. (The wizard's pages give its title
        # an empty subcaption: a trailing space.)
        click = harness.windows_build() / "tests" / "release" / "click_button.exe"
        wait_for(lambda: self.s.run(click, args=["CartTorvanel Setup ", "&Finish"]).returncode == 0,
                 60, interval=0.5, what="the finish page")
        setup.wait(60)
        self.assertEqual(setup.returncode, EXIT_OK)
        started = self.s.find_window(TITLE, timeout=60)
        self.s.close_window(started)
        wait_for(lambda: not self.s.windows_named(), 30, what="the started program to close")
        self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")

    def test_signed_release_installs_the_signed_files(self):
        # The installer's own integrity check survives its signature, and what it installs is the
        # signed program and the signed uninstaller.
        out = self.work / "signed-release"
        r = subprocess.run(["bash", str(harness.ROOT / "scripts" / "sign.sh"),
                            "--cert", str(self.work / "sign.crt"), "--key", str(self.work / "sign.key"),
                            "--pass-file", str(self.work / "pass.txt"), "--out", str(out)],
                           capture_output=True, text=True, timeout=600,
                           env=dict(os.environ, CART_WINDOWS_BUILD=str(harness.windows_build())))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(out / f"CartTorvanel-{VERSION}-setup.exe"), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), (out / "CartTorvanel.exe").read_bytes())
        self.assertEqual(self.uninstaller.read_bytes(), (out / "Uninstall.exe").read_bytes())

    def test_runtime_step(self):
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        record = self.work / "bootstrapper-runs.txt"
        cases = [
            # name, machine pv, user pv, installer, stand-in's exit code, runs it?, exit code
            ("no runtime", None, None, self.with_standin, 0, True, EXIT_OK),
            ("machine-wide runtime", "120.0.2210.91", None, self.with_standin, 0, False, EXIT_OK),
            ("per-user runtime", None, "120.0.2210.91", self.with_standin, 0, False, EXIT_OK),
            ("0.0.0.0 and empty", "0.0.0.0", "", self.with_standin, 0, True, EXIT_OK),
            ("bootstrapper fails", None, None, self.with_standin, 1, True, EXIT_RUNTIME_NOT_INSTALLED),
            ("unreachable", None, None, self.unreachable, 0, False, EXIT_RUNTIME_NOT_INSTALLED),
            ("unsigned download", None, None, self.unsigned, 0, False, EXIT_RUNTIME_NOT_INSTALLED),
            ("download by another signer", None, None, self.other_signer, 0, False,
             EXIT_RUNTIME_NOT_INSTALLED),
        ]
        for name, machine, user, setup, standin_exit, runs, code in cases:
            with self.subTest(name):
                self.set_runtime(machine, user)
                record.unlink(missing_ok=True)
                self.program.unlink(missing_ok=True)
                env = {"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record),
                       "STANDIN_BOOTSTRAPPER_EXIT": str(standin_exit)}
                self.assertEqual(self.install(setup, env=env), code)
                self.assertTrue(self.program.exists(), "the program is installed in any case")
                runs_seen = record.read_text(encoding="utf-8-sig").splitlines() if record.exists() else []
                if runs:
                    self.assertEqual(len(runs_seen), 1, runs_seen)
                    self.assertRegex(runs_seen[0],
                                     r'^"[A-Z]:\\.*\\MicrosoftEdgeWebview2Setup\.exe" /silent /install$')
                else:
                    self.assertEqual(runs_seen, [])


if __name__ == "__main__":
    unittest.main()
