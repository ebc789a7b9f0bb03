"""The installer under Wine, in a fresh prefix: silent install, the installed program, upgrade, files
in use during an upgrade, a foreign /D= folder, downgrades, uninstall with and without the web data
(links in it are not followed) and what an uninstall leaves, and the WebView2 runtime step against a
stand-in bootstrapper reached through a file:// address: the signer table, a download swapped after
its check, and its folder moved away.

What Wine shows of the signature check, found by experiment (Wine 8):
- WinVerifyTrust checks the signature's digest and reads the signer's chain from the signature,
  but accepts a chain whose root is not trusted, and with WTD_REVOKE_WHOLECHAIN it still accepts a
  revoked certificate (its chain engine applies no revocation to an untrusted root). The test
  builds therefore accept the throwaway root by its SHA-256 (BOOTSTRAPPER_TEST_ROOT), and the
  Microsoft-root policy (CERT_CHAIN_POLICY_MICROSOFT_ROOT) refuses it, as Windows does.
- CertVerifyRevocation does fetch a file:// CRL and reports CRYPT_E_REVOKED: the installer asks it
  for every certificate below the root as well, which is what the "revoked" row shows here. That
  WinVerifyTrust itself refuses a revoked chain on Windows cannot be shown under Wine.
- Wine enforces sharing modes between Windows processes, so a handle that denies writing and
  deleting keeps another program from replacing the download while it is checked and run, and a
  folder's handle without delete sharing keeps it from being renamed. Wine does not refuse to
  rename a folder because of what is open inside it.
- Wine 8 cannot make junctions or symbolic links (CreateSymbolicLinkW does nothing, mklink fails):
  a Unix symbolic link in the prefix stands in for them. A link to a folder shows as a folder with
  FILE_ATTRIBUTE_REPARSE_POINT, one to a file as a plain file, and Wine opens both as their target
  even with FILE_FLAG_OPEN_REPARSE_POINT (DeleteFileW on such a file deletes the target), so it
  cannot delete them as links: the uninstaller leaves them, and what they name, alone."""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "release"))
import harness  # noqa: E402
import pefile  # noqa: E402
from harness import TITLE, WineSession, wait_for  # noqa: E402
from test_signing import (SIGNER, certificate_sha256, make_ca, make_code_signer,  # noqa: E402
                          make_signing_certificate, sign_with, write_crl)

VERSION = "1.0.0"
APP_ID = "com.torvanel.carttorvanel.desktop"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + APP_ID
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"machine": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + RUNTIME_CLIENT,
                "user": r"HKCU\Software" + "\\" + RUNTIME_CLIENT}
# Documented in README.md.
EXIT_OK, EXIT_CANCELLED, EXIT_PROGRAM_RUNNING, EXIT_RUNTIME_NOT_INSTALLED = 0, 1, 3, 4
EXIT_DOWNGRADE, EXIT_FOLDER_NOT_OURS, EXIT_DATA_LEFT = 5, 6, 7
STORE_URL = "https://shop.torvanel.com/"


def shipped_installer() -> Path:
    return harness.windows_build() / "src" / f"CartTorvanel-{VERSION}-setup.exe"


def standin_bootstrapper() -> Path:
    return harness.windows_build() / "tests" / "release" / "standin_bootstrapper.exe"


def file_games() -> Path:
    """What another program may do to the installer's files (tests/release/file_games.cpp)."""
    return harness.windows_build() / "tests" / "release" / "file_games.exe"


def build_installer(out: Path, program: Path, version=VERSION, url=None, signer=None, test_root=None):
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
    if test_root:
        args.append("-DBOOTSTRAPPER_TEST_ROOT=" + test_root)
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


