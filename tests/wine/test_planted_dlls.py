"""Nothing is loaded from the executable's folder. A copy of CartTorvanel.exe runs from a folder
(also its current directory, as when started from Downloads) where a DLL waits under the name of
every DLL the program loads at run time (comctl32 only for the missing-runtime dialog), of
version.dll, which Wine's user32 imports, and of WebView2Loader.dll; each leaves a mark file
beside itself if it is ever loaded, and refuses to stay loaded.

Wine prefers its own builtin DLLs, so a planted file is taken only where WINEDLLOVERRIDES makes
its name native-first; the control shows that a bare-name load in that folder then takes every
planted file. Wine has no KnownDLLs: its own user32, shlwapi and comctl32 load version, shcore
(which Wine takes native-first anyway) and uxtheme through the executable's folder, while it
resolves the executable's imports and in comctl32's delayed imports; Windows takes the imports of
the KnownDLLs the executable imports from System32 (the PE check holds those). So beside the
executable wait dwmapi, native-first, and WebView2Loader.dll and cryptbase.dll, which Wine does not
have (Windows' advapi32 forwards the random source to cryptbase);
and the program's System32 tables run alone, in a probe that imports nothing that would load
those DLLs, beside all of them, every name native-first.
"""
import re
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import TITLE, WineSession, wait_for  # noqa: E402

PROGRAMS = harness.windows_build() / "tests" / "wine" / "programs"
RUNTIME_DLLS = ["comctl32.dll", "dwmapi.dll", "shcore.dll", "uxtheme.dll", "version.dll"]
PLANTED = RUNTIME_DLLS + ["WebView2Loader.dll", "cryptbase.dll"]
BESIDE_THE_EXE = ["dwmapi.dll", "WebView2Loader.dll", "cryptbase.dll"]
from harness import NO_RUNTIME  # noqa: E402
LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"([^"]+)"')
SYSTEM32 = "c:\\windows\\system32\\"


class PlantedDllTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def start(self, program, planted, args=(), env=None):
        """Starts `program` from a fresh folder, its current directory, with `planted` beside it."""
        self.folder = Path(tempfile.mkdtemp(prefix="downloads-", dir=self.s.tmp))
        shutil.copy(program, self.folder / program.name)
        for name in planted:
            shutil.copy(PROGRAMS / "planted_dll.dll", self.folder / name)
        native_first = [name[:-4] for name in planted if name in RUNTIME_DLLS]
        overrides = self.s.env["WINEDLLOVERRIDES"] + ";" + ",".join(native_first) + "=n,b"
        full_env = {"WINEDLLOVERRIDES": overrides, "WINEDEBUG": "-all,+pid,+loaddll"}
        full_env.update(env or {})
        p = self.s.start(self.folder / program.name, args=args, env=full_env, cwd=self.folder)
        self.addCleanup(p.kill)
        return p

    def find_window(self, p, title):
        try:
            return self.s.find_window(title, timeout=30)
        except TimeoutError:
            self.fail(f"no window {title!r}; marks: {self.marks()}; exit code {p.poll()}; "
                      f"standard error ends: {p.stderr()[-500:]}")

    def marks(self):
        return sorted(path.name[:-len(".mark")] for path in self.folder.glob("*.mark"))

    def loads(self, p, program):
        """{DLL name in lower case: [full paths]} loaded by the process of `program`, from Wine's
        trace (other processes, such as Wine's desktop, share the stream)."""
        pid, out = None, {}
        for line in p.stderr().splitlines():
            m = LOADED.match(line)
            if not m:
                continue
            path = m.group(2).replace("\\\\", "\\").lower()
            if pid is None and path.endswith("\\" + program.lower()):
                pid = m.group(1)
            if m.group(1) == pid:
                out.setdefault(path.rsplit("\\", 1)[-1], []).append(path)
        self.assertIsNotNone(pid, f"no trace of {program} being loaded")
        return out

    def assert_from_system32(self, loads, names):
        for name in names:
            self.assertEqual([p.startswith(SYSTEM32) for p in loads.get(name.lower(), [])], [True],
                             f"{name} once, from System32: {loads.get(name.lower())}")

    def test_control_a_bare_name_load_takes_each_planted_dll(self):
        p = self.start(PROGRAMS / "load_by_name.exe", PLANTED, args=PLANTED)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(self.marks(), sorted(PLANTED))

    def test_the_programs_system32_tables_take_no_planted_dll(self):
        p = self.start(PROGRAMS / "system_dll_probe.exe", PLANTED)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(self.marks(), [])
        self.assert_from_system32(self.loads(p, "system_dll_probe.exe"), RUNTIME_DLLS)

    def test_missing_runtime_dialog_loads_no_planted_dll(self):
        p = self.start(harness.exe_path(), BESIDE_THE_EXE)
        dialog = self.find_window(p, "Error")
        time.sleep(0.5)
        self.s.key(dialog, "Return")
        self.assertEqual(p.wait(30), 101)
        self.assertIn(NO_RUNTIME, p.stderr())
        self.assertEqual(self.marks(), [])
        loads = self.loads(p, "CartTorvanel.exe")
        self.assertNotIn("webview2loader.dll", loads)

    def test_run_against_the_fake_runtime_loads_no_planted_dll(self):
        # This Wine poses as Windows 7, where the frame has no dark mode to set through dwmapi.
        app_defaults = "HKCU\\Software\\Wine\\AppDefaults\\" + harness.exe_path().name
        r = self.s.wine("reg", "add", app_defaults, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.addCleanup(self.s.wine, "reg", "delete", app_defaults, "/f")
        log = Path(tempfile.mkdtemp(prefix="fake-", dir=self.s.tmp)) / "fake.log"
        p = self.start(harness.exe_path(), BESIDE_THE_EXE, env=self.s.fake_env(log))
        xid = self.find_window(p, TITLE)
        wait_for(lambda: any(e.get("call", "").endswith(".Navigate") for e in harness.read_log(log)),
                 20, what="the first navigation")
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(self.marks(), [])
        loads = self.loads(p, "CartTorvanel.exe")
        self.assert_from_system32(loads, ["dwmapi.dll"])
        self.assertNotIn("webview2loader.dll", loads)
        self.assertIn("embeddedbrowserwebview.dll", loads, "the fake runtime was used")


if __name__ == "__main__":
    unittest.main()
