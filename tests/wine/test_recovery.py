"""Recovery of the real CartTorvanel.exe from WebView2 process failures and runtime updates, under
Wine against the fake runtime (tests/fakes/README.md, "Process failures and runtime updates").

One table of cases. Each plays a script after the store's first page: page steps, the fake's
processFailed / newBrowserVersion / failNextCreate steps, and acts of the test between them (the
window minimised). What the host did is read from the fake's log: Reload calls, environments and
controllers created, where the new page navigated, that it has both document scripts (with the
same per-launch key) and both web-resource filters and answers a bridge message, that the fake
wrote no error line, and that the program ends with 0 when its window is closed.
"""
import contextlib
import json
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402

OTHER = "https://shop.torvanel.com/cart?step=2"
NEW_VERSION = "141.0.3500.7"
DIALOG_TITLE = "CartTorvanel"
RECOVERY_FAILED = "Failed to recover the web view: "
SPA_PLACE = "https://shop.torvanel.com/cart/step-3?size=m#fit"
SETUP_FAILED = "Failed to setup app: "
LIGHT, DARK = 1, 2   # COREWEBVIEW2_PREFERRED_COLOR_SCHEME
MINIMISE, RESTORE = "minimise", "restore"   # acts of the test between steps
DISABLE, ENABLE = "disable", "enable"       # what a modal dialog does to its owner, and undoes


def failed(kind, reason=0, order=None, exit_code=0):
    f = {"kind": kind, "reason": reason, "exitCode": exit_code}
    if order:
        f["order"] = order
    return {"processFailed": f}


def navigate(uri):
    return {"navigate": uri, "userInitiated": False}


def bridge_message(key):
    """A message of the page's bridge: the host answers it by running callback 32 or 31."""
    m = {"cmd": "plugin:app|version", "callback": 31, "error": 32, "payload": {}, "invokeKey": key}
    return {"webMessage": json.dumps(m), "source": STORE_URL}


# name: (steps, expected). Expected: reloads, environments and controllers created (successfully)
# in all, and for a page made again the address it navigated to. `None` as address: no new page.
# `version`: an update (the runtime announces them for an installed runtime only); `fixed`: played
# against a fixed-version folder instead of the fake registered as the installed runtime.
CASES = {
    "browser exited, ProcessFailed first": (
        [navigate(OTHER), failed(0, 3)], dict(reloads=0, pages=2, address=OTHER)),
    "browser exited, BrowserProcessExited first": (
        [navigate(OTHER), failed(0, 3, "exitedFirst")], dict(reloads=0, pages=2, address=OTHER)),
    "browser exited after a failed navigation: the last committed address": (
        [navigate(OTHER), {"navigate": "https://unreachable.example/", "error": 13}, failed(0, 3)],
        dict(reloads=0, pages=2, address=OTHER)),
    "browser exited on the first page: the store's address": (
        [failed(0, 3)], dict(reloads=0, pages=2, address=STORE_URL)),
    "renderer exited: Reload": ([failed(1, 3)], dict(reloads=1, pages=1, address=None)),
    "renderer unresponsive once: nothing": ([failed(2, 1)], dict(reloads=0, pages=1, address=None)),
    "renderer unresponsive twice in a row: Reload": (
        [failed(2, 1), failed(2, 1)], dict(reloads=1, pages=1, address=None)),
    "renderer unresponsive twice, a page completed between: nothing": (
        [failed(2, 1), navigate(OTHER), failed(2, 1)], dict(reloads=0, pages=1, address=None)),
    **{f"kind {kind}: nothing": ([failed(kind, 3)], dict(reloads=0, pages=1, address=None)) for kind in range(3, 10)},
    "same-document navigations, then the browser exited: where the shopper was": (
        [navigate(OTHER), {"sameDocument": OTHER + "#sizes"}, {"sameDocument": SPA_PLACE}, failed(0, 3)],
        dict(reloads=0, pages=2, address=SPA_PLACE)),
    "renderer hangs and a reload does not end it: one reload, then a new page at the same address": (
        [navigate(OTHER), {"sameDocument": SPA_PLACE}, {"hang": {"every": 400}}],
        dict(reloads=1, pages=2, address=SPA_PLACE)),
    "browser exited while minimised": (
        [navigate(OTHER), MINIMISE, failed(0, 3), {"awaitWebView": 2}, RESTORE],
        dict(reloads=0, pages=2, address=OTHER)),
    "browser exited while a modal dialog owns the window": (
        [navigate(OTHER), DISABLE, failed(0, 3), {"awaitWebView": 2}, ENABLE],
        dict(reloads=0, pages=2, address=OTHER)),
    "update while a modal dialog owns the minimised window": (
        [navigate(OTHER), DISABLE, MINIMISE, {"newBrowserVersion": NEW_VERSION}, {"awaitWebView": 2}, RESTORE, ENABLE],
        dict(reloads=0, pages=2, address=OTHER, version=NEW_VERSION, hidden=True)),
    "update, then the browser exited: the recovery is on the new runtime, no second switch": (
        [navigate(OTHER), {"newBrowserVersion": NEW_VERSION}, failed(0, 3), {"awaitWebView": 2}, MINIMISE,
         {"wait": 1500}, RESTORE],
        dict(reloads=0, pages=2, address=OTHER, version=NEW_VERSION)),
    "update in a fixed-version runtime: none announced, nothing switched": (
        [navigate(OTHER), {"newBrowserVersion": NEW_VERSION}, MINIMISE, {"wait": 1500}, RESTORE],
        dict(reloads=0, pages=1, address=None, fixed=True)),
    "update while shown: switches at the next minimise": (
        [navigate(OTHER), {"newBrowserVersion": NEW_VERSION}, {"wait": 1500}, {"mark": "still one page"}, MINIMISE,
         RESTORE],
        dict(reloads=0, pages=2, address=OTHER, version=NEW_VERSION)),
    "update while minimised: switches at once, the new page made hidden": (
        [navigate(OTHER), MINIMISE, {"newBrowserVersion": NEW_VERSION}, {"awaitWebView": 2}, RESTORE],
        dict(reloads=0, pages=2, address=OTHER, version=NEW_VERSION, hidden=True)),
}


class RecoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def program(self, name, *args):
        return harness.program(self.s, name, *args)

    def start(self, **fake):
        """The exe with a script that includes, one after another, the files the test writes;
        keyword arguments are the fake's options (FAKE_WEBVIEW2_<NAME>)."""
        tmp = Path(tempfile.mkdtemp(prefix="recovery-", dir=self.s.tmp))
        self.tmp, self.log, self.parts = tmp, tmp / "fake.log", 0
        script = tmp / "script.jsonl"
        script.write_text(json.dumps(self.include_step()) + "\n", encoding="utf-8")
        self.p = self.s.start(env=self.s.fake_env(self.log, script=script, **fake), log=self.log)
        return self.p

    def wait(self, predicate, timeout, what):
        """Waits on the fake's log while watching the program: one that ended says so at once."""
        return wait_for(predicate, timeout, what=what, process=self.p)

    def ready(self):
        added = self.wait(lambda: self.calls("ICoreWebView2.AddScriptToExecuteOnDocumentCreated"), 30,
                          what="the document scripts")
        self.key = self.key_in(added[0]["args"][0])
        self.wait(lambda: self.events("NavigationCompleted"), 30, what="the store's first page")
        # The host cannot recover from what it does not hear.
        self.assertIn("ICoreWebView2.add_ProcessFailed", [e["call"] for e in self.entries() if "call" in e],
                      "the host registered no ProcessFailed handler")

    def include_step(self):
        return {"include": harness.windows_path(self.tmp / f"part{self.parts}.jsonl"), "timeout": 60000}

    def play(self, steps):
        """Writes the steps in parts: an act of the test ends a part; the test waits for the part to
        be played, acts, and writes the next one."""
        part = []
        for step in list(steps) + [None]:
            if isinstance(step, dict):
                part.append(step)
                continue
            mark = f"part {self.parts} played"
            self.parts += 1
            # Every part ends by waiting for the next, so that the test can always play more.
            harness.write_steps(self.tmp / f"part{self.parts - 1}.jsonl", part + [{"mark": mark}, self.include_step()])
            self.wait(lambda: self.marked(mark), 60, what=mark)
            part = []
            if step == MINIMISE:
                self.assertTrue(self.program("host_poke", "minimize", TITLE)["iconic"])
            elif step == RESTORE:
                self.program("host_poke", "restore", TITLE)
            elif step in (DISABLE, ENABLE):
                self.assertEqual(self.program("host_poke", step, TITLE)["enabled"], step == ENABLE)

    def entries(self):
        return harness.read_log(self.log)

    def calls(self, name):
        return [e for e in self.entries() if e.get("call") == name]

    def events(self, name, entries=None):
        return [e for e in (entries or self.entries()) if e.get("event") == name]

    def marked(self, mark):
        return any(e.get("mark") == mark for e in self.events("mark"))

    def created(self, event):
        return [e for e in self.events(event) if e["errorCode"] == "0x00000000"]

    @staticmethod
    def key_in(script):
        literal = re.search(r'const invokeKey = ("[^"\n]*");', script)
        return json.loads(literal.group(1)) if literal else None

    def close(self, p):
        self.s.close_window(self.s.find_window(TITLE))
        return p.wait(30)

    def pages(self, entries):
        """The log split at each successful controller creation: what each page got."""
        starts = [i for i, e in enumerate(entries) if e.get("event") == "CreateCoreWebView2ControllerCompleted"
                  and e["errorCode"] == "0x00000000"]
        return [entries[a:b] for a, b in zip(starts, starts[1:] + [len(entries)])]

    def with_program(self, case, *args, installed=True, fake=None):
        """Runs a case against a program of its own, which never outlives it; `installed`: against
        the fake registered as the installed runtime instead of a fixed-version folder; `fake`: the
        fake's options."""
        with self.s.installed_runtime() if installed else contextlib.nullcontext():
            p = self.start(installed=installed, **(fake or {}))
            try:
                case(p, *args)
            finally:
                p.kill()

    def test_recovery(self):
        for name, (steps, want) in CASES.items():
            with self.subTest(name):
                # Against an installed runtime, as a shopper's PC finds it, but where a case asks for
                # a fixed-version folder.
                self.with_program(self.recover, steps, want, installed=not want.get("fixed"))

    def recover(self, p, steps, want):
        self.ready()
        self.play(steps)
        if want["pages"] > 1:
            self.wait(lambda: len(self.created("CreateCoreWebView2ControllerCompleted")) >= want["pages"]
                      and len(self.calls("ICoreWebView2.Navigate")) >= want["pages"], 30,
                      what="the page made again")
            self.play([{"awaitWebView": want["pages"]}, bridge_message(self.key), {"wait": 300}])
        else:
            self.play([{"wait": 1500}])
        entries = self.entries()
        self.assertEqual(len(self.calls("ICoreWebView2.Reload")), want["reloads"])
        self.assertEqual(len(self.created("CreateCoreWebView2EnvironmentCompleted")), want["pages"])
        self.assertEqual(len(self.created("CreateCoreWebView2ControllerCompleted")), want["pages"])
        pages = self.pages(entries)
        if "still one page" in [e.get("mark") for e in self.events("mark", entries)]:
            before = entries[:next(i for i, e in enumerate(entries) if e.get("mark") == "still one page")]
            self.assertEqual(len(self.pages(before)), 1, "no switch while the window is shown")
        if want["address"]:
            first, last = pages[0], pages[-1]
            navigations = [e["args"][0] for e in last if e.get("call") == "ICoreWebView2.Navigate"]
            self.assertEqual(navigations[:1], [want["address"]])
            scripts = [e["args"][0] for e in last if e.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"]
            self.assertEqual(len(scripts), 2)
            self.assertIn(self.key, [self.key_in(s) for s in scripts], "the same per-launch key")
            filters = lambda page: sorted(json.dumps(e["args"]) for e in page
                                          if "AddWebResourceRequestedFilter" in e.get("call", ""))
            self.assertEqual(len(filters(last)), 2)
            self.assertEqual(filters(last), filters(first))
            handlers = lambda page: sorted(e["call"] for e in page if ".add_" in e.get("call", "")
                                           and not e["call"].startswith("ICoreWebView2Environment"))
            self.assertEqual(handlers(last), handlers(first), "every handler again")
            replies = [e["args"][0] for e in last if e.get("call") == "ICoreWebView2.ExecuteScript"
                       and "runCallback(3" in e["args"][0]]
            self.assertEqual(len(replies), 1, "the new page answers a bridge message")
            if want.get("hidden"):   # made while the window was minimised: shown only on restore
                shown = [e["args"] for e in last if e.get("call") == "ICoreWebView2Controller.put_IsVisible"]
                self.assertEqual(shown[:1], [[False]], shown)
                self.assertIn([True], shown, "shown again on restore")
            if "version" not in want:   # the window stayed active: the focus goes back into the page
                self.assertIn("ICoreWebView2Controller.MoveFocus", [e.get("call") for e in last])
        if "version" in want:
            self.assertEqual([e["version"] for e in self.events("NewBrowserVersionAvailable", entries)
                              if e["handlers"] > 0], [NEW_VERSION], "the host heard of the update")
            made = [e for e in entries if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
            self.assertEqual(made[-1].get("version"), NEW_VERSION, "the last page is on the new runtime")
        if want.get("fixed"):
            self.assertEqual([e for e in self.events("NewBrowserVersionAvailable", entries) if e["handlers"] > 0], [])
        # Every page's first document has both of the host's scripts.
        for page in pages:
            loads = [e for e in page if e.get("event") == "ContentLoading"]
            if loads:
                self.assertEqual(loads[0]["documentScripts"], 2, "the scripts were in place for the first document")
        self.assertEqual(harness.log_errors(self.entries()), [])
        self.assertEqual(self.close(p), 0)

    def test_past_the_budget_a_dialog_offers_to_try_again_or_close(self):
        for choice, exit_code in [("Close", 101), ("Try again", 0)]:
            with self.subTest(choice):
                self.with_program(self.budget, choice, exit_code)

    def budget(self, p, choice, exit_code):
        self.ready()
        # Every environment creation fails until the test lets them succeed again.
        self.play([{"failNextCreate": {"what": "environment", "hr": "0x80004005", "count": 50}},
                   failed(0, 3)])
        dialog = self.wait(lambda: (lambda d: d if d["found"] and d["buttons"] else None)(
            self.program("task_dialog_probe", DIALOG_TITLE)), 40, what="the recovery dialog and its buttons")
        self.assertEqual(dialog["owner"], TITLE)
        self.assertEqual(sorted(dialog["buttons"]), ["Close", "Try again"])
        if choice == "Try again":
            self.play([{"failNextCreate": {"what": "environment", "count": 0}}])
        self.assertTrue(self.program("task_dialog_probe", DIALOG_TITLE, choice)["pressed"])
        if choice == "Close":
            self.assertEqual(p.wait(30), exit_code)
            # The fatal report: where it failed, then what.
            self.assertIn(RECOVERY_FAILED + "kind 0, reason 3, exit code 0", p.stderr().splitlines(), p.stderr())
        else:
            self.wait(lambda: len(self.created("CreateCoreWebView2ControllerCompleted")) == 2, 30,
                     what="the page made again after Try again")
            self.assertEqual(self.close(p), exit_code)
        self.assertEqual(harness.log_errors(self.entries()), [])

    def dialog(self, *click):
        return self.program("task_dialog_probe", DIALOG_TITLE, *click)

    def test_past_the_budget_one_dialog_whatever_fails_under_it(self):
        for choice in ("Close", "Try again", "close the question"):
            with self.subTest(choice):
                self.with_program(self.one_dialog, choice)

    def one_dialog(self, p, choice):
        self.ready()
        # Three reloads spend the budget; the fourth renderer exit asks.
        self.play([failed(1, 3)] * 4)
        shown = self.wait(lambda: (lambda d: d if d["found"] and d["buttons"] else None)(self.dialog()), 40,
                         what="the recovery dialog")
        self.assertEqual(shown["texts"][:1], ["The store stopped working"], shown)
        owner = shown["ownerCentre"]
        self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(shown["centre"], owner)),
                        f"centred on the store's window: {shown['centre']} vs {owner}")
        if choice == "Close":   # to look at: the question over the store
            self.s.screenshot(harness.artifact("recovery-dialog.png"))
        # More renderer exits and hang reports under the question, and for two of the choices the
        # browser process's crash too: all folded into the one dialog.
        under = [failed(1, 3), failed(2, 1), failed(2, 1), failed(2, 1), failed(1, 3)]
        if choice != "close the question":
            under.append(failed(0, 3, exit_code=-1))
        self.play(under + [{"wait": 1000}])
        self.assertEqual(self.dialog()["count"], 1, "one dialog, whatever failed under it")
        if choice == "close the question":
            # The store's window is disabled under the question: the shopper closes the question as
            # a window (Alt+F4, its close box, Esc), which closes the store.
            self.s.key(self.s.find_window(DIALOG_TITLE), "alt+F4")
            self.assertEqual(p.wait(30), 0, p.stderr())
            self.assertNotIn(RECOVERY_FAILED, p.stderr())
            exited = self.events("BrowserProcessExited")
            self.assertTrue(exited and exited[-1]["delivered"], "the browser process had its time to exit")
        elif choice == "Close":
            self.assertTrue(self.dialog("Close")["pressed"])
            self.assertEqual(p.wait(30), 101)
            self.assertIn(RECOVERY_FAILED + "kind 0, reason 3, exit code -1", p.stderr().splitlines(),
                          "the last failure is reported")
        else:
            self.assertTrue(self.dialog("Try again")["pressed"])
            self.wait(lambda: len(self.created("CreateCoreWebView2ControllerCompleted")) == 2, 30,
                     what="the page made again after Try again")
            self.assertFalse(self.dialog()["found"])
            self.assertEqual(self.close(p), 0)
        self.assertEqual(harness.log_errors(self.entries()), [])

    # -- a page's life: one page made at a time, and every wait for the runtime ends ------------
    # The runtime's script completion can take seconds (FAKE_WEBVIEW2_SCRIPT_DELAY), and a browser
    # process can end while a page is being made (FAKE_WEBVIEW2_CRASH_AT_SCRIPT: the n-th web view's,
    # right after its first document script is added).
    def test_a_page_is_made_one_at_a_time_and_every_wait_ends(self):
        cases = [
            ("a browser crash in the first page's script wait, ProcessFailed first", self.crash_at_launch,
             dict(crash_at_script=1, crash_order="failedFirst", script_delay=1000), False),
            ("a browser crash in the first page's script wait, BrowserProcessExited first", self.crash_at_launch,
             dict(crash_at_script=1, crash_order="exitedFirst", script_delay=1000), False),
            ("a recovery's page that loses its browser in its script wait", self.crash_in_recovery,
             dict(crash_at_script=2, script_delay=500), False),
            ("the retired browser exits after its bound while the new page is made", self.late_exit,
             dict(environment_delay=1500, browser_exit_delay=5500), True),
            ("the question's Close after a page was lost while it was made", self.close_the_question,
             dict(crash_at_script=2, script_delay=300), False),
            ("the window closed in a script wait", self.close_in_script_wait, dict(script_delay=4000), False),
            ("a theme flip while the first page is made", self.theme_during_creation, dict(script_delay=3000), False),
            ("an update while a recovery's page is made", self.update_during_creation, dict(script_delay=1500), True),
        ]
        for name, case, fake, installed in cases:
            with self.subTest(name):
                if case == self.theme_during_creation:
                    self.set_apps_theme(light=True)
                self.with_program(case, installed=installed, fake=fake)

    def crash_at_launch(self, p):
        self.assertEqual(p.wait(20), 101, "the failed creation ends the launch, never an empty window")
        self.assertIn(SETUP_FAILED + "runtime error: failed to create webview: WebView2's browser process",
                      p.stderr())
        self.assertEqual(self.calls("ICoreWebView2.Navigate"), [])
        self.assertEqual(harness.log_errors(self.entries()), [])

    def crash_in_recovery(self, p):
        self.ready()
        self.play([failed(0, 3)])
        # The second page dies in its script wait; one more page follows, after the retry delay.
        self.wait(lambda: len(self.calls("ICoreWebView2.Navigate")) >= 2, 30, what="the page after the lost one")
        self.play([{"awaitWebView": 3}, {"wait": 1500}])
        self.assertEqual(len(self.created("CreateCoreWebView2EnvironmentCompleted")), 3)
        pages = self.pages(self.entries())
        self.assertEqual([len([e for e in page if e.get("call") == "ICoreWebView2.Navigate"]) for page in pages],
                         [1, 0, 1], "the lost page never navigated; the next one did, once")
        self.assertEqual(harness.log_errors(self.entries()), [])
        self.assertEqual(self.close(p), 0)

    def late_exit(self, p):
        self.ready()
        # An update switched to at a minimise closes the page; its browser takes 5.5 s to exit,
        # longer than the bound, and exits while the new page's environment (1.5 s) is made.
        self.play([{"newBrowserVersion": NEW_VERSION}, MINIMISE])
        self.wait(lambda: len(self.calls("ICoreWebView2.Navigate")) >= 2, 30, what="the new page")
        self.wait(lambda: len([e for e in self.events("BrowserProcessExited") if e["delivered"]]) >= 1, 30,
                  what="the old browser's late exit")
        self.play([{"wait": 2000}, RESTORE])
        self.assertEqual(len(self.calls("CreateWebViewEnvironmentWithOptionsInternal")), 2, "no second page")
        self.assertEqual(len(self.calls("ICoreWebView2.Navigate")), 2)
        self.assertEqual([e["by"] for e in self.events("controllerClosed")], ["Close"], "the old controller, once")
        self.assertEqual(harness.log_errors(self.entries()), [])
        self.assertEqual(self.close(p), 0)
        self.assertEqual([e["by"] for e in self.events("controllerClosed")], ["Close", "Close"])

    def close_the_question(self, p):
        self.ready()
        # Page 2 is lost in its script wait and page 3 follows; page 3's and page 4's browsers crash:
        # the fourth recovery in a minute asks.
        self.play([failed(0, 3), {"awaitWebView": 3}, failed(0, 3), {"awaitWebView": 4}, failed(0, 3)])
        self.wait(lambda: (lambda d: d if d["found"] and d["buttons"] else None)(self.dialog()), 40,
                  what="the recovery dialog")
        self.assertTrue(self.dialog("Close")["pressed"])
        self.assertEqual(p.wait(15), 101, "the question's Close ends the program at once")
        self.assertIn(RECOVERY_FAILED + "kind 0, reason 3, exit code 0", p.stderr().splitlines(), p.stderr())

    def close_in_script_wait(self, p):
        self.wait(lambda: self.calls("ICoreWebView2.AddScriptToExecuteOnDocumentCreated"), 30,
                  what="the document scripts asked for")
        self.s.close_window(self.s.find_window(TITLE))
        self.assertEqual(p.wait(30), 0, p.stderr())
        self.assertEqual(p.stderr(), "")
        self.assertEqual([e["by"] for e in self.events("controllerClosed")], ["Close"])
        self.assertEqual(self.calls("ICoreWebView2.Navigate"), [])
        # The fake reports a parent window destroyed before its controller's Close as an error.
        self.assertEqual(harness.log_errors(self.entries()), [])

    def theme_during_creation(self, p):
        # This Wine poses as Windows 7, which has no dark mode: the program is let see Windows 10.
        self.wait(lambda: self.calls("ICoreWebView2.AddScriptToExecuteOnDocumentCreated"), 30,
                  what="the document scripts asked for")
        schemes = lambda: [e["args"][0] for e in self.calls("ICoreWebView2Profile.put_PreferredColorScheme")]  # noqa: E731
        self.assertEqual(schemes(), [LIGHT])
        self.set_apps_theme(light=False)
        self.program("host_poke", "settingchange", TITLE)
        self.wait(lambda: self.calls("ICoreWebView2.Navigate"), 30, what="the first page")
        self.assertEqual(schemes(), [LIGHT, DARK], "the page being made follows the theme")
        self.assertEqual(self.close(p), 0)

    def update_during_creation(self, p):
        self.ready()
        self.play([failed(0, 3), {"wait": 400}, {"newBrowserVersion": NEW_VERSION}])
        self.wait(lambda: len(self.calls("ICoreWebView2.Navigate")) >= 2, 30, what="the page made again")
        self.play([{"awaitWebView": 2}, MINIMISE])
        self.wait(lambda: len(self.calls("ICoreWebView2.Navigate")) >= 3, 30,
                  what="the switch to the update announced while the page was made")
        made = self.calls("CreateWebViewEnvironmentWithOptionsInternal")
        self.assertEqual(made[-1].get("version"), NEW_VERSION)
        self.play([RESTORE])
        self.assertEqual(harness.log_errors(self.entries()), [])
        self.assertEqual(self.close(p), 0)

    def set_apps_theme(self, light):
        harness.set_apps_theme(self, self.s, light)


if __name__ == "__main__":
    unittest.main()
