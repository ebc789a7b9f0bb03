"""The Wine harness itself: a start that Wine ends before the program wrote anything is made again
once, a wait on a program that has ended stops at once with why, and killing a program leaves
Wine's desktop for the next one."""
import contextlib
import io
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

SELFTEST = harness.windows_build() / "tests" / "fakes" / "fake_selftest.exe"


class HarnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = harness.WineSession.shared()

    def log(self, name):
        log = Path(self.s.tmp) / f"harness-{name}.log"
        log.unlink(missing_ok=True)
        return log

    def test_a_start_ended_before_writing_anything_is_made_again_once(self):
        # fake_selftest's `exit` mode ends at once with the status given and writes nothing.
        log = self.log("silent")
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            p = self.s.start(SELFTEST, ["exit", "3"], env=self.s.fake_env(log), log=log, early=10)
        self.assertEqual(p.wait(30), 3)
        self.assertTrue(p.restarted)
        self.assertEqual(said.getvalue().count("starting it again"), 1, said.getvalue())

    def test_an_early_end_that_said_something_is_left_to_the_test(self):
        log = self.log("said")
        p = self.s.start(SELFTEST, ["no-such-mode"], env=self.s.fake_env(log), log=log, early=10)
        self.assertEqual(p.wait(30), 2)
        self.assertFalse(p.restarted)

    def test_a_wait_stops_when_the_program_has_ended(self):
        log = self.log("ended")
        p = self.s.start(SELFTEST, ["no-such-mode"], env=self.s.fake_env(log))
        with self.assertRaises(harness.ProgramEnded) as raised:
            harness.wait_for(lambda: False, 60, what="something the program never writes", process=p)
        self.assertIn("status 2", str(raised.exception))
        self.assertIn("unknown mode no-such-mode", str(raised.exception))

    def test_after_a_kill_the_next_program_starts_and_finds_its_window(self):
        # The first GUI program's process group holds Wine's desktop process too: a kill of the
        # group would take the desktop down, and the next program would find no window.
        for n in range(2):
            with self.subTest(start=n):
                log = self.log(f"kill-{n}")
                p = self.s.start(env=self.s.fake_env(log), log=log)
                self.addCleanup(p.kill)
                self.s.find_window(timeout=30)
                p.kill()
                self.assertIsNotNone(p.poll())
                harness.wait_for(lambda: not self.s.windows_named(), 20, what="the killed program's window to go")

    def test_the_installed_runtime_is_found_through_the_registry_and_removed_after(self):
        # The program's loader reads EBWebView under EdgeUpdate\ClientState\{Stable} (32-bit view)
        # and passes runtimeType 0 (installed) to the export.
        log = self.log("installed")
        with self.s.installed_runtime("140.0.3415.0") as folder:
            self.assertEqual(folder.name, "140.0.3415.0")
            p = self.s.start(env=self.s.fake_env(log, installed=True), log=log)
            self.addCleanup(p.kill)
            export = harness.wait_for(
                lambda: [e for e in harness.read_log(log) if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"],
                30, what="the creation export", process=p)[0]
            self.assertEqual((export["args"][1], export["runtime"]), (0, "installed"))
            p.kill()
        for key in (self.s.CLIENT_STATE_KEY, self.s.CLIENTS_KEY):
            self.assertNotEqual(self.s.wine("reg", "query", key, "/reg:32").returncode, 0, key)
        self.assertFalse(folder.exists())


if __name__ == "__main__":
    unittest.main()
