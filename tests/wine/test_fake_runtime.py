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
EARLY_UNLOAD_HOST = harness.windows_build() / "tests" / "wine" / "programs" / "early_unload_host.exe"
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

    def selftest(self, mode, *args, browser_exit_delay=None, **fake):
        log = Path(self.wine.tmp) / f"selftest-{mode}.log"
        log.unlink(missing_ok=True)
        env = self.wine.fake_env(log, browser_exit_delay=browser_exit_delay, **fake)
        p = self.wine.run(SELFTEST, [mode, *args], env=env, timeout=90)
        self.assertEqual(p.returncode, 0, f"{mode}: {p.stderr()}")
        # Every line must be one complete JSON object, whatever was logged.
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]

    def events(self, entries, name):
        return harness.log_events(entries, name)

    def unload(self, entries):
        unload = self.events(entries, "unload")
        self.assertEqual(len(unload), 1)
        return unload[0]

    def test_full_run_logs_every_call_by_its_facts_name(self):
        entries = self.full()
        self.assertEqual(harness.log_errors(entries), [])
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
        self.assertFalse(answered["unanswered"])
        self.assertFalse(requests["https://cdn.example/x.png"]["matched"])
        late = requests["http://ipc.localhost/deferred"]
        self.assertTrue(late["deferred"])
        self.assertEqual((late["response"]["statusCode"], late["response"]["bodyBase64"]), (500, "AQL/"))
        self.assertFalse(late["unanswered"])

    def test_full_run_releases_everything(self):
        entries = self.full()
        self.assertEqual(self.unload(entries)["live"], {})

    def test_full_run_closes_then_the_browser_process_exits(self):
        # The close request's handler closes the controller, then destroys its parent window.
        entries = self.full()
        order = [e["event"] for e in entries
                 if e.get("event") in ("controllerClosed", "childWindowDestroyed", "WindowCloseRequested",
                                       "BrowserProcessExited")]
        self.assertEqual(order, ["controllerClosed", "childWindowDestroyed", "WindowCloseRequested",
                                 "BrowserProcessExited"])
        self.assertEqual(self.events(entries, "BrowserProcessExited"),
                         [{"event": "BrowserProcessExited", "kind": 0, "pid": 4242, "handlers": 1, "delivered": True}])
        self.assertIs(self.unload(entries)["browserExited"], True)

    def test_forbidden_acts_are_error_lines(self):
        # Each mode commits its acts after a clean start, so these are all the errors of the run.
        cases = [
            # Documented: "After running Close, most methods will fail".
            ("after-close", ["a call after Close"] * 2),
            # Assumption: nothing documents the state after the parent goes first; the fake refuses it.
            ("parent-first", ["the controller's parent window was destroyed before Close"]),
            # Documented: Complete "only ... once"; a deferral never completed is undocumented for COM.
            ("deferrals", ["a deferral was completed twice", "a deferral was released without Complete"]),
        ]
        for mode, errors in cases:
            with self.subTest(mode):
                entries = self.selftest(mode)
                self.assertEqual([e["error"] for e in harness.log_errors(entries)], errors)

    def test_calls_after_close_stay_refused(self):
        # Assumption: the HRESULT answered (0x8007139F) is observed, not documented.
        entries = self.selftest("after-close")
        refused = [e for e in entries if e.get("refused") == "closed"]
        self.assertEqual([e["call"] for e in refused], ["ICoreWebView2Controller.put_IsVisible", "ICoreWebView2.get_Source"])
        self.assertEqual([e["method"] for e in harness.log_errors(entries)],
                         ["ICoreWebView2Controller.put_IsVisible", "ICoreWebView2.get_Source"])

    def test_requests_left_without_a_response_are_marked_not_errors(self):
        # Documented for http(s): the request "will continue as normal"; for a custom scheme it is
        # not documented, so the fake only marks it and a test of the program decides.
        entries = self.selftest("deferrals")
        requests = {e["uri"].rsplit("/", 1)[1]: e for e in self.events(entries, "WebResourceRequested")}
        self.assertEqual({k: (e["response"] is None, e["unanswered"]) for k, e in requests.items()},
                         {"twice": (False, False), "dropped": (True, True), "unanswered": (True, True)})

    def test_browser_process_exit(self):
        # The delay is the fake's own (the documentation gives none); "never" lets a test prove
        # that a host bounds its wait.
        cases = [
            ("browser-exit", 300, [(4242, 1, True), (4243, 1, True)], True),
            ("browser-exit", "never", [], False),
            # Documented: with the environment released, "there will be no environment to raise the event".
            ("environment-released", None, [(4242, 0, False)], True),
        ]
        for mode, delay, exits, exited in cases:
            with self.subTest(mode, delay=delay):
                entries = self.selftest(mode, browser_exit_delay=delay)
                self.assertEqual([(e["pid"], e["handlers"], e["delivered"])
                                  for e in self.events(entries, "BrowserProcessExited")], exits)
                self.assertTrue(all(e["kind"] == 0 for e in self.events(entries, "BrowserProcessExited")))
                self.assertIs(self.unload(entries)["browserExited"], exited)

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

    def test_parent_destroyed_during_creation_aborts_it(self):
        entries = self.selftest("creation-aborted")
        self.assertEqual([e["errorCode"] for e in self.events(entries, "CreateCoreWebView2ControllerCompleted")],
                         ["0x80004004"])   # E_ABORT
        self.assertEqual(harness.log_errors(entries), [])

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

    def test_own_time_leaves_out_the_programs_time(self):
        # The program sleeps three times for 300 ms: twice in its handler, around a call back into
        # the runtime, and once between its calls. A stamp that took in any of them would be at
        # least 300 ms; the runtime's own work is a few.
        entries = self.selftest("own-time", own_time=1)
        stamps = [e["ownMicros"] for e in entries if "ownMicros" in e]
        self.assertEqual(len(stamps), len(entries))
        self.assertEqual(stamps, sorted(stamps))
        calls = [e for e in entries if e.get("call") == "ICoreWebView2Environment.QueryInterface"]
        self.assertEqual(len(calls), 2)
        self.assertGreater(calls[-1]["ownMicros"], 0)
        self.assertLess(calls[-1]["ownMicros"], 300_000)

    def test_process_failures_updates_and_creations_made_again(self):
        # The scripts and the self-test's own checks are its table kRecoveryCases; here, what the
        # fake raised, in order. Documented: a browser process crash raises ProcessFailed on its web
        # views and one BrowserProcessExited (FAILED), "the order is not guaranteed".
        raised = ("ProcessFailed", "BrowserProcessExited", "errorPage", "NewBrowserVersionAvailable", "failNextCreate")
        cases = [
            ("browser-failed-first", ["ProcessFailed", "BrowserProcessExited"]),
            ("browser-exited-first", ["BrowserProcessExited", "ProcessFailed"]),
            ("renderer", ["ProcessFailed", "errorPage"]),
            ("unresponsive", ["ProcessFailed", "ProcessFailed"]),
            ("update", ["NewBrowserVersionAvailable"]),
            ("fail-create", ["failNextCreate", "failNextCreate"]),
        ]
        for case, sequence in cases:
            with self.subTest(case):
                entries = self.selftest("recovery", case)
                # (the normal exits of the browser processes closed at the end are left out)
                self.assertEqual([e["event"] for e in entries if e.get("event") in raised
                                  and not (e["event"] == "BrowserProcessExited" and e["kind"] == 0)], sequence)
                self.assertEqual(harness.log_errors(entries), [])
                if case.startswith("browser-"):
                    crashed = self.events(entries, "browserProcessCrashed")[0]["pid"]
                    self.assertEqual([e["kind"] for e in self.events(entries, "BrowserProcessExited")
                                      if e["pid"] == crashed], [1])
                    self.assertEqual(len([e for e in entries if e.get("refused") == "crashed"]), 3)
                    self.assertEqual([e["webView"] for e in self.events(entries, "webViewAwaited")], [2])
                if case == "renderer":
                    self.assertIn({"call": "ICoreWebView2.Reload", "args": []}, entries)
                if case == "fail-create":
                    codes = lambda name: [e["errorCode"] for e in self.events(entries, name)]
                    self.assertEqual(codes("CreateCoreWebView2EnvironmentCompleted"),
                                     ["0x00000000", "0x80070005", "0x00000000"])
                    self.assertEqual(codes("CreateCoreWebView2ControllerCompleted"),
                                     ["0x00000000", "0x80004005", "0x80004005", "0x00000000"])

    def test_failing_answers_carry_their_hresult(self):
        # What the program was told, on the line of the call that told it: every failing answer,
        # whatever the reason (refused after Close, a lacked interface, a lacked method).
        cases = [
            ("after-close", {}, lambda e: e.get("refused") == "closed", "0x8007139F"),
            ("lack", {"lack": LACK}, lambda e: e.get("result") == "E_NOINTERFACE", "0x80004002"),
            ("lack", {"lack": LACK}, lambda e: e.get("error", "").startswith("call of a method"), "0x80004002"),
        ]
        for mode, fake, chosen, hr in cases:
            with self.subTest(mode, hr=hr):
                entries = self.selftest(mode, **fake)
                lines = [e for e in entries if "call" in e and chosen(e)]
                self.assertTrue(lines)
                self.assertEqual({e.get("hr") for e in lines}, {hr})
        # A call that succeeded carries none: in the full run only the documented refusal of a JSON
        # message as a string fails.
        self.assertEqual({(e["call"], e["hr"]) for e in self.full() if "call" in e and "hr" in e},
                         {("ICoreWebView2WebMessageReceivedEventArgs.TryGetWebMessageAsString", "0x80070057")})

    def test_move_focus_fails_while_the_top_level_window_is_minimised_or_disabled(self):
        # microsoft-ui-xaml PR 6667 (minimised), WebView2Feedback #3256 (a modal dialog disables
        # the owner): E_INVALIDARG. The self-test's table kFocusCases checks each call's answer.
        entries = self.selftest("focus")
        self.assertEqual([e.get("hr") for e in entries if e.get("call") == "ICoreWebView2Controller.MoveFocus"],
                         [None, "0x80070057", "0x80070057", None])

    def test_document_scripts_are_live_only_after_their_completion(self):
        # "You must wait for the completion handler to finish before the injected script is ready
        # to run." Assumption: the order (a navigation started at once loads first).
        cases = [("at-once", [0, 2]), ("waited", [2, 1])]
        for case, per_document in cases:
            with self.subTest(case):
                entries = self.selftest("document-scripts", case)
                self.assertEqual([e["documentScripts"] for e in self.events(entries, "ContentLoading")], per_document)
                self.assertEqual([(e["id"], e["errorCode"], e["handlers"])
                                  for e in self.events(entries, "AddScriptToExecuteOnDocumentCreatedCompleted")],
                                 [("fake-script-1", "0x00000000", 1), ("fake-script-2", "0x00000000", 1)])

    def test_a_hung_renderer_reports_until_its_web_view_is_closed(self):
        entries = self.selftest("hang")
        self.assertEqual([e["webView"] for e in self.events(entries, "hang")], [1])
        failed = self.events(entries, "ProcessFailed")
        self.assertGreaterEqual(len(failed), 3)
        self.assertEqual({(e["kind"], e["reason"], e["webView"]) for e in failed}, {(2, 1, 1)})
        # After the hung web view's Close the timer stops, and the next web view's Close ends the run.
        order = [e["event"] for e in entries if e.get("event") in ("ProcessFailed", "controllerClosed", "hangStopped")]
        self.assertEqual(order[order.index("controllerClosed"):], ["controllerClosed", "hangStopped", "controllerClosed"])
        self.assertEqual(len(self.events(entries, "navigationHung")), 2)

    def test_same_document_navigations_and_the_navigation_order(self):
        # ED concepts/navigation-events.md: NavigationStarting, SourceChanged, ContentLoading,
        # HistoryChanged, (DOMContentLoaded,) NavigationCompleted; a same-document navigation
        # raises SourceChanged and HistoryChanged only.
        entries = self.selftest("same-document")
        self.assertEqual([(e["uri"], e["isNewDocument"]) for e in self.events(entries, "SourceChanged")],
                         [("https://shop.test/", True), ("https://shop.test/#cart", False),
                          ("https://shop.test/cart", False)])
        self.assertEqual(len(self.events(entries, "HistoryChanged")), 3)
        self.assertEqual(len(self.events(entries, "NavigationStarting")), 1)

    def test_a_cross_origin_fetch_is_preflighted_as_chromium_checks_it(self):
        # FB #2943: the OPTIONS preflight reaches WebResourceRequested first, then the POST; the
        # check is Chromium's CORS check. The self-test's handler answers each case (kFetchCases).
        origin_failure = "Access-Control-Allow-Origin https://other.example is not the page's origin https://shop.torvanel.com"
        cases = [
            ("allowed", True, None, 204),
            ("wildcards", True, None, 200),
            ("other-origin", False, origin_failure, 200),
            ("header-not-allowed", False,
             "request header x-cart-key is not allowed by Access-Control-Allow-Headers", 200),
            ("status", False, "the preflight's status 403 is not 2xx", 403),
            ("no-allow-origin", False, "the preflight's answer has no Access-Control-Allow-Origin", 200),
            ("no-body-stream", True, None, 200),
            ("no-origin", True, None, 200),
        ]
        for case, passed, reason, status in cases:
            with self.subTest(case):
                entries = self.selftest("fetch", case)
                [report] = self.events(entries, "fetch")
                self.assertEqual((report["passed"], report["reason"], report["preflight"]["status"]),
                                 (passed, reason, status))
                requests = self.events(entries, "WebResourceRequested")
                self.assertEqual([r["method"] for r in requests], ["OPTIONS", "POST"] if passed else ["OPTIONS"])
                if passed:
                    self.assertEqual(report["response"]["statusCode"], 200)
                else:
                    self.assertIsNone(report["response"])

    def test_running_instances_and_updates_of_an_installed_runtime(self):
        # REF webview2-idl#createcorewebview2environmentwithoptions: an environment of a folder
        # whose browser process runs joins it; other options fail with ERROR_INVALID_STATE.
        entries = self.selftest("running-instance")
        exports = [e for e in entries if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
        self.assertEqual([(e["runtime"], e["joined"], e["version"], e.get("optionsDiffer", False)) for e in exports], [
            ("installed", None, "140.0.3415.0", False),
            ("installed", 4242, "140.0.3415.0", False),
            ("installed", None, None, True),
            ("installed", None, "141.0.3500.7", False),
        ])
        self.assertEqual([e["errorCode"] for e in self.events(entries, "CreateCoreWebView2EnvironmentCompleted")],
                         ["0x00000000", "0x00000000", "0x8007139F", "0x00000000"])
        # The shared process's exit reaches both environments bound to it.
        self.assertEqual([(e["pid"], e["kind"]) for e in self.events(entries, "BrowserProcessExited")
                          if e["pid"] == 4242], [(4242, 0), (4242, 0)])
        self.assertEqual([e["handlers"] for e in self.events(entries, "NewBrowserVersionAvailable")], [1])

    def test_a_fixed_version_runtime_raises_no_update(self):
        # "When not running with installed WebView2 Runtime, no event is raised."
        entries = self.selftest("fixed-update")
        self.assertEqual(self.events(entries, "NewBrowserVersionAvailable"), [])
        [step] = self.events(entries, "newBrowserVersion")
        self.assertEqual((step["raised"], step["notRaised"]), (0, 1))
        exports = [e for e in entries if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
        self.assertEqual([(e["runtime"], e["version"]) for e in exports],
                         [("fixed", "140.0.3415.0"), ("fixed", "140.0.3415.0")])

    def test_document_script_completions_can_be_slow(self):
        # WebView2Feedback #5716: a completion can take about 1.5 s on a real runtime.
        entries = self.selftest("script-delay", script_delay=400, ticks=1)
        [added] = [e for e in entries if e.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"]
        [completed] = self.events(entries, "AddScriptToExecuteOnDocumentCreatedCompleted")
        self.assertEqual((completed["handlers"], completed["errorCode"]), (1, "0x00000000"))
        self.assertGreaterEqual(completed["tick"] - added["tick"], 400 - 20)

    def test_a_browser_process_can_fail_at_the_nth_web_views_first_script(self):
        # Assumption: the moment (a crash can come at any time) and that the pending completion
        # never comes. Web view 1's script completes; web view 2's brings the crash, played as the
        # processFailed step plays it, to both web views of the environment.
        cases = [("failedFirst", ["ProcessFailed", "ProcessFailed", "BrowserProcessExited"]),
                 ("exitedFirst", ["BrowserProcessExited", "ProcessFailed", "ProcessFailed"]),
                 (None, ["ProcessFailed", "ProcessFailed", "BrowserProcessExited"])]
        for order, sequence in cases:
            with self.subTest(order=order):
                fake = {"crash_at_script": 2} | ({"crash_order": order} if order else {})
                entries = self.selftest("crash-at-script", **fake)
                self.assertEqual(harness.log_errors(entries), [])
                self.assertEqual(self.events(entries, "crashAtScript"),
                                 [{"event": "crashAtScript", "webView": 2, "id": "fake-script-1"}])
                crashed = self.events(entries, "browserProcessCrashed")[0]
                self.assertEqual((crashed["webViews"], crashed["order"]), (2, order or "failedFirst"))
                self.assertEqual([e["event"] for e in entries
                                  if e.get("event") in ("ProcessFailed", "BrowserProcessExited")], sequence)
                self.assertEqual([(e["handlers"], e.get("delivered", True), e.get("reason"))
                                  for e in self.events(entries, "AddScriptToExecuteOnDocumentCreatedCompleted")],
                                 [(1, True, None), (0, False, "crashed")])

    def test_keys_are_raised_to_the_host_and_go_no_further(self):
        # WebView2Feedback #3840, #4477: the page's window keeps system keys; a key the host does
        # not handle never reaches its DefWindowProc (an Alt+F4 would close the self-test's window).
        entries = self.selftest("keys")
        self.assertEqual([(e["kind"], e["key"], e["handlers"], e["handled"])
                          for e in self.events(entries, "AcceleratorKeyPressed")], [
            (0, 0x74, 1, False), (1, 0x41, 1, False), (2, 0x73, 1, False), (2, 0x73, 1, True),
            (2, 0x20, 1, False), (3, 0x12, 1, False), (2, 0x73, 0, False)])
        self.assertEqual(self.events(entries, "AcceleratorKeyPressed")[2]["lParam"], 0x203E0001)

    def test_visibility_and_the_memory_target_level(self):
        # REF CoreWebView2Controller.IsVisible; ICoreWebView2_19 (webview2-behaviour.md §16). An
        # older runtime lacks ICoreWebView2_19, and with it the newer interfaces derived from it.
        cases = [("offered", {}, [1]), ("lacking", {"lack": "WebView2_19..WebView2_22"}, [])]
        for case, fake, levels in cases:
            with self.subTest(case):
                entries = self.selftest("minimised", case, **fake)
                self.assertEqual(harness.log_errors(entries), [])
                self.assertEqual([e["args"] for e in entries if e.get("call") == "ICoreWebView2Controller.put_IsVisible"],
                                 [[False], [True]])
                self.assertEqual([e["args"][0] for e in entries
                                  if e.get("call") == "ICoreWebView2_19.put_MemoryUsageTargetLevel" and "hr" not in e],
                                 levels)

    def test_the_end_of_the_session_ends_the_browser_processes(self):
        # WebView2Feedback #3620 (tracked by Microsoft), #3700: the runtime's processes end at
        # WM_QUERYENDSESSION, whether or not the session then ends.
        for how in ("sent", "wineboot"):
            with self.subTest(how):
                if how == "sent":
                    entries = self.selftest("session-end", how)
                else:
                    entries = self.selftest_ending_the_session()
                self.assertEqual(harness.log_errors(entries), [])
                [query] = self.events(entries, "queryEndSession")
                self.assertEqual((query["browserProcesses"], query["answer"]), ([4242], True))
                self.assertEqual(self.events(entries, "browserProcessCrashed")[0]["pid"], 4242)
                if how == "sent":
                    order = [e["event"] for e in entries if e.get("event") in
                             ("queryEndSession", "ProcessFailed", "BrowserProcessExited", "endSession")]
                    self.assertEqual(order, ["queryEndSession", "ProcessFailed", "BrowserProcessExited", "endSession"])
                else:
                    # Wine ends the process (status 0) once its windows answered WM_ENDSESSION: the
                    # events, posted to the queue, reach it only if its loop ran before that.
                    order = [e["event"] for e in entries if e.get("event") in ("queryEndSession", "endSession")]
                    self.assertEqual(order, ["queryEndSession", "endSession"])
                    self.assertEqual(self.events(entries, "endSession")[0]["ending"], True)

    def selftest_ending_the_session(self):
        """The self-test in its session-end mode, with Wine's own end of the session once its page
        has loaded."""
        log = Path(self.wine.tmp) / "selftest-session-end.log"
        log.unlink(missing_ok=True)
        p = self.wine.start(SELFTEST, ["session-end", "wineboot"], env=self.wine.fake_env(log), log=log)
        harness.wait_for(lambda: harness.log_events(harness.read_log(log), "NavigationCompleted"), 30,
                         what="the page", process=p)
        self.wine.wine("wineboot", "--end-session", timeout=60)
        self.assertEqual(p.wait(60), 0, p.stderr())
        return harness.read_log(log)

    def test_navigations_made_to_fail(self):
        # webview2-behaviour.md §16 "Network" (FB #4863): NavigationCompleted with IsSuccess FALSE
        # and the web error status; the error page is committed at the attempted address. Each
        # line carries its tick, so a test of the program can measure the pauses between retries.
        cases = [
            ("option", {"fail_navigations": "2:12"},
             [("https://shop.test/", False, 12, 1), ("https://shop.test/", False, 12, 0),
              ("https://shop.test/again", True, 0, None)]),
            ("step", {},
             [("https://shop.test/", True, 0, None), ("https://shop.test/page", False, 7, 1),
              ("https://shop.test/page", False, 7, 0), ("https://shop.test/again", True, 0, None)]),
        ]
        for case, fake, outcomes in cases:
            with self.subTest(case):
                entries = self.selftest("fail-navigations", case, ticks=1, **fake)
                self.assertEqual(harness.log_errors(entries), [])
                completed = self.events(entries, "NavigationCompleted")
                self.assertEqual([(e["uri"], e["isSuccess"], e["webErrorStatus"], e.get("failuresLeft"))
                                  for e in completed], outcomes)
                self.assertTrue(all(e.get("failedBy") == "failNavigations" for e in completed if not e["isSuccess"]))
                self.assertTrue(all("tick" in e for e in completed))

    def test_the_options_browser_arguments_are_readable(self):
        self.assertEqual(harness.browser_arguments(self.full()),
                         '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --x="q\\" ä€𝄞')

    def test_the_runtime_outlives_a_loader_that_frees_it_at_once(self):
        # A host that FreeLibrary's the client DLL right after the creation export returns, then
        # uses the environment, a controller and the web view: the runtime keeps its code loaded.
        log = Path(self.wine.tmp) / "early-unload.log"
        log.unlink(missing_ok=True)
        dll = harness.fake_runtime_dir() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
        p = self.wine.run(EARLY_UNLOAD_HOST, [harness.windows_path(dll)], env=self.wine.fake_env(log), timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout() + p.stderr())
        result = json.loads(p.stdout())
        self.assertTrue(result["freed"] and result["stillLoaded"] and result["sourceMatches"], result)
        self.assertEqual(harness.log_errors(harness.read_log(log)), [])


if __name__ == "__main__":
    unittest.main()
