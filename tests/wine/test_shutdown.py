"""How the real CartTorvanel.exe lets go of its web view under Wine, against the fake runtime.

The controller is closed while its parent window exists (on every orderly end and on the page's own
close request), a normal end waits, bounded, for the browser process to exit so that what it wrote
just before is on disk, the end of a Windows session still ends at once, and a window closed while
the runtime is still starting ends the program with 0. The fake reports what Microsoft's
documentation forbids (a parent destroyed before Close, calls after Close, a deferral released
without Complete) as error lines; every test asserts there are none.

How long the fake's browser process takes to exit is the fake's own assumption; the documentation
only says that the exit is reported once everything, the data folder included, is released."""
import json
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import TITLE, WineSession, probe, wait_for  # noqa: E402


class ShutdownTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="shutdown-", dir=self.s.tmp))
        self.log = self.tmp / "fake.log"

    def start(self, script=None, wait_navigate=True, **fake):
        if script is not None:
            path = self.tmp / "script.jsonl"
            path.write_text("".join(json.dumps(step) + "\n" for step in script), encoding="utf-8")
            fake["script"] = path
        p = self.s.start(env=self.s.fake_env(self.log, **fake), log=self.log)
        self.addCleanup(p.kill)
        xid = self.s.find_window(TITLE, timeout=30)
        if wait_navigate:
            wait_for(lambda: any(e.get("call", "").endswith(".Navigate") for e in harness.read_log(self.log)),
                     20, what="the first navigation", process=p)
        return p, xid

    def entries(self):
        return harness.read_log(self.log)

    def events(self, name):
        return [e for e in self.entries() if e.get("event") == name]

    def assert_no_forbidden_act(self):
        self.assertEqual(harness.log_errors(self.entries()), [], "the fake reported acts the documentation forbids")

    def unload(self):
        [line] = self.events("unload")
        return line

    def test_a_normal_close_closes_the_controller_then_waits_for_the_browser_process(self):
        p, xid = self.start(browser_exit_delay=1500)
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)
        self.assert_no_forbidden_act()
        entries = self.entries()
        closed = entries.index({"event": "controllerClosed", "by": "Close"})
        exited = next(i for i, e in enumerate(entries) if e.get("event") == "BrowserProcessExited")
        self.assertLess(closed, exited)
        self.assertEqual(entries[exited]["handlers"], 1)
        self.assertTrue(self.unload()["browserExited"], "the process ended before its browser process")
        self.assertEqual(self.unload()["live"], {})

    def test_the_wait_for_a_browser_process_that_never_exits_is_bounded(self):
        p, xid = self.start(browser_exit_delay="never")
        self.s.close_window(xid)
        self.assertEqual(p.wait(60), 0)
        self.assert_no_forbidden_act()
        self.assertIn({"event": "controllerClosed", "by": "Close"}, self.entries())
        self.assertFalse(self.unload()["browserExited"])

    def test_a_quit_message_closes_the_controller_before_the_window(self):
        p, xid = self.start(browser_exit_delay=300)
        self.assertEqual(probe(self.s, "quit", TITLE), {"posted": True})
        self.assertEqual(p.wait(30), 0)
        self.assert_no_forbidden_act()
        self.assertIn({"event": "controllerClosed", "by": "Close"}, self.entries())
        self.assertTrue(self.unload()["browserExited"])

    def test_the_pages_close_request_closes_the_controller_and_the_window_stays(self):
        p, xid = self.start(script=[{"closeRequest": True}, {"mark": "closed"}], browser_exit_delay=300)
        wait_for(lambda: self.events("scriptDone"), 20, what="the close request", process=p)
        self.assertIsNone(p.poll())
        self.assertEqual(self.events("controllerClosed"), [{"event": "controllerClosed", "by": "Close"}])
        # The empty window still takes the shopper's resizing and focus without calling the closed
        # web view; then closing it ends the program.
        probe(self.s, "shrink", TITLE, 1100, 700)
        self.s.x("xdotool", "windowactivate", "--sync", str(xid))
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)
        self.assert_no_forbidden_act()
        self.assertEqual(len(self.events("controllerClosed")), 1)

    def test_the_end_of_the_session_ends_at_once(self):
        p, xid = self.start(browser_exit_delay="never")
        self.s.wine("wineboot", "--end-session", timeout=60)
        self.assertEqual(p.wait(30), 0)
        # Nothing is closed or waited for: the process ends from the session's end message.
        self.assertEqual(self.events("controllerClosed"), [])
        self.assertEqual(harness.log_errors(self.entries()), [])

    def test_closing_the_window_while_the_runtime_starts_exits_0(self):
        p, xid = self.start(wait_navigate=False, environment_delay=20000)
        time.sleep(0.5)
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(p.stderr(), "")
        self.assert_no_forbidden_act()
        # The program did not wait for the environment it no longer needed.
        self.assertEqual(self.events("CreateCoreWebView2EnvironmentCompleted"), [])


if __name__ == "__main__":
    unittest.main()
