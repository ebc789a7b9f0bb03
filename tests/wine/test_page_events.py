"""Page events of the real host under Wine: the drop target driven directly by a test program,
and navigation, new-window, close and page-load events played by the fake WebView2 runtime."""
import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

DROPEFFECT_NONE, DROPEFFECT_COPY = 0, 1


def driver_path():
    return harness.windows_build() / "tests" / "fakes" / "drop_target_driver.exe"


class DropTargetTest(unittest.TestCase):
    """tests/fakes/drop_target_driver.cpp links host/page/drop_target_win.cpp and plays OLE's part."""

    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        if not driver_path().exists():
            raise FileNotFoundError(f"{driver_path()} is not built")
        session = harness.WineSession.shared()
        p = session.run(driver_path(), timeout=60)
        if p.returncode != 0:
            raise AssertionError(f"driver exited {p.returncode}: {p.stderr()}")
        cls.out = json.loads(p.stdout())
        cls.steps = {s["step"]: s for s in cls.out["steps"]}

    def test_takes_over_every_child_window(self):
        self.assertTrue(self.out["runtime_registered"])
        # The child and its own child: every window below the container.
        self.assertEqual(self.out["registered"], 2)
        self.assertTrue(self.out["registered_child"])
        self.assertTrue(self.out["child_taken"])
        # The runtime's own target was revoked: OLE gave back its reference.
        self.assertEqual(self.out["runtime_refs_before"], 2)
        self.assertEqual(self.out["runtime_refs_after"], 1)
        self.assertTrue(self.out["revoked"])

    def test_file_drag_answers_copy_with_paths_in_order_and_client_positions(self):
        paths = ["C:\\Users\\shopper\\Pictures\\one.png", "C:\\a b\\zwei äöü.txt", "D:\\文件.pdf"]
        expected = {
            "files-enter": [{"kind": "enter", "paths": paths, "x": 50, "y": 60}],
            "files-over": [{"kind": "over", "paths": [], "x": 70, "y": 90}],
            "files-drop": [{"kind": "drop", "paths": paths, "x": 71, "y": 91}],
            "files-enter-again": [{"kind": "enter", "paths": paths, "x": -5, "y": 400}],
        }
        for name, events in expected.items():
            with self.subTest(step=name):
                self.assertEqual(self.steps[name]["hr"], 0)
                self.assertEqual(self.steps[name]["effect"], DROPEFFECT_COPY)
                self.assertEqual(self.steps[name]["events"], events)
        self.assertEqual(self.steps["files-leave"]["events"],
                         [{"kind": "leave", "paths": [], "x": 0, "y": 0}])

    def test_text_drag_answers_none_and_raises_nothing_even_after_a_file_drag(self):
        for name in ["text-enter", "text-over", "text-drop"]:
            with self.subTest(step=name):
                self.assertEqual(self.steps[name]["effect"], DROPEFFECT_NONE)
                self.assertEqual(self.steps[name]["events"], [])
        self.assertEqual(self.steps["text-leave"]["events"], [])
        # Only the enters asked for a file list; the drop of an invalid drag reads nothing.
        self.assertEqual(self.out["text_get_data_calls"], 2)

    def test_an_observer_failure_is_parked_not_thrown_into_ole(self):
        self.assertEqual(self.steps["throwing-enter"]["hr"], 0)
        self.assertEqual(self.steps["throwing-enter"]["effect"], DROPEFFECT_COPY)
        self.assertEqual(self.out["parked"], 1)


def calls_and_events(log):
    """The log without QueryInterface lines: host calls and the fake's event outcomes, in order."""
    return [e for e in log if not str(e.get("call", "")).endswith("QueryInterface")]