def make_fixtures(cls, work: Path):
    """Throwaway certificates, signed stand-ins and the installers the tests run, on `cls`.

    The test-ca issues the good signer, one whose name differs only in case, one of another name
    and a revoked one; other-ca issues one of the right name. Each names its CA's CRL (a file).
    The installers name SIGNER and accept test-ca as a root (BOOTSTRAPPER_TEST_ROOT), except
    `release_like`, which accepts Microsoft's roots only, as a release does. They download
    `cls.download`, into which a test copies the stand-in of its case."""
    make_ca(work, "test-ca")
    make_ca(work, "other-ca")
    make_signing_certificate(work)
    for ca in ("test-ca", "other-ca"):
        crl = file_url(work / f"{ca}.crl")
        if ca == "test-ca":
            for name, cn in (("good", SIGNER), ("cased", SIGNER.title()), ("other", "someone else"),
                             ("revoked", SIGNER)):
                make_code_signer(work, name, cn, ca, crl)
        else:
            make_code_signer(work, "foreign", SIGNER, ca, crl)
    write_crl(work, "test-ca", revoked=["revoked"])
    write_crl(work, "other-ca")
    cls.standins = {name: sign_with(work, name, standin_bootstrapper(), work / "signed" / f"{name}.exe")
                    for name in ("good", "cased", "other", "revoked", "foreign")}
    unsigned = work / "signed" / "unsigned.exe"
    shutil.copy(standin_bootstrapper(), unsigned)
    cls.standins["unsigned"] = unsigned
    cls.download = work / "download" / "bootstrapper.exe"
    cls.download.parent.mkdir()
    shutil.copy(cls.standins["good"], cls.download)
    root = certificate_sha256(work / "test-ca.crt")

    def setup(folder, program=harness.exe_path(), version=VERSION, url=file_url(cls.download),
              test_root=root):
        return build_installer(work / folder / f"CartTorvanel-{version}-setup.exe", program,
                               version=version, url=url, signer=SIGNER, test_root=test_root)
    cls.newer = setup("newer", cls.newer_exe, version="1.0.1")
    cls.with_standin = setup("standin")
    cls.unreachable = setup("unreachable", url=file_url(work / "nowhere" / "bootstrapper.exe"))
    cls.release_like = setup("release-like", test_root=None)


