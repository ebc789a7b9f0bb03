"""The real CartTorvanel.exe under Wine: launch failures, the main window, and every way it ends."""
import json
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import TITLE, WineSession, probe, wait_for  # noqa: E402

from harness import NO_RUNTIME  # noqa: E402


class LaunchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="launch-", dir=self.s.tmp))

    def start_with_fake(self, args=()):
        log = self.tmp / "fake.log"
        p = self.s.start(args=args, env=self.s.fake_env(log), log=log)
        self.addCleanup(p.kill)
        xid = self.s.find_window(TITLE, timeout=30)
        wait_for(lambda: any(e.get("call", "").endswith(".Navigate") for e in harness.read_log(log)),
                 20, what="the first navigation", process=p)
        self.log = log
        return p, xid

    def assert_everything_released(self):
        unload = [e for e in harness.read_log(self.log) if e.get("event") == "unload"]
        self.assertEqual(unload, [{"event": "unload", "processExit": True, "live": {}, "browserExited": True}],
                         "every web view object is released, and the browser process has exited, "
                         "before the process ends")

    # -- missing runtime -------------------------------------------------------------------------
    def test_missing_runtime_dialog_then_101(self):
        # Arguments change nothing.
        p = self.s.start(args=["--devtools", "https://example.com/"])
        self.addCleanup(p.kill)
        dialog = self.s.find_window("Error", timeout=30)
        time.sleep(0.5)
        self.s.screenshot(harness.artifact("missing-runtime-dialog.png"))
        texts = probe(self.s, "texts", "Error")
        joined = "\n".join(c["text"] for c in texts["children"])
        self.assertIn("Could not find the WebView2 Runtime.", joined)
        self.assertIn("Make sure it is installed or download it from", joined)
        self.assertIn("https://developer.microsoft.com/en-us/microsoft-edge/webview2/", joined)
        self.assertIn("You may have it installed on another user account, but it is not available for this one.",
                      joined)
        self.assertEqual(self.s.windows_named(TITLE), [], "no application window behind the dialog")
        self.assertIsNone(p.poll(), "the launch waits for the dialog")
        self.s.key(dialog, "Return")
        self.assertEqual(p.wait(30), 101)
        err = p.stderr()
        self.assertIn("thread 'main'", err)
        self.assertIn("\n" + NO_RUNTIME + "\n", err)

    def test_missing_runtime_dialog_hyperlink_opens_the_page_and_stays(self):
        # Wine's own trace of ShellExecuteW shows the call; its browser is switched off here.
        p = self.s.start(env={"WINEDEBUG": "-all,+exec"})
        self.addCleanup(p.kill)
        dialog = self.s.find_window("Error", timeout=30)
        time.sleep(0.5)
        # The link sits at the start of the second paragraph's next line.
        self.s.x("xdotool", "mousemove", "--window", str(dialog), "60", "52", "click", "1")
        wait_for(lambda: "SHELL_execute mask" in p.stderr(), 15, what="ShellExecuteW")
        call = next(l for l in p.stderr().splitlines() if "SHELL_execute mask" in l)
        self.assertIn('verb=(null) file=L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/"', call)
        self.assertIn("show=0x00000001", call)   # SW_SHOWNORMAL
        time.sleep(0.5)
        self.assertIsNone(p.poll(), "the dialog stays open after the link")
        self.assertEqual(self.s.windows_named("Error"), [dialog])
        self.s.close_window(dialog)
        self.assertEqual(p.wait(30), 101)

    def test_missing_runtime_dialog_close_button_counts_as_ok(self):
        # (Wine's task dialog ignores Esc even with cancellation allowed; the close button takes
        # the same cancel path, and Windows honours both.)
        p = self.s.start()
        self.addCleanup(p.kill)
        dialog = self.s.find_window("Error", timeout=30)
        time.sleep(0.5)
        self.s.close_window(dialog)
        self.assertEqual(p.wait(30), 101)
        self.assertIn(NO_RUNTIME, p.stderr())

    # -- the main window -------------------------------------------------------------------------
    def test_main_window_size_minimum_icon_and_alt_f4(self):
        p, xid = self.start_with_fake()
        info = probe(self.s, "rect", TITLE)
        self.assertEqual(info["client"], [1280, 860])
        self.assertEqual(info["class"], "CartTorvanelWindow")
        # What the window manager shows in the title bar and the taskbar: 16 and 32 px images.
        icon = self.s.x("xprop", "-id", str(xid), "_NET_WM_ICON").stdout
        self.assertIn("Icon (32 x 32)", icon)
        self.assertEqual(self.s.client_size(xid), (1280, 860))
        time.sleep(0.3)
        self.s.screenshot(harness.artifact("main-window.png"))

        # Neither the Win32 side nor the window manager may take it below 960x640.
        shrunk = probe(self.s, "shrink", TITLE, 200, 150)
        self.assertEqual(shrunk["client"], [960, 640])
        self.s.x("xdotool", "windowsize", str(xid), "300", "200")
        time.sleep(0.5)
        info = probe(self.s, "rect", TITLE)
        self.assertGreaterEqual(info["client"][0], 960)
        self.assertGreaterEqual(info["client"][1], 640)

        self.s.key(xid, "alt+F4")
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(p.stderr(), "")

    def test_close_through_the_window_manager_exits_0(self):
        p, xid = self.start_with_fake()
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)
        self.assert_everything_released()

    def test_posted_quit_message_exits_0(self):
        p, xid = self.start_with_fake()
        self.assertEqual(probe(self.s, "quit", TITLE), {"posted": True})
        self.assertEqual(p.wait(30), 0)
        self.assert_everything_released()

    def test_end_of_session_exits_0(self):
        p, xid = self.start_with_fake()
        self.s.wine("wineboot", "--end-session", timeout=60)
        self.assertEqual(p.wait(30), 0)

    def test_minimising_does_not_end_the_application(self):
        p, xid = self.start_with_fake()
        self.s.x("xdotool", "windowminimize", "--sync", str(xid))
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        self.s.close_window(xid)
        self.assertEqual(p.wait(30), 0)

    # -- failures inside the loop ----------------------------------------------------------------
    def test_setup_failure_inside_the_loop_exits_101(self):
        log = self.tmp / "fake.log"
        p = self.s.start(env=self.s.fake_env(log, fail="controller"))
        self.addCleanup(p.kill)
        self.assertEqual(p.wait(60), 101)
        err = p.stderr()
        self.assertIn("Failed to setup app: runtime error: failed to create webview: WebView2 error: ", err)
        self.assertEqual(self.s.windows_named(TITLE), [])

    def test_quit_while_waiting_for_the_runtime_fails_the_setup(self):
        # The environment completes only after 4 s; the quit arrives while the host pumps for it.
        log = self.tmp / "fake.log"
        p = self.s.start(env=self.s.fake_env(log, environment_delay=4000))
        self.addCleanup(p.kill)
        self.s.find_window(TITLE, timeout=30)
        self.assertEqual(probe(self.s, "quit", TITLE), {"posted": True})
        self.assertEqual(p.wait(30), 101)
        self.assertIn("Failed to setup app: runtime error: failed to create webview: the event loop was asked to "
                      "quit while waiting for the WebView2 environment", p.stderr())
        self.assertFalse(any(e.get("call", "").endswith(".Navigate") for e in harness.read_log(log)))

    def test_context_thread_failures_end_with_101(self):
        # The executable's own context-thread code, driven into what the constants never cause.
        probe_exe = harness.windows_build() / "tests" / "wine" / "programs" / "launch_probe.exe"
        r = self.s.run(probe_exe, args=["context-fails"], timeout=60)
        self.assertEqual(r.returncode, 101)
        err = r.stderr()
        self.assertIn("thread 'app-context-creator' failed at ", err)
        self.assertTrue(err.endswith("\nthe generated application context failed during its creation\n"), err)

        r = self.s.run(probe_exe, args=["no-thread"], timeout=60)
        self.assertEqual(r.returncode, 101)
        self.assertIn("\nunable to create thread with 8MiB stack: (os error 8) ", r.stderr())

    # -- the default window icon ---------------------------------------------------------------
    def test_default_icon_is_the_32px_image_with_its_own_alpha(self):
        r = self.s.run(harness.windows_build() / "tests" / "wine" / "programs" / "icon_probe.exe", timeout=60)
        icon = json.loads(r.stdout())
        self.assertEqual((icon["width"], icon["height"], icon["bytes"]), (32, 32, 32 * 32 * 4))
        self.assertGreater(icon["transparent"], 0, "rounded corners stay transparent")
        self.assertGreater(icon["opaque"], 0)

    def test_missing_icon_resource_only_warns(self):
        r = self.s.run(harness.windows_build() / "tests" / "wine" / "programs" / "icon_probe_without_icon.exe",
                       timeout=60)
        self.assertEqual(r.returncode, 0)
        warning = json.loads(r.stdout())["warning"]
        self.assertTrue(warning.startswith(
            "failed to load the default window icon from the application icon resource: "), warning)

    def test_exhausted_memory_fails_fast_with_one_line(self):
        r = self.s.run(harness.windows_build() / "tests" / "wine" / "programs" / "oom_probe.exe", timeout=60)
        self.assertEqual(r.stderr().strip(), "memory allocation of 9223372036854775807 bytes failed")
        self.assertNotIn(r.returncode, (0, 101))


if __name__ == "__main__":
    unittest.main()
