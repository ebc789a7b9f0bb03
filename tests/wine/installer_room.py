"""What the installer's Wine tests share, one fixture per room (tests/wine/test_installer*.py):
the installers' paths and builds, the throwaway certificates and signed stand-ins of the runtime's
download, a fresh prefix per module, and the helpers that install, uninstall and read what an
installation left."""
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


def make_newer(cls, work: Path):
    """A newer build (the same program with a few bytes more, so the replaced file shows) and its
    installer, 1.0.1, as `cls.newer_exe` and `cls.newer`."""
    cls.newer_exe = work / "newer" / "CartTorvanel.exe"
    cls.newer_exe.parent.mkdir()
    cls.newer_exe.write_bytes(harness.exe_path().read_bytes() + b"\0newer build\0")
    cls.newer = build_installer(work / "newer" / "CartTorvanel-1.0.1-setup.exe", cls.newer_exe, version="1.0.1")


def make_downloads(cls, work: Path):
    """Throwaway certificates, signed stand-ins and the installers that download them, on `cls`.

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


class InstallerRoom(unittest.TestCase):
    """One room's fixture: a fresh Wine prefix of its own, the newer build's installer, with
    `downloads` set the signed stand-ins and the installers that download them, and with either
    that or `signing` set a throwaway code-signing certificate (sign.crt, sign.key, pass.txt in
    `work`, from test-ca) for a signed release."""
    downloads = False
    signing = False

    @classmethod
    def prepare(cls):
        """Runs once the prefix is up, before any installer does (a room's own settings)."""

    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        for needed in (shipped_installer(), standin_bootstrapper()):
            if not needed.exists():
                raise FileNotFoundError(f"{needed} is not built (cmake --build --preset windows)")
        cls.s = FreshPrefixSession()
        cls.addClassCleanup(cls.s.stop)
        cls.prepare()
        work = Path(tempfile.mkdtemp(prefix="installer-", dir=cls.s.tmp))
        cls.work = work
        make_newer(cls, work)
        if cls.downloads:
            make_downloads(cls, work)
        elif cls.signing:
            make_ca(work, "test-ca")
            make_signing_certificate(work)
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
