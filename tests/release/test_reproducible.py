"""Reproducible builds: a second checkout, at another depth and under other names, builds the same
CartTorvanel.exe and unsigned installer byte for byte as this checkout's build; no shipped file
names the folder it was built in; the installer's time comes from SOURCE_DATE_EPOCH, else from the
last commit. The README's run command works from that checkout too.

The second build takes a few minutes (the executable and the installer only)."""
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))
SETUP = "CartTorvanel-1.0.0-setup.exe"


def git(*args, cwd=ROOT, **kw):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, timeout=300, **kw)


def clone_of_this_tree(dest: Path):
    """A clone of this checkout as it is now: the last commit, plus any uncommitted change, so a
    developer's tree compares as well as CI's clean one."""
    git("clone", "--quiet", "--no-hardlinks", str(ROOT), str(dest), cwd=dest.parent)
    git("checkout", "--quiet", "--detach", git("rev-parse", "HEAD").stdout.decode().strip(), cwd=dest)
    diff = git("diff", "HEAD", "--binary").stdout
    if diff:
        subprocess.run(["git", "apply", "--whitespace=nowarn"], cwd=dest, input=diff, check=True)
    for name in git("ls-files", "--others", "--exclude-standard", "-z").stdout.decode().split("\0"):
        if name:
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, dest / name)


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def pe_time_stamp(path: Path) -> int:
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 8)[0]


def last_commit_time() -> int:
    return int(git("log", "-1", "--format=%ct").stdout)


class ReproducibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("CartTorvanel.exe", SETUP):
            if not (BUILD / "src" / name).exists():
                raise FileNotFoundError(f"{BUILD / 'src' / name} is not built (cmake --build --preset windows)")
        cls.tmp = Path(tempfile.mkdtemp(prefix="cart-repro-"))
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        # Another depth, other folder names, and a marker that any form of the path would show.
        cls.marker = "elsewhere-" + cls.tmp.name.split("-")[-1]
        cls.clone = cls.tmp / "a" / "much" / "deeper" / cls.marker / "CartTorvanel"
        cls.clone.mkdir(parents=True)
        clone_of_this_tree(cls.clone)
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        # This build takes the time from SOURCE_DATE_EPOCH, the other one from the last commit.
        env["SOURCE_DATE_EPOCH"] = str(last_commit_time())
        log = cls.tmp / "build.log"
        with open(log, "wb") as out:
            ok = subprocess.run(["cmake", "--preset", "windows"], cwd=cls.clone, env=env,
                                stdout=out, stderr=subprocess.STDOUT).returncode == 0 and \
                 subprocess.run(["cmake", "--build", "--preset", "windows", "--target",
                                 "CartTorvanel", "installer"], cwd=cls.clone, env=env,
                                stdout=out, stderr=subprocess.STDOUT).returncode == 0
        if not ok:
            raise AssertionError("the second checkout did not build:\n" + log.read_text()[-4000:])
        cls.other = cls.clone / "build" / "windows"

    def test_same_bytes_from_another_checkout(self):
        for name in ("CartTorvanel.exe", SETUP):
            with self.subTest(name):
                self.assertEqual(sha256(BUILD / "src" / name), sha256(self.other / "src" / name))

    def test_installer_time_is_the_release_time(self):
        expected = int(os.environ.get("SOURCE_DATE_EPOCH") or last_commit_time())
        self.assertEqual(pe_time_stamp(BUILD / "src" / SETUP), expected)
        # An explicit SOURCE_DATE_EPOCH wins over the last commit.
        out = self.tmp / "epoch" / SETUP
        self.build_installer(out, {"SOURCE_DATE_EPOCH": "1700000000"})
        self.assertEqual(pe_time_stamp(out), 1700000000)

    def test_no_shipped_file_names_the_build_folder(self):
        # Uncompressed, so that every string the installer and its uninstaller carry is visible.
        inspect = self.tmp / "inspect" / SETUP
        self.build_installer(inspect, {}, "-DINSPECT=1")
        shipped = [self.other / "src" / "CartTorvanel.exe", self.other / "src" / SETUP, inspect]
        self.assertIn("com.torvanel.carttorvanel.desktop".encode("utf-16-le"), inspect.read_bytes(),
                      "the inspection build is not compressed")
        needles = [n for word in (self.marker, str(ROOT), str(self.clone))
                   for n in (word.encode(), word.encode("utf-16-le"))]
        for path in shipped:
            data = path.read_bytes()
            with self.subTest(path.name):
                for needle in needles:
                    self.assertNotIn(needle, data)

    def test_fatal_reports_name_paths_relative_to_the_checkout(self):
        data = (self.other / "src" / "CartTorvanel.exe").read_bytes()
        self.assertIn(b"\0src/launch.cpp\0", data)

    def test_run_command_works_from_the_other_checkout(self):
        # Without a screen it makes its own, shows the missing-runtime dialog and dismisses it.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run(["bash", "scripts/run.sh"], cwd=self.clone, env=env, capture_output=True,
                           text=True, timeout=600, stdin=subprocess.DEVNULL)
        self.assertIn("CartTorvanel.exe exited with code 101", r.stdout, r.stdout + r.stderr)
        self.assertTrue((self.other / "run-screenshot.png").exists())

    def build_installer(self, out: Path, env_extra, *extra):
        out.parent.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        env.update(env_extra)
        subprocess.run(["cmake", "-DMAKENSIS=" + shutil.which("makensis"),
                        "-DSCRIPT=" + str(self.clone / "installer" / "CartTorvanel.nsi"),
                        "-DSETTINGS=" + str(self.other / "installer" / "settings.nsh"),
                        "-DPROGRAM_EXE=" + str(self.other / "src" / "CartTorvanel.exe"),
                        "-DICON=" + str(self.clone / "icons" / "icon.ico"),
                        "-DOUTFILE=" + str(out), "-DSOURCE_DIR=" + str(self.clone), *extra,
                        "-P", str(self.clone / "installer" / "BuildInstaller.cmake")],
                       env=env, check=True, capture_output=True, timeout=300)


if __name__ == "__main__":
    unittest.main()
