"""A shopper's PC beyond the test bench, through the real CartTorvanel.exe and the fake runtime:
the window's system keys with the keyboard in the page (which the runtime's window keeps from the
host), Windows' session-end question (at which the runtime's processes end), and a store that is
unreachable when the program starts (the runtime shows its own error page and never reloads it)."""
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402

VK_SPACE, VK_F4, VK_LEFT, VK_F5 = 0x20, 0x73, 0x25, 0x74
DISCONNECTED, CERTIFICATE_EXPIRED = 11, 2   # COREWEBVIEW2_WEB_ERROR_STATUS
OTHER = "https://shop.torvanel.com/cart?step=2"


class ShopperPcTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def program(self, name, *args):
        return harness.program(self.s, name, *args)

    def poke(self, *args):
        return self.program("host_poke", *args)

    def start(self, steps=(), **fake):
        """The exe against the fake, its script `steps` played after the first navigation; the fake
        stamps every line with Wine's clock."""
        self.tmp = Path(tempfile.mkdtemp(prefix="pc-", dir=self.s.tmp))
        self.log = self.tmp / "fake.log"
        script = self.tmp / "script.jsonl"
        harness.write_steps(script, list(steps))
        self.p = self.s.start(env=self.s.fake_env(self.log, script=script, ticks=1, **fake), log=self.log)
        self.addCleanup(self.p.kill)
        self.wait(lambda: self.calls("ICoreWebView2.Navigate"), 30, "the first page")
        return self.p

    def wait(self, predicate, timeout, what):
        return wait_for(predicate, timeout, what=what, process=self.p)

    def entries(self):
        return harness.read_log(self.log)

    def calls(self, name):
        return [e for e in self.entries() if e.get("call") == name]

    def events(self, name):
        return [e for e in self.entries() if e.get("event") == name]

    def ended_well(self, code=0):
        self.assertEqual(self.p.wait(30), code, self.p.stderr())
        self.assertEqual(self.p.stderr(), "")
        self.assertEqual(harness.log_errors(self.entries()), [])

    # -- the window's keys with the keyboard in the page -----------------------------------------
    def test_alt_space_opens_the_system_menu_and_its_command_is_carried_out(self):
        self.start()
        self.wait(lambda: self.calls("ICoreWebView2Controller.MoveFocus"), 30, "the page shown")
        self.assertTrue(self.poke("syskey", TITLE, VK_SPACE)["posted"])
        self.wait(lambda: self.poke("menu", TITLE)["menu"], 20, "the store's system menu (#32768)")
        keys = self.events("AcceleratorKeyPressed")
        self.assertTrue(keys and keys[0]["handled"], keys)
        self.assertTrue(self.poke("menu", TITLE, "n")["menu"])   # Mi&nimize
        self.wait(lambda: self.program("window_probe", "rect", TITLE)["iconic"], 20, "the store minimised")
        self.poke("restore", TITLE)
        self.s.close_window(self.s.find_window(TITLE))
        self.ended_well()

    def test_alt_f4_closes_the_store_as_its_close_box_does(self):
        self.start(browser_exit_delay=500)
        self.wait(lambda: self.calls("ICoreWebView2Controller.MoveFocus"), 30, "the page shown")
        self.assertTrue(self.poke("syskey", TITLE, VK_F4)["posted"])
        self.ended_well()
        self.assertEqual([e["by"] for e in self.events("controllerClosed")], ["Close"])
        exited = self.events("BrowserProcessExited")
        self.assertTrue(exited and exited[-1]["delivered"], "the browser process had its time to exit")

    def test_other_keys_go_on_to_the_page(self):
        self.start()
        self.wait(lambda: self.calls("ICoreWebView2Controller.MoveFocus"), 30, "the page shown")
        for kind, key in (("syskey", VK_LEFT), ("key", VK_F5), ("key", VK_SPACE)):
            self.assertTrue(self.poke(kind, TITLE, key)["posted"])
        self.wait(lambda: len(self.events("AcceleratorKeyPressed")) >= 6, 20, "the keys down and up")
        self.assertEqual([e["handled"] for e in self.events("AcceleratorKeyPressed")], [False] * 6)
        self.assertFalse(self.poke("menu", TITLE)["menu"])
        self.assertFalse(self.program("window_probe", "rect", TITLE)["iconic"])
        self.s.close_window(self.s.find_window(TITLE))
        self.ended_well()

    # -- Windows ends the session ----------------------------------------------------------------
    def test_a_session_end_query_starts_no_recovery_and_a_session_that_goes_on_gets_its_page_back(self):
        for answer in ("cancel", "end"):
            with self.subTest(answer):
                self.start([{"navigate": OTHER, "userInitiated": False}])
                self.wait(lambda: len(self.events("NavigationCompleted")) >= 2, 30, "the shopper's page")
                self.assertGreater(self.poke("session", TITLE, "query")["sent"], 0)
                self.wait(lambda: self.events("BrowserProcessExited"), 20, "the runtime ended by the question")
                # Whatever a recovery would do, it would have started within its first retry (1 s).
                time.sleep(2)
                made = lambda: len(self.calls("CreateWebViewEnvironmentWithOptionsInternal"))  # noqa: E731
                self.assertEqual(made(), 1, "no new environment until Windows answers")
                self.assertFalse(self.program("task_dialog_probe", "CartTorvanel")["found"], "no question")
                if answer == "end":
                    self.poke("session", TITLE, "end")
                    self.ended_well()
                else:
                    self.poke("session", TITLE, "cancel")
                    self.wait(lambda: len(self.calls("ICoreWebView2.Navigate")) >= 2, 30, "the page made again")
                    self.assertEqual(made(), 2, "exactly one new page")
                    self.assertEqual(self.calls("ICoreWebView2.Navigate")[-1]["args"], [OTHER])
                    self.s.close_window(self.s.find_window(TITLE))
                    self.ended_well()
                self.doCleanups()

    # -- the store unreachable at the start ------------------------------------------------------
    def navigations(self):
        """Each completed navigation: success, its error status, when (Wine's clock), where."""
        return [(e["isSuccess"], e.get("webErrorStatus"), e["tick"], e.get("uri"))
                for e in self.events("NavigationCompleted")]

    def test_the_programs_own_navigation_is_tried_again_while_the_network_is_away(self):
        cases = [
            ("the launch's first navigation", dict(fail_navigations=f"3:{DISCONNECTED}"), [], STORE_URL, 4),
            ("a recovery's navigation", {},
             [{"navigate": OTHER, "userInitiated": False},
              {"failNavigations": {"count": 3, "status": DISCONNECTED}},
              {"processFailed": {"kind": 0, "reason": 3}}], OTHER, 5),
        ]
        for name, fake, steps, address, completed in cases:
            with self.subTest(name):
                self.start(steps, **fake)
                ours = lambda: [n for n in self.navigations() if n[3] == address]  # noqa: E731
                self.wait(lambda: len(ours()) >= completed, 60, "the store loaded at last")
                done = ours()[-4:]
                self.assertEqual([(ok, status) for ok, status, _, _ in done],
                                 [(False, DISCONNECTED)] * 3 + [(True, 0)], done)
                self.assertEqual([e["args"] for e in self.calls("ICoreWebView2.Navigate")][-4:], [[address]] * 4)
                pauses = [b[2] - a[2] for a, b in zip(done, done[1:])]
                self.assertTrue(pauses[0] >= 1900 and pauses[1] >= 3900 and pauses[2] >= 7900,
                                f"growing pauses: {pauses}")
                self.s.close_window(self.s.find_window(TITLE))
                self.ended_well()
                self.doCleanups()

    def test_a_minimised_store_waits_and_a_restore_tries_again_at_once(self):
        self.start(fail_navigations=f"1:{DISCONNECTED}")
        self.wait(lambda: self.navigations(), 30, "the first failure")
        self.assertTrue(self.poke("minimize", TITLE)["iconic"])
        time.sleep(3)   # longer than the first pause
        self.assertEqual(len(self.calls("ICoreWebView2.Navigate")), 1, "no try while nobody sees the store")
        self.poke("restore", TITLE)
        self.wait(lambda: any(n[0] for n in self.navigations()), 10, "the store loaded on restore")
        self.assertEqual(len(self.calls("ICoreWebView2.Navigate")), 2)
        self.s.close_window(self.s.find_window(TITLE))
        self.ended_well()

    def test_what_is_not_the_networks_absence_or_not_the_programs_own_is_left_alone(self):
        cases = [
            ("a certificate error", dict(fail_navigations=f"1:{CERTIFICATE_EXPIRED}"), []),
            ("a navigation the page started", {},
             [{"failNavigations": {"count": 1, "status": DISCONNECTED}},
              {"navigate": OTHER, "userInitiated": True}]),
        ]
        for name, fake, steps in cases:
            with self.subTest(name):
                self.start(steps, **fake)
                self.wait(lambda: any(not n[0] for n in self.navigations()), 30, "the failure")
                time.sleep(5)   # longer than the first pause
                self.assertEqual(len([n for n in self.navigations() if not n[0]]), 1, self.navigations())
                self.assertEqual(len(self.calls("ICoreWebView2.Navigate")), 1)
                self.s.close_window(self.s.find_window(TITLE))
                self.ended_well()
                self.doCleanups()


if __name__ == "__main__":
    unittest.main()