class PageEventsTest(unittest.TestCase):
    """The real exe against the fake runtime, which plays a page's events from a script."""

    SCRIPT = [
        {"navigate": "https://elsewhere.example/page?q=1"},
        {"navigate": "not a url"},
        {"navigate": "https://unreachable.example/", "error": 13},
        {"newWindow": "https://popup.example/"},
        {"focus": "got"},
        {"focus": "lost"},
        {"mark": "before close"},
        {"closeRequest": True},
        {"wait": 300},
    ]

    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        if not driver_path().exists():
            raise FileNotFoundError(f"{driver_path()} is not built")
        s = cls.s = harness.WineSession.shared()
        tmp = Path(tempfile.mkdtemp(prefix="page-", dir=s.tmp))
        log, script = tmp / "fake.log", tmp / "script.jsonl"
        script.write_text("".join(json.dumps(step) + "\n" for step in cls.SCRIPT), encoding="utf-8")
        # Top-level windows as the window manager sees them.
        visible = lambda: {int(line.split()[0], 16) for line in s.x("wmctrl", "-l").stdout.splitlines()}
        before = visible()
        cls.p = s.start(env=s.fake_env(log, script=script), log=log)
        try:
            # Steps after the close request are skipped: the page closed its web view.
            harness.wait_for(lambda: any(e.get("event") == "scriptDone" for e in harness.read_log(log)), 40,
                             what="the fake's script", process=cls.p)
            cls.log = calls_and_events(harness.read_log(log))
            cls.alive_after_close_request = cls.p.poll() is None
            cls.main_windows = s.windows_named()
            cls.new_windows = visible() - before
            s.close_window(cls.main_windows[0])
            cls.exit_code = cls.p.wait(30)
        finally:
            cls.p.kill()

    def events(self, name):
        return [e for e in self.log if e.get("event") == name]

    def calls_in(self, i):
        """The calls the program made inside the event logged at `i` (the fake logs an event once
        its handlers have returned): those since the line before that is not a call."""
        start = i
        while start > 0 and "call" in self.log[start - 1]:
            start -= 1
        return [e["call"] for e in self.log[start:i]]

    def test_every_navigation_proceeds(self):
        starts = self.events("NavigationStarting")
        self.assertEqual([e["uri"] for e in starts],
                         [harness.STORE_URL, "https://elsewhere.example/page?q=1", "not a url",
                          "https://unreachable.example/"])
        self.assertTrue(all(not e["cancel"] for e in starts))
        self.assertFalse([e for e in self.log if e.get("call", "").endswith("put_Cancel")])
        # The decision read each address, while the runtime delivered the event.
        for i, e in enumerate(self.log):
            if e.get("event") == "NavigationStarting":
                self.assertIn("ICoreWebView2NavigationStartingEventArgs.get_Uri", self.calls_in(i), e)

    def test_started_and_finished_follow_the_runtime_with_the_current_address(self):
        loads = [e for e in self.log if e.get("event") in ("ContentLoading", "NavigationCompleted")]
        self.assertEqual([(e["event"], e["uri"]) for e in loads], [
            ("ContentLoading", harness.STORE_URL), ("NavigationCompleted", harness.STORE_URL),
            ("ContentLoading", "https://elsewhere.example/page?q=1"),
            ("NavigationCompleted", "https://elsewhere.example/page?q=1"),
            ("ContentLoading", "not a url"), ("NavigationCompleted", "not a url"),
            ("ContentLoading", "https://unreachable.example/"),
            ("NavigationCompleted", "https://unreachable.example/"),
        ])
        self.assertFalse(loads[-1]["isSuccess"])
        # Each notice read the web view's address while the runtime delivered the event.
        for i, e in enumerate(self.log):
            if e.get("event") in ("ContentLoading", "NavigationCompleted"):
                self.assertIn("ICoreWebView2.get_Source", self.calls_in(i), e)

    def test_a_new_window_request_is_handled_without_a_window(self):
        [request] = self.events("NewWindowRequested")
        self.assertTrue(request["handled"])
        self.assertIsNone(request["newWindow"])
        self.assertFalse(request["deferred"])
        self.assertEqual(self.new_windows, {self.main_windows[0]})

    def test_focus_changes_have_no_effect(self):
        marks = [i for i, e in enumerate(self.log) if e.get("event") in ("GotFocus", "LostFocus")
                 and e.get("source") == "script"]
        self.assertEqual(len(marks), 2)
        self.assertTrue(all(self.log[i]["handlers"] == 1 for i in marks))
        between = self.log[marks[0]:marks[1] + 1]
        self.assertFalse([e for e in between if "call" in e])

    def test_the_document_title_is_not_listened_to(self):
        subscribed = {e["call"].split(".")[1] for e in self.log if ".add_" in e.get("call", "")}
        self.assertEqual(subscribed, {"add_WebResourceRequested", "add_WebMessageReceived", "add_NavigationStarting",
                                      "add_ContentLoading", "add_NavigationCompleted", "add_NewWindowRequested",
                                      "add_WindowCloseRequested", "add_GotFocus", "add_LostFocus",
                                      # the environment's: a normal end waits for the browser's exit
                                      "add_BrowserProcessExited",
                                      # the runtime's failures and updates, which the window recovers from
                                      "add_ProcessFailed", "add_NewBrowserVersionAvailable",
                                      # same-document navigations, which move the address a recovery returns to
                                      "add_SourceChanged",
                                      # the window's system keys, which the runtime's window keeps from it
                                      "add_AcceleratorKeyPressed"})

    def test_a_close_request_destroys_the_container_and_the_main_window_stays(self):
        [close] = self.events("WindowCloseRequested")
        self.assertEqual(close["handlers"], 1)
        self.assertFalse(close["parentWindowExists"])
        self.assertFalse(close["childWindowExists"])
        self.assertTrue(self.alive_after_close_request)
        self.assertEqual(len(self.main_windows), 1)
        # Closing the main window afterwards ends the program normally.
        self.assertEqual(self.exit_code, 0)