def use_download(cls, name):
    shutil.copy(cls.standins[name], cls.download)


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
        make_fixtures(cls, work)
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

    def uninstall_quietly(self, *extra, code=EXIT_OK):
        """The Uninstall entry's QuietUninstallString, as Windows runs it (by its C: path: a Unix
        path would reach Wine as Z:, another name for the same folder), with `extra` switches. It
        runs in place and ends only once the removal has: the entry and the program are gone when
        it returns; the uninstaller itself goes once it has ended."""
        quiet = self.uninstall_values()["QuietUninstallString"]
        self.assertEqual(quiet, f'"{self.win(self.uninstaller)}" /S /ENTRY _?={self.win(self.install_dir)}')
        r = self.s.wine(self.win(self.uninstaller), "/S", *extra, "/ENTRY", "_?=" + self.win(self.install_dir),
                        timeout=60)
        self.assertEqual(r.returncode, code, r.stdout)
        self.assertIsNone(self.uninstall_values())
        self.assertFalse(self.program.exists())
        wait_for(lambda: not self.uninstaller.exists(), 60, what="the uninstaller")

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

    def temp_folder(self) -> Path:
        temp = self.s.wine("cmd", "/c", "echo %TEMP%").stdout.strip().splitlines()[-1]
        return self.s.prefix / "drive_c" / temp[3:].replace("\\", "/")

    def snapshot(self):
        """What an install may change: the files of the install folder, the shortcut, the entry."""
        files = {p.name: p.read_bytes() for p in self.install_dir.iterdir()} if self.install_dir.exists() else None
        shortcut = self.shortcut.read_bytes() if self.shortcut.exists() else None
        return files, shortcut, self.uninstall_values()

    def set_runtime(self, machine=None, user=None):
        """Registers a runtime version (None: no key at all) machine-wide and per user."""
        for where, version in (("machine", machine), ("user", user)):
            self.s.wine("reg", "delete", RUNTIME_KEYS[where], "/f")
            if version is not None:
                r = self.s.wine("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/t", "REG_SZ",
                                "/d", version, "/f")
                self.assertEqual(r.returncode, 0, r.stdout)

    def with_runtime(self):
        self.set_runtime(user="120.0.2210.91")   # present: nothing is downloaded
        self.addCleanup(self.set_runtime)

    def start_program(self):
        log = Path(tempfile.mkdtemp(dir=self.work)) / "fake.log"
        p = self.s.start(self.program, env=self.s.fake_env(log))
        self.addCleanup(p.kill)
        return p, self.s.find_window(TITLE, timeout=60)

    def close_program(self, p, xid):
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)

    def remove_installation(self):
        """Uninstalls whatever is installed, wherever the entry says, and removes its folder."""
        values = self.uninstall_values()
        folder = self.install_dir
        if values and values.get("InstallLocation"):
            folder = self.s.prefix / "drive_c" / values["InstallLocation"][3:].replace("\\", "/")
        uninstaller = folder / "Uninstall.exe"
        if uninstaller.exists():
            # A holder killed a moment ago may still hold its file until Wine has ended it: the
            # uninstall then says the files are in use and is tried again.
            run = lambda: self.s.run(uninstaller, args=["/S", "_?=" + self.win(folder)], timeout=120)
            wait_for(lambda: run().returncode != EXIT_PROGRAM_RUNNING, 30, interval=0.5,
                     what="the files to be free for the uninstall")
        uninstaller.unlink(missing_ok=True)
        if folder.exists() and not any(folder.iterdir()):
            folder.rmdir()

    def runs_recorded(self, record):
        return record.read_text(encoding="utf-8-sig").splitlines() if record.exists() else []

    def install_during(self, *game):
        """Installs with no runtime, downloading the signed stand-in, while file_games plays `game`
        against the download. Returns Setup's exit code, the player (ended) and the sizes of the
        programs that ran as the runtime's installer."""
        self.set_runtime()
        record = self.work / "race-runs.txt"
        record.unlink(missing_ok=True)
        player = self.s.start(file_games(), args=[game[0], "MicrosoftEdgeWebview2Setup.exe", *game[1:]])
        self.addCleanup(player.kill)
        # Setup's folder must be new to the player: Setup starts once the player knows the old ones.
        wait_for(lambda: "watching" in player.stdout(), 30, what="the player to watch %TEMP%")
        code = self.install(self.with_standin, env={"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record)})
        player.wait(60)
        return code, player, [int(line.split()[0]) for line in self.runs_recorded(record)]

    # -- tests ---------------------------------------------------------------------------------
    def test_install_upgrade_uninstall(self):
        self.with_runtime()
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
        # The uninstaller describes itself as what it is; its manifest is the installer's own.
        uninstaller = pefile.PE(str(self.uninstaller))
        strings = {k.decode(): v.decode() for fi in uninstaller.FileInfo[0] if hasattr(fi, "StringTable")
                   for table in fi.StringTable for k, v in table.entries.items()}
        self.assertEqual(strings["FileDescription"], "Remove CartTorvanel")
        self.assertIn(b'name="torvanel.CartTorvanel.Setup"', self.uninstaller.read_bytes())
        self.assertIn(self.win(self.program).encode("utf-16-le"), self.shortcut.read_bytes())
        values = self.uninstall_values()
        size_kb = int(values.pop("EstimatedSize"), 16)
        # Today in Windows' own form (the prefix keeps this machine's time zone), or yesterday if
        # midnight passed since.
        today = datetime.date.today()
        self.assertIn(values.pop("InstallDate"), {today.strftime("%Y%m%d"),
                                                  (today - datetime.timedelta(days=1)).strftime("%Y%m%d")})
        values.pop("CreatedFolder", None)   # test_nothing_left_after_uninstall
        self.assertEqual(size_kb, (self.program.stat().st_size + self.uninstaller.stat().st_size) // 1024)
        self.assertEqual(values, {
            "DisplayName": "CartTorvanel",
            "DisplayVersion": VERSION,
            "Publisher": "torvanel",
            "DisplayIcon": self.win(self.program) + ",0",
            "UninstallString": f'"{self.win(self.uninstaller)}" /ENTRY _?={self.win(self.install_dir)}',
            "QuietUninstallString": f'"{self.win(self.uninstaller)}" /S /ENTRY _?={self.win(self.install_dir)}',
            "InstallLocation": self.win(self.install_dir),
            "URLInfoAbout": STORE_URL,
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
        # The Package Manager's manifest describes this very entry with its own values, which are
        # therefore not repeated as an AppsAndFeaturesEntries entry.
        winget = harness.windows_build() / "winget"
        manifest = (winget / "Torvanel.CartTorvanel.installer.yaml").read_text()
        locale = (winget / "Torvanel.CartTorvanel.locale.en-US.yaml").read_text()
        for name, file, value in (("PackageName", locale, values["DisplayName"]),
                                  ("Publisher", locale, values["Publisher"]),
                                  ("PackageVersion", manifest, values["DisplayVersion"]),
                                  ("ProductCode", manifest, APP_ID)):
            self.assertIn(f"\n{name}: {value}\n", file)
        self.assertNotIn("\nAppsAndFeaturesEntries:", manifest)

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
        self.assertFalse(self.web_data.exists())
        wait_for(lambda: not self.install_dir.exists(), 30, what="the install folder to go")
        self.assertFalse(self.shortcut.exists())
        self.assertTrue(neighbour.exists())

    def test_silent_upgrade_stops_when_a_file_is_in_use(self):
        # Whatever holds the program or the uninstaller (it runs, or another program maps it as
        # data or keeps it open without delete sharing), a silent upgrade ends with the in-use
        # code before anything changed: no file, no shortcut, no value of the entry; /CLOSEAPP
        # closes a running program (WM_CLOSE: it exits cleanly) and goes on.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        def running(_):
            p, xid = self.start_program()
            return p, lambda: self.close_program(p, xid)

        def held(how):
            def hold(path):
                p = self.s.start(file_games(), args=[how, self.win(path), "120"])
                self.addCleanup(p.kill)
                wait_for(lambda: "held" in p.stdout(), 30, what=f"the file to be {how} held")
                return p, p.kill
            return hold

        for name, holder, file, switches, code in (
                ("running", running, self.program, [], EXIT_PROGRAM_RUNNING),
                ("program mapped as data", held("hold"), self.program, [], EXIT_PROGRAM_RUNNING),
                ("uninstaller mapped as data", held("hold"), self.uninstaller, [], EXIT_PROGRAM_RUNNING),
                ("program open without delete sharing", held("open"), self.program, [], EXIT_PROGRAM_RUNNING),
                ("uninstaller open without delete sharing", held("open"), self.uninstaller, [],
                 EXIT_PROGRAM_RUNNING),
                ("program mapped as data, /CLOSEAPP", held("hold"), self.program, ["/CLOSEAPP"],
                 EXIT_PROGRAM_RUNNING),
                ("running, /CLOSEAPP", running, self.program, ["/CLOSEAPP"], EXIT_OK)):
            with self.subTest(name):
                self.remove_installation()
                self.assertEqual(self.install(shipped_installer()), EXIT_OK)
                before = self.snapshot()
                p, release = holder(file)
                self.assertEqual(self.install(self.newer, *switches), code)
                if code == EXIT_OK:
                    self.assertEqual(p.wait(30), 0, "the program was not closed cleanly")
                    self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
                    self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
                else:
                    self.assertEqual(self.snapshot(), before)
                    release()

    def test_install_folder(self):
        # /D= into a folder that holds something else is refused and the folder left as it was,
        # even when one of its files is called CartTorvanel.exe; an empty folder, an earlier
        # installation, or the product's own uninstaller that an in-place uninstall left behind
        # (into the default folder too, without /D=) is fine.
        self.with_runtime()
        self.addCleanup(self.remove_installation)

        def earlier_installation(folder):
            self.assertEqual(self.install(shipped_installer(), "/D=" + self.win(folder)), EXIT_OK)

        def left_by_in_place_uninstall(folder):
            earlier_installation(folder)
            r = self.s.run(folder / "Uninstall.exe", args=["/S", "_?=" + self.win(folder)], timeout=120)
            self.assertEqual(r.returncode, EXIT_OK)
            self.assertEqual([p.name for p in folder.iterdir()], ["Uninstall.exe"])
            self.assertIsNone(self.uninstall_values())

        def files(content):
            def make(folder):
                folder.mkdir(parents=True)
                for file, data in content.items():
                    (folder / file).write_bytes(data)
            return make

        for name, make, default_folder, code in (
                ("foreign", files({"Other.exe": b"MZ another product"}), False, EXIT_FOLDER_NOT_OURS),
                ("stray program beside another product's files",
                 files({"CartTorvanel.exe": b"MZ a stray copy", "Uninstall.exe": b"MZ another product's",
                        "Other.dll": b"MZ"}), False, EXIT_FOLDER_NOT_OURS),
                ("empty", files({}), False, EXIT_OK),
                ("earlier installation", earlier_installation, False, EXIT_OK),
                ("left by an in-place uninstall", left_by_in_place_uninstall, False, EXIT_OK),
                ("left by an in-place uninstall, default folder", left_by_in_place_uninstall, True, EXIT_OK)):
            with self.subTest(name):
                self.remove_installation()
                folder = self.install_dir if default_folder else \
                    self.local / "Programs" / ("Chosen-" + name.replace(" ", "-").replace(",", ""))
                make(folder)
                content = {p.name: p.read_bytes() for p in folder.iterdir()}
                self.assertEqual(self.install(self.newer, *([] if default_folder else ["/D=" + self.win(folder)])),
                                 code)
                if code == EXIT_OK:
                    self.assertEqual((folder / "CartTorvanel.exe").read_bytes(), self.newer_exe.read_bytes())
                    self.assertEqual(self.uninstall_values()["InstallLocation"], self.win(folder))
                    self.remove_installation()
                else:
                    self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()}, content)
                    self.assertIsNone(self.uninstall_values())
                    for file in content:
                        (folder / file).unlink()
                if folder.exists():
                    folder.rmdir()

    def test_downgrade_needs_a_switch(self):
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.install(shipped_installer()), EXIT_DOWNGRADE)
        self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], "1.0.1")
        # The same version again is a repair, not a downgrade.
        self.assertEqual(self.install(self.newer), EXIT_OK)
        self.assertEqual(self.install(shipped_installer(), "/ALLOWDOWNGRADE"), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertEqual(self.uninstall_values()["DisplayVersion"], VERSION)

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
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.assertEqual(self.install(out / f"CartTorvanel-{VERSION}-setup.exe"), EXIT_OK)
        self.assertEqual(self.program.read_bytes(), (out / "CartTorvanel.exe").read_bytes())
        self.assertEqual(self.uninstaller.read_bytes(), (out / "Uninstall.exe").read_bytes())

    def test_runtime_step(self):
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.addCleanup(use_download, self, "good")
        record = self.work / "bootstrapper-runs.txt"
        cases = [
            # name, machine pv, user pv, installer, download, stand-in's exit code, runs it?, exit code
            ("no runtime", None, None, self.with_standin, "good", 0, True, EXIT_OK),
            ("machine-wide runtime", "120.0.2210.91", None, self.with_standin, "good", 0, False, EXIT_OK),
            ("per-user runtime", None, "120.0.2210.91", self.with_standin, "good", 0, False, EXIT_OK),
            ("0.0.0.0 and empty", "0.0.0.0", "", self.with_standin, "good", 0, True, EXIT_OK),
            ("bootstrapper fails", None, None, self.with_standin, "good", 1, True, EXIT_RUNTIME_NOT_INSTALLED),
            ("unreachable", None, None, self.unreachable, "good", 0, False, EXIT_RUNTIME_NOT_INSTALLED),
            ("unsigned download", None, None, self.with_standin, "unsigned", 0, False,
             EXIT_RUNTIME_NOT_INSTALLED),
        ]
        for name, machine, user, setup, download, standin_exit, runs, code in cases:
            with self.subTest(name):
                self.set_runtime(machine, user)
                use_download(self, download)
                record.unlink(missing_ok=True)
                self.program.unlink(missing_ok=True)
                env = {"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record),
                       "STANDIN_BOOTSTRAPPER_EXIT": str(standin_exit)}
                self.assertEqual(self.install(setup, env=env), code)
                self.assertTrue(self.program.exists(), "the program is installed in any case")
                runs_seen = self.runs_recorded(record)
                if runs:
                    self.assertEqual(len(runs_seen), 1, runs_seen)
                    self.assertRegex(runs_seen[0], r'^\d+ "[A-Z]:\\.*\\MicrosoftEdgeWebview2Setup\.exe" '
                                                   r'/silent /install$')
                else:
                    self.assertEqual(runs_seen, [])

    def test_signer_table(self):
        # Only a download signed by exactly the configured name, chaining to an accepted root and
        # not revoked, is run.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.addCleanup(use_download, self, "good")
        record = self.work / "signer-runs.txt"
        env = {"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(record)}
        for name, download, setup, runs in (
                ("exact name", "good", self.with_standin, True),
                ("name in another case", "cased", self.with_standin, False),
                ("another name", "other", self.with_standin, False),
                ("unknown root", "foreign", self.with_standin, False),
                ("revoked", "revoked", self.with_standin, False),
                ("test root in a release build", "good", self.release_like, False)):
            with self.subTest(name):
                self.set_runtime()
                use_download(self, download)
                record.unlink(missing_ok=True)
                code = self.install(setup, env=env)
                self.assertEqual(code, EXIT_OK if runs else EXIT_RUNTIME_NOT_INSTALLED)
                self.assertEqual(len(self.runs_recorded(record)), 1 if runs else 0)

    def test_download_swapped_after_its_check_never_runs(self):
        # Another program copies an unsigned program and the signed stand-in over the download in
        # turn, as fast as it can, from the moment the download appears: whatever the installer
        # checked is what runs, so the unsigned one never does.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        signed_size = self.standins["good"].stat().st_size
        unsigned_size = self.standins["unsigned"].stat().st_size
        self.assertNotEqual(signed_size, unsigned_size)
        locked_out = 0
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                code, swapper, sizes = self.install_during("swap", harness.windows_path(self.standins["unsigned"]),
                                                           harness.windows_path(self.standins["good"]), "8")
                self.assertNotIn(unsigned_size, sizes, swapper.stdout())
                self.assertEqual(sizes, [signed_size] if code == EXIT_OK else [])
                self.assertIn(code, (EXIT_OK, EXIT_RUNTIME_NOT_INSTALLED))
                copied, refused = map(int, re.fullmatch(r"(\d+) copied, (\d+) refused",
                                                        swapper.stdout().splitlines()[-1]).groups())
                self.assertGreater(copied, 0)
                locked_out += refused > 0
        # The installer's handle kept the swapper out for a while, at least once.
        self.assertGreater(locked_out, 0)

    def test_nothing_left_after_uninstall(self):
        # The uninstaller's copy of itself in %TEMP% goes once it has ended, and the folder above
        # the install folder goes with the install folder when the installer made it and nothing
        # else is in it.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        programs = self.local / "Programs"
        temp = self.temp_folder()

        def other_app():
            (programs / "Other").mkdir()
            self.addCleanup(shutil.rmtree, programs / "Other", ignore_errors=True)

        for name, there_before, after_install, stays in (
                ("made by the installer", False, None, False),
                ("there before", True, None, True),
                ("made by the installer, then used by another app", False, other_app, True)):
            with self.subTest(name):
                self.remove_installation()
                shutil.rmtree(programs, ignore_errors=True)
                if there_before:
                    programs.mkdir()
                self.assertEqual(self.install(shipped_installer()), EXIT_OK)
                if after_install:
                    after_install()
                self.uninstall_quietly()
                # The folders go right after the uninstaller, by the same command, which tries
                # again 2 s later.
                wait_for(lambda: not self.install_dir.exists(), 30, what="the install folder to go")
                time.sleep(3)
                self.assertEqual(programs.exists(), stays)
                wait_for(lambda: not list(temp.glob("~nsu*.tmp")), 60,
                         what="the uninstaller's copy to go: " + str(list(temp.glob("~nsu*.tmp/*"))))

    def test_the_uninstallers_copy_goes_from_a_temp_folder_named_with_command_characters(self):
        # The copy's path reaches the command that removes it as data: a user's %TEMP% with & and %
        # in its name is removed as named, and nothing is run or expanded from it.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        odd = self.temp_folder() / "a&b %OS% c"
        odd.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, odd, ignore_errors=True)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        env = dict(self.s.env, TEMP=self.win(odd), TMP=self.win(odd))
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(["wine", self.win(self.uninstaller), "/S"], env=env, timeout=60,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0)
        wait_for(lambda: not self.uninstaller.exists() and self.uninstall_values() is None, 60,
                 what="the uninstaller")
        wait_for(lambda: not list(odd.glob("~nsu*.tmp")), 60,
                 what="the uninstaller's copy to go: " + str(list(odd.glob("*/*"))))

    def test_removing_the_sign_in_follows_no_link(self):
        # /REMOVEDATA with links inside the web data folder (to a folder and to a file outside it):
        # what they name survives, whatever else the folder holds goes.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        outside = self.local / "Elsewhere"
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.web_data, ignore_errors=True)
        (outside / "Photos").mkdir(parents=True)
        kept = {outside / "Photos" / "holiday.jpg": b"\xff\xd8 a photo", outside / "letter.txt": b"mine"}
        for path, data in kept.items():
            path.write_bytes(data)
        profile = self.web_data / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        (profile / "Cookies").write_bytes(b"SQLite format 3\0")
        (profile / "Cookies").chmod(0o444)      # read-only, as Windows shows it
        (self.web_data / "EBWebView" / "Local State").write_text("{}")
        (profile / "Linked folder").symlink_to(outside, target_is_directory=True)
        (self.web_data / "linked file.txt").symlink_to(outside / "letter.txt")

        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        # What Wine cannot delete stays, and the uninstall says so.
        self.uninstall_quietly("/REMOVEDATA", code=EXIT_DATA_LEFT)
        for path, data in kept.items():
            self.assertEqual(path.read_bytes(), data)
        # Wine cannot delete a link as a link: it is left, and nothing else.
        left = sorted(str(p.relative_to(self.web_data)) for p in self.web_data.rglob("*")
                      if not any(link in p.parents or link == p for link in
                                 (profile / "Linked folder", self.web_data / "linked file.txt")))
        self.assertEqual(left, ["EBWebView", "EBWebView/Default"])

    def test_removing_the_sign_in_says_what_stayed(self):
        # Another program keeps the session's cookies open without sharing their deletion: the
        # uninstall removes the rest, keeps them, and ends with its own code, never "removed".
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        self.addCleanup(shutil.rmtree, self.web_data, ignore_errors=True)
        profile = self.web_data / "EBWebView" / "Default"
        profile.mkdir(parents=True)
        cookies = profile / "Cookies"
        cookies.write_bytes(b"SQLite format 3\0")
        (profile / "Preferences").write_text("{}")
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        holder = self.s.start(file_games(), args=["open", self.win(cookies), "120"])
        self.addCleanup(holder.kill)
        wait_for(lambda: "held" in holder.stdout(), 30, what="the cookies to be held")
        self.uninstall_quietly("/REMOVEDATA", code=EXIT_DATA_LEFT)
        self.assertTrue(cookies.exists())
        self.assertFalse((profile / "Preferences").exists())
        holder.kill()

    def test_reinstall_replaces_links_never_writes_through_them(self):
        # The installed program is a hard link to a document of the shopper's, the uninstaller a
        # symbolic link to another (Wine shows a Unix symbolic link as one): a reinstall puts its
        # own files in their place and leaves both documents as they were.
        self.with_runtime()
        self.addCleanup(self.remove_installation)
        documents = self.local / "Documents"
        documents.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, documents, ignore_errors=True)
        letter, notes = documents / "letter.docx", documents / "notes.txt"
        letter.write_bytes(b"PK my letter")
        notes.write_bytes(b"my notes")
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.program.unlink()
        os.link(letter, self.program)
        self.uninstaller.unlink()
        self.uninstaller.symlink_to(notes)
        self.assertEqual(self.install(shipped_installer()), EXIT_OK)
        self.assertEqual(letter.read_bytes(), b"PK my letter")
        self.assertEqual(notes.read_bytes(), b"my notes")
        self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())
        self.assertEqual(self.program.stat().st_nlink, 1)
        self.assertFalse(self.uninstaller.is_symlink())
        self.assertEqual(self.uninstaller.read_bytes()[:2], b"MZ")
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["CartTorvanel.exe", "Uninstall.exe"])

    def test_download_folder_cannot_move(self):
        # From the download's appearance until the installer deletes it, another program tries to
        # move its folder away (and the folder above it) and to put an unsigned program at the
        # same path in a new folder: every move is refused and only the verified file runs.
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        code, mover, sizes = self.install_during("move", harness.windows_path(self.standins["unsigned"]), "30")
        self.assertEqual(mover.returncode, 0)
        refused, moved = map(int, re.match(r"(\d+) refused, (\d+) moved", mover.stdout().splitlines()[-1]).groups())
        self.assertEqual(moved, 0, mover.stdout())
        self.assertGreater(refused, 0, mover.stdout())
        self.assertEqual(code, EXIT_OK)
        self.assertEqual(sizes, [self.standins["good"].stat().st_size])


if __name__ == "__main__":
    unittest.main()
