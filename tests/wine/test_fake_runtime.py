"""The fake WebView2 runtime itself, proven under Wine by its self-test program.

fake_selftest.exe loads the runtime from its folder, drives it through raw vtable slots taken from
the facts table and checks each call against the fake's log; these tests run it in every mode and
read the log it leaves behind.
"""
import json
import re
import unittest
from pathlib import Path

import harness

FAKES_SOURCE = Path(__file__).resolve().parents[1] / "fakes"
SELFTEST = harness.windows_build() / "tests" / "fakes" / "fake_selftest.exe"
LACK = "Environment10,Controller4,Settings5..Settings9,WebView2_13,WebView2_22"


def facts_methods():
    """Interface.method for every method of the facts table, read from its source."""
    text = (FAKES_SOURCE / "webview2_facts.inc").read_text(encoding="utf-8")
    return {f"{i}.{m}" for i, m in re.findall(r'\{"(\w+)", \d+, "(\w+)", "', text)}


class FakeRuntimeTest(unittest.TestCase):
    _full = None

    @classmethod
    def setUpClass(cls):
        cls.wine = harness.WineSession.shared()
        cls.methods = facts_methods()

    def full(self):
        """The full run's log, shared by the tests that read it."""
        if FakeRuntimeTest._full is None:
            FakeRuntimeTest._full = self.selftest("full")
        return FakeRuntimeTest._full

    def selftest(self, mode, **fake):
        log = Path(self.wine.tmp) / f"selftest-{mode}.log"
        log.unlink(missing_ok=True)
        p = self.wine.run(SELFTEST, [mode], env=self.wine.fake_env(log, **fake), timeout=90)
        self.assertEqual(p.returncode, 0, f"{mode}: {p.stderr()}")
        # Every line must be one complete JSON object, whatever was logged.
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]

    def events(self, entries, name):
        return [e for e in entries if e.get("event") == name]

    def test_full_run_logs_every_call_by_its_facts_name(self):
        entries = self.full()
        self.assertEqual([e for e in entries if "error" in e], [])
        calls = {e["call"] for e in entries if "call" in e}
        special = {"CreateWebViewEnvironmentWithOptionsInternal", "options", "DllCanUnloadNow"}
        unknown = {c for c in calls - special
                   if c not in self.methods and not c.endswith(".QueryInterface")}
        self.assertEqual(unknown, set())

    def test_full_run_plays_page_events_in_order(self):
        entries = self.full()
        sequence = [(e["event"], e.get("uri")) for e in entries
                    if e.get("event") in ("NavigationStarting", "ContentLoading", "NavigationCompleted",
                                          "NewWindowRequested", "WindowCloseRequested", "scriptStarted",
                                          "scriptDone")]
        shop, other, blocked = "https://shop.test/", "https://other.example/page", "https://blocked.example/"
        self.assertEqual(sequence, [
            ("NavigationStarting", shop), ("ContentLoading", shop), ("NavigationCompleted", shop),
            ("scriptStarted", None),
            ("NavigationStarting", other), ("ContentLoading", other), ("NavigationCompleted", other),
            ("NavigationStarting", blocked), ("NavigationCompleted", blocked),
            ("NewWindowRequested", "https://popup.example/"),
            ("WindowCloseRequested", None),
            ("scriptDone", None),
        ])
        starting = self.events(entries, "NavigationStarting")
        self.assertEqual([s["cancel"] for s in starting], [False, False, True])
        completed = self.events(entries, "NavigationCompleted")
        self.assertEqual([(c["isSuccess"], c["webErrorStatus"]) for c in completed],
                         [(True, 0), (True, 0), (False, 14)])
        self.assertTrue(self.events(entries, "NewWindowRequested")[0]["handled"])
        close = self.events(entries, "WindowCloseRequested")[0]
        self.assertFalse(close["parentWindowExists"])
        self.assertFalse(close["childWindowExists"])

    def test_full_run_logs_the_responses_the_program_set(self):
        entries = self.full()
        requests = {e["uri"]: e for e in self.events(entries, "WebResourceRequested")}
        answered = requests["http://ipc.localhost/plugin%3Awindow%7Cstart_dragging"]
        self.assertEqual(answered["filter"], "http://ipc.localhost/*")
        self.assertEqual(answered["response"]["statusCode"], 200)
        self.assertEqual(answered["response"]["headers"], [
            ["Content-Type", "application/json"], ["Access-Control-Allow-Origin", "*"], ["X-Extra", "1"]])
        self.assertEqual(answered["response"]["body"], '["ok"]')
        self.assertFalse(answered["deferred"])
        self.assertFalse(requests["https://cdn.example/x.png"]["matched"])
        late = requests["http://ipc.localhost/deferred"]
        self.assertTrue(late["deferred"])
        self.assertEqual((late["response"]["statusCode"], late["response"]["bodyBase64"]), (500, "AQL/"))

    def test_full_run_releases_everything(self):
        entries = self.full()
        unload = self.events(entries, "unload")
        self.assertEqual(len(unload), 1)
        self.assertEqual(unload[0]["live"], {})

    def test_creation_failures_reach_the_handlers(self):
        cases = [
            ("environment-error", {"environment_error": "0x80070002"},
             "CreateCoreWebView2EnvironmentCompleted", "0x80070002"),
            ("controller-error", {"controller_error": "1"}, "CreateCoreWebView2ControllerCompleted", "0x80004005"),
            ("controller-error", {"fail": "controller"}, "CreateCoreWebView2ControllerCompleted", "0x80004005"),
        ]
        for mode, fake, event, code in cases:
            with self.subTest(mode, **fake):
                entries = self.selftest(mode, **fake)
                self.assertEqual([e["errorCode"] for e in self.events(entries, event)], [code])

    def test_export_failure_is_the_exports_own_result(self):
        entries = self.selftest("export-error", export_error="0x80070002")
        self.assertEqual(self.events(entries, "CreateCoreWebView2EnvironmentCompleted"), [])

    def test_lacking_interfaces_answer_no_interface(self):
        entries = self.selftest("lack", lack=LACK)
        refused = {e["args"][0] for e in entries
                   if e.get("call", "").endswith(".QueryInterface") and e["result"] == "E_NOINTERFACE"}
        self.assertTrue({"ICoreWebView2Environment10", "ICoreWebView2Controller4", "ICoreWebView2_13",
                         "ICoreWebView2_22", "ICoreWebView2Settings9"} <= refused, refused)
        errors = [e for e in entries if "error" in e]
        self.assertEqual([e["call"] for e in errors], ["ICoreWebView2Settings9.put_IsNonClientRegionSupportEnabled"])

    def test_misuse_is_logged_not_crashed(self):
        entries = self.selftest("misuse")
        self.assertEqual(len([e for e in entries if "error" in e]), 3)

    def test_option_strings_that_are_not_fresh_copies_are_reported(self):
        entries = self.selftest("bad-options")
        options = [e for e in entries if e.get("call") == "options"][0]
        self.assertEqual({(p["property"], p["problem"]) for p in options["problems"]}, {
            ("AdditionalBrowserArguments", "the same string block returned twice"),
            ("Language", "string not allocated with CoTaskMemAlloc"),
        })


if __name__ == "__main__":
    unittest.main()