class ExternalDropTest(unittest.TestCase):
    """Real OLE drags from another process onto the running exe, whose web view child window the
    fake runtime registered a drop target of its own on (it logs any drag that reaches it)."""

    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        if not driver_path().exists():
            raise FileNotFoundError(f"{driver_path()} is not built")
        s = harness.WineSession.shared()
        tmp = Path(tempfile.mkdtemp(prefix="drop-", dir=s.tmp))
        log = tmp / "fake.log"
        p = s.start(env=s.fake_env(log), log=log)
        try:
            harness.wait_for(lambda: any(e.get("call") == "ICoreWebView2Controller4.put_AllowExternalDrop"
                                         for e in harness.read_log(log)), 30, what="the drop takeover", process=p)
            cls.drags = {}
            for kind in ("files", "text"):
                d = s.run(driver_path(), args=["drag", harness.TITLE, kind], timeout=60)
                if d.returncode != 0:
                    raise AssertionError(f"drag driver exited {d.returncode}: {d.stderr()}")
                cls.drags[kind] = json.loads(d.stdout())
            cls.log = harness.read_log(log)
            s.close_window(s.find_window())
            cls.exit_code = p.wait(30)
        finally:
            p.kill()

    def test_the_runtime_is_told_to_take_no_external_drop(self):
        drops = [e["args"] for e in self.log if e.get("call") == "ICoreWebView2Controller4.put_AllowExternalDrop"]
        self.assertEqual(drops, [[False]])

    def test_files_dragged_onto_the_page_get_copy_from_the_host_and_never_reach_the_runtime(self):
        drag = self.drags["files"]
        self.assertEqual(drag["under"], "FakeWebView2Child")
        self.assertEqual(drag["hr"], 0x00040100)   # DRAGDROP_S_DROP
        self.assertEqual(drag["effect"], DROPEFFECT_COPY)
        self.assertEqual(set(drag["feedback"]), {DROPEFFECT_COPY})
        self.assertFalse([e for e in self.log if str(e.get("event", "")).startswith("FakeDropTarget.")])

    def test_text_dragged_onto_the_page_is_not_taken(self):
        drag = self.drags["text"]
        self.assertEqual(drag["under"], "FakeWebView2Child")
        self.assertEqual(drag["effect"], DROPEFFECT_NONE)
        self.assertEqual(set(drag["feedback"]), {DROPEFFECT_NONE})
        self.assertEqual(self.exit_code, 0)


if __name__ == "__main__":
    unittest.main()
