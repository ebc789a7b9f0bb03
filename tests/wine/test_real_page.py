"""The real CartTorvanel.exe with real pages: the fake runtime in its engine mode
(FAKE_WEBVIEW2_ENGINE=chromium), where each web view is a page of Debian's Chromium drawn into the
fake's child window, and the store is the replica in tests/wine/store served as
https://shop.torvanel.com/. The replica reports what it sees on its console ("store: ...",
"drop-zone: ..."), which the fake writes to its log; the test points, clicks and types as a
shopper does (xdotool), and reads the window (window_probe) and the screen (screenshots in
build/windows/test-artifacts/real-page-*.png).

Where a case rests on a WebView2 behaviour, the comment names Microsoft's statement (the section of
webview2-behaviour.md and its source) or says it is an assumption.
"""
import json
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, colour, near, wait_for  # noqa: E402

STORE = Path(__file__).resolve().parent / "store"
CATALOG = STORE_URL + "?view=catalog"
POPUP = STORE_URL + "popup.html"
# The replica's palettes (store.css): the page's background and its masthead, light and dark.
LIGHT_PAGE, LIGHT_HEAD = colour("#f4efe6"), colour("#2a211b")
DARK_PAGE, DARK_HEAD = colour("#16181d"), colour("#2c3140")
REFUSED = "plugin:app|version"
REFUSAL = f"Command {REFUSED} not allowed by ACL"          # bridge/reply.cpp
WRONG_KEY_LINE = "dropped a bridge request with an invalid invoke key"   # bridge/access.cpp
# COREWEBVIEW2_WEB_ERROR_STATUS of a network that is not there (webview2-behaviour.md §16).
NETWORK_ERRORS = {6, 7, 9, 10, 11, 12, 13}
VK_SPACE, VK_TAB = 0x20, 0x09


class RealPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    # -- starting the store on the replica -------------------------------------------------------
    def start(self, later=False, config=None, **fake):
        """The exe against the fake's engine, serving a copy of the replica whose config.js holds
        `config` (what the store does by itself once a page loaded: store.js). `later`: a script
        that waits for steps the test writes (`play`)."""
        self.tmp = Path(tempfile.mkdtemp(prefix="real-", dir=self.s.tmp))
        self.site = self.tmp / "site"
        shutil.copytree(STORE, self.site)
        if config:
            (self.site / "config.js").write_text("window.STORE_CONFIG = " + json.dumps(config) + ";\n",
                                                 encoding="utf-8")
        self.log, self.parts = self.tmp / "fake.log", 0
        if later:
            script = self.tmp / "script.jsonl"
            harness.write_steps(script, [self.include_step()])
            fake["script"] = script
        env = self.s.fake_env(self.log, engine="chromium", site=self.site, ticks=1, **fake)
        self.p = self.s.start(env=env, log=self.log)
        self.addCleanup(self.p.kill)
        return self.p

    def include_step(self):
        return {"include": harness.windows_path(self.tmp / f"part{self.parts}.jsonl"), "timeout": 180000}

    def play(self, steps):
        """Plays steps now, and waits until they have been played; the script then waits for more."""
        mark = f"part {self.parts} played"
        self.parts += 1
        harness.write_steps(self.tmp / f"part{self.parts - 1}.jsonl",
                            list(steps) + [{"mark": mark}, self.include_step()])
        self.wait(lambda: any(e.get("mark") == mark for e in self.events("mark")), 60, mark)

    # -- reading the log -------------------------------------------------------------------------
    def wait(self, predicate, timeout, what):
        return wait_for(predicate, timeout, what=what, process=self.p)

    def entries(self):
        return harness.read_log(self.log)

    def events(self, name):
        return harness.log_events(self.entries(), name)

    def calls(self, name):
        return [e for e in self.entries() if e.get("call") == name]

    def console(self, prefix, web_view=None):
        return harness.console_lines(self.entries(), prefix, web_view)

    def wait_console(self, prefix, count=1, web_view=None, timeout=60):
        """The page's console lines starting with `prefix`, once there are `count` of them."""
        return self.wait(lambda: (lambda lines: lines if len(lines) >= count else None)(self.console(prefix, web_view)),
                         timeout, f"{count} console line(s) {prefix!r}" + (f" of web view {web_view}" if web_view else ""))

    def loaded(self, view="home", count=1, web_view=None, page="/"):
        return self.wait_console(f"store: loaded page={page} view={view} ", count, web_view)

    def follows(self, first, then):
        """Whether a console line starting with `then` comes after the last one starting with `first`."""
        texts = [e["text"] for e in self.entries() if e.get("event") == "console"]
        last = max((i for i, t in enumerate(texts) if t.startswith(first)), default=None)
        return last is not None and any(t.startswith(then) for t in texts[last + 1:])

    def page_faults(self):
        return [e for e in self.entries() if e.get("event") == "pageError"]

    # -- the window and the screen ---------------------------------------------------------------
    def layout(self, web_view=None):
        """Where the page's elements are, as it last reported them: name -> (x, y, width, height)
        in CSS pixels of the page's viewport; and the device pixel ratio."""
        rects, ratio = {}, 1.0
        for text in self.console("store: ", web_view):
            words = text.split()
            if words[1] == "rect":
                rects[words[2]] = tuple(int(n) for n in words[3:7])
            elif words[1] == "viewport":
                rects["viewport"] = (0, 0, int(words[2]), int(words[3]))
                ratio = float(words[4])
        return rects, ratio

    def window(self):
        return harness.probe(self.s, "rect", TITLE)

    def on_screen(self, name, fx=0.5, fy=0.5, web_view=None):
        """A point of a reported element (fractions of its box) in screen pixels: the page fills the
        window's client area."""
        rects, ratio = self.layout(web_view)
        x, y, w, h = rects[name]
        left, top = self.window()["client_on_screen"][:2]
        return left + round((x + w * fx) * ratio), top + round((y + h * fy) * ratio)

    def shot(self, name):
        return self.s.screenshot(harness.artifact(f"real-page-{name}.png"))

    def wait_colours(self, name, expected, web_view=None):
        """Takes screenshots until each reported element's sampled point shows its colour:
        `expected` maps (element, fx, fy) to a colour. Returns the last screenshot."""
        points = {key: self.on_screen(key[0], key[1], key[2], web_view) for key in expected}
        seen = {}

        def matches():
            png = self.shot(name)
            seen.update({key: harness.colour_at(png, *points[key]) for key in points})
            return png if all(near(seen[key], expected[key]) for key in expected) else None
        try:
            return self.wait(matches, 30, f"the page's colours in {name}")
        except TimeoutError as e:
            raise AssertionError(f"{e}: seen {seen}, expected {expected}") from None

    def page_colours(self, page, head):
        # A stretch of bare background beside the centred content, and the masthead's padding.
        return {("gutter", 0.5, 0.5): page, ("masthead", 0.0, 0.5): head}

    def program(self, name, *args):
        return harness.program(self.s, name, *args)

    def set_apps_theme(self, light):
        harness.set_apps_theme(self, self.s, light)

    def close_and_end_well(self, stderr=""):
        self.s.close_window(self.s.find_window(TITLE))
        self.ended_well(stderr)

    def ended_well(self, stderr=""):
        self.assertEqual(self.p.wait(60), 0, self.p.stderr())
        self.assertEqual(self.p.stderr(), stderr)
        self.assertEqual(harness.log_errors(self.entries()), [])
        self.assertEqual(self.page_faults(), [])

    # -- the page in the window ------------------------------------------------------------------
    def test_the_replica_is_drawn_in_the_window_in_its_own_colours(self):
        # The bench's screen, and a laptop's at 125 % (a session of its own: its own X screen, DPI
        # and Wine prefix), where the page's device pixels are not its CSS pixels.
        for screen, dpi in [(harness.SCREEN, harness.DPI), ((1366, 768), 120)]:
            with self.subTest(screen=screen, dpi=dpi):
                if (screen, dpi) != (harness.SCREEN, harness.DPI):
                    self.s = WineSession(screen=screen, dpi=dpi)
                    self.addCleanup(self.s.stop)
                self.start()
                self.loaded()
                client = self.window()["client"]
                # The page is as large as the window's client area (the controller's bounds), at
                # the window's scale (it reports its layout again after a resize).
                # (CSS pixels are whole: the device pixels agree to within one CSS pixel.)
                fits = lambda: (lambda r: all(abs(n * r[1] - c) < r[1] for n, c in zip(r[0]["viewport"][2:], client)))(
                    self.layout())
                try:
                    self.wait(fits, 30, "the page's viewport as large as the client area")
                except TimeoutError:
                    raise AssertionError(f"viewport {self.layout()}, client area {client}") from None
                self.assertEqual(self.layout()[1], dpi / 96)
                self.wait_colours(f"home-{dpi}dpi", self.page_colours(LIGHT_PAGE, LIGHT_HEAD))
                self.assertEqual(self.calls("ICoreWebView2.Navigate")[0]["args"], [STORE_URL])
                self.close_and_end_well()

    # -- the bridge as a real page meets it --------------------------------------------------------
    def test_a_pages_call_gets_the_exact_refusal_on_either_transport(self):
        cases = [
            ("the ipc scheme", dict(check=["refused"]), "/", "scheme"),
            # The checkout page's CSP (connect-src 'self') blocks the page's fetch of
            # http://ipc.localhost/...: bridge.js falls back to the message channel.
            ("the message channel, the page's CSP blocking the scheme",
             dict(go="/checkout.html", check=["refused"]), "/checkout.html", "channel"),
        ]
        for name, config, page, transport in cases:
            with self.subTest(name):
                self.start(config=config)
                lines = self.wait_console("store: invoke ")
                self.assertEqual(lines, ["store: invoke error " + REFUSAL])
                self.loaded(view=page.strip("/").removesuffix(".html") or "home", page=page)
                posts = [e for e in self.events("WebResourceRequested")
                         if e.get("uri", "").startswith("http://ipc.localhost/") and e.get("method") == "POST"]
                messages = self.events("WebMessageReceived")
                fallbacks = self.console("[CartTorvanel] The ipc custom scheme failed")
                if transport == "scheme":
                    self.assertEqual(len(posts), 1, posts)
                    self.assertEqual(posts[0]["uri"], "http://ipc.localhost/plugin%3Aapp%7Cversion")
                    self.assertEqual(posts[0]["response"]["statusCode"], 200)
                    self.assertEqual(posts[0]["response"]["body"], json.dumps(REFUSAL))
                    self.assertEqual((messages, fallbacks), ([], []))
                else:
                    self.assertEqual(posts, [], "the page's CSP stops the request before the network")
                    self.assertEqual(len(fallbacks), 1)
                    self.assertEqual(len(messages), 1, messages)
                    message = json.loads(messages[0]["message"])
                    message = json.loads(message) if isinstance(message, str) else message
                    self.assertEqual(message["cmd"], REFUSED)
                    self.assertIs(message["options"]["customProtocolIpcBlocked"], True)
                    self.assertEqual(messages[0]["source"], STORE_URL + "checkout.html")
                self.close_and_end_well()
                self.doCleanups()

    def test_a_wrong_key_gets_no_reply_the_page_can_read(self):
        self.start(config=dict(check=["wrong-key"]))
        [line] = self.wait_console("store: wrong key reply")
        # The host answers 403 without CORS headers, so Chromium gives the page a network error.
        self.assertTrue(line.startswith("store: wrong key reply=none "), line)
        posts = [e for e in self.events("WebResourceRequested")
                 if e.get("uri", "").startswith("http://ipc.localhost/") and e.get("method") == "POST"]
        self.assertEqual(len(posts), 1, posts)
        response = posts[0]["response"]
        self.assertEqual(response["statusCode"], 403)
        self.assertFalse(response.get("body"))
        self.assertEqual([n for n, _ in response["headers"] if n.lower().startswith("access-control-")], [])
        self.close_and_end_well(stderr=WRONG_KEY_LINE + "\n")

    # -- new windows and window.close() ----------------------------------------------------------
    def test_new_windows_open_nothing(self):
        self.start()
        self.loaded()
        # Clicked, as a shopper does: a popup blocker lets through only what a user's gesture opens.
        for count, element in enumerate(("guide-link", "guide-button"), 1):
            self.s.click(*self.on_screen(element))
            self.wait(lambda: len(self.events("NewWindowRequested")) >= count, 30, f"the new window of {element}")
        # REF icorewebview2newwindowrequestedeventargs#put_handled (webview2-behaviour.md §5): Handled
        # and no NewWindow: "the opened WindowProxy is for a testing window object and no window loads".
        self.assertEqual(self.wait_console("store: popup window.open returned"),
                         ["store: popup window.open returned a window"])
        time.sleep(3)   # what a size guide allowed to run would have logged by now
        for request in self.events("NewWindowRequested"):
            self.assertEqual((request["uri"], request["handled"], request["newWindow"]), (POPUP, True, None), request)
        self.assertEqual(self.console("store: popup loaded"), [])
        self.assertEqual(self.console("store: heard popup loaded"), [])
        self.assertEqual(len(self.events("CreateCoreWebView2ControllerCompleted")), 1)
        self.assertEqual([e["uri"] for e in self.events("NavigationStarting")], [STORE_URL], "the store stayed")
        self.assertEqual(len(self.s.windows_named(TITLE)), 1)
        self.shot("new-windows")
        self.close_and_end_well()

    def test_window_close_empties_the_window_and_closing_it_then_ends_the_store_with_0(self):
        # REF icorewebview2#add_windowcloserequested (webview2-behaviour.md §5): raised for
        # window.close. The program's answer: the page's window goes, the main window stays open and
        # empty until the shopper closes it, which ends the store with 0; nothing reloads the page.
        self.start(config=dict(closeOnLoad=True))
        [request] = self.wait(lambda: self.events("WindowCloseRequested"), 60, "WindowCloseRequested")
        self.assertEqual(request["handlers"], 1)
        self.assertEqual(len(self.calls("ICoreWebView2Controller.Close")), 1)
        self.assertFalse(request["childWindowExists"])
        # The page's colours are gone from the window, which is still there.
        left, top, right, bottom = self.window()["client_on_screen"]
        png = self.shot("closed-by-the-page")
        self.assertFalse(near(harness.colour_at(png, (left + right) // 2, (top + bottom) // 2), LIGHT_PAGE))
        time.sleep(1)   # what a reload would have started by now
        self.assertEqual(len(self.events("NavigationStarting")), 1)
        self.assertIsNone(self.p.poll())
        self.close_and_end_well()
        self.assertEqual(self.console("store: closing"), ["store: closing"])

    # -- the mouse: drag regions and drops -------------------------------------------------------
    def test_a_press_on_the_drag_region_sends_the_drag_commands_which_are_refused(self):
        # The drag-region script sends plugin:window|start_dragging for a press and
        # plugin:window|internal_toggle_maximize for a double press; the access rules refuse both,
        # so the window neither moves nor maximises, and each refusal is an unhandled rejection in
        # the page (the script attaches no handler).
        self.start()
        self.loaded()
        before = self.window()
        start = self.on_screen("drag-handle", 0.3, 0.5)
        self.s.drag(start, (start[0] + 140, start[1] + 90))
        self.s.x("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
        self.s.x("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        sent = {}
        for command in ("start_dragging", "internal_toggle_maximize"):
            posts = self.wait(lambda: [e for e in self.events("WebResourceRequested")
                                       if e["method"] == "POST" and command in e["uri"]], 30, f"the page's {command}")
            sent[command] = len(posts)
            for post in posts:
                self.assertIn(f"Command plugin:window|{command} not allowed by ACL", post["response"]["body"])
        self.assertEqual(sent, {"start_dragging": 2, "internal_toggle_maximize": 1})
        rejections = self.wait(lambda: (lambda f: f if len(f) >= 3 else None)(self.page_faults()), 30,
                               "the page's unhandled rejections")
        self.assertTrue(all("not allowed by ACL" in f["text"] for f in rejections), rejections)
        self.shot("drag-region")
        after = self.window()
        self.assertEqual((after["window_on_screen"], after["zoomed"]),
                         (before["window_on_screen"], before["zoomed"]))
        self.s.close_window(self.s.find_window(TITLE))
        self.assertEqual(self.p.wait(60), 0, self.p.stderr())
        self.assertEqual(harness.log_errors(self.entries()), [])

    def test_files_dragged_in_from_outside_never_reach_the_page(self):
        self.start()
        self.loaded()
        driver = harness.windows_build() / "tests" / "fakes" / "drop_target_driver.exe"
        for kind in ("files", "text"):
            with self.subTest(kind):
                # A real OLE drag from another process, dropped on the middle of the page.
                d = self.s.run(driver, args=["drag", TITLE, kind], timeout=60)
                self.assertEqual(d.returncode, 0, d.stderr())
                self.assertEqual(json.loads(d.stdout())["under"], "FakeWebView2Child")
        time.sleep(2)   # what a drop let through to the page would have logged by now
        self.assertEqual(self.console("drop-zone:"), [])
        self.assertEqual([e for e in self.entries() if str(e.get("event", "")).startswith("FakeDropTarget.")], [])
        self.close_and_end_well()

    # -- what the page sees of Windows and of its window -----------------------------------------
    def test_the_page_follows_windows_into_dark_mode_and_back(self):
        self.set_apps_theme(light=True)
        self.start()
        [line] = self.loaded()
        self.assertIn(" dark=false ", line)
        self.wait_colours("theme-light-at-start", self.page_colours(LIGHT_PAGE, LIGHT_HEAD))
        for light, scheme, page, head in ((False, "dark", DARK_PAGE, DARK_HEAD), (True, "light", LIGHT_PAGE, LIGHT_HEAD)):
            with self.subTest(scheme):
                self.set_apps_theme(light)
                self.assertTrue(self.program("host_poke", "settingchange", TITLE)["sent"])
                self.wait_console(f"store: scheme {scheme}")
                self.wait_colours(f"theme-{scheme}", self.page_colours(page, head))
        self.assertEqual(len(self.calls("ICoreWebView2.Navigate")), 1, "no second navigation")
        self.assertEqual(self.calls("ICoreWebView2.Reload"), [])
        self.close_and_end_well()

    def test_minimised_the_document_is_hidden_and_restored_it_is_visible_with_the_focus(self):
        self.start()
        [line] = self.loaded()
        self.assertIn(" visibility=visible ", line)
        self.assertTrue(self.program("host_poke", "minimize", TITLE)["iconic"])
        try:
            self.wait_console("store: visibility hidden")
        except TimeoutError as e:
            raise AssertionError(f"{e}; the program's put_IsVisible: "
                                 f"{[c['args'] for c in self.calls('ICoreWebView2Controller.put_IsVisible')]}, "
                                 f"the engine's lines: {[x for x in self.entries() if 'engine' in str(x.get('event'))]}") from None
        self.program("host_poke", "restore", TITLE)
        self.wait_console("store: visibility visible")
        # REF CoreWebView2Controller.IsVisible (webview2-behaviour.md §16): hidden while minimised,
        # shown on restore; the program then gives the page the keyboard (README, "Minimised").
        self.wait(lambda: self.follows("store: visibility visible", "store: window focus")
                  or self.console("store: visibility visible focus=true")[-1:], 30, "the focus back in the page")
        shown = [e["args"] for e in self.calls("ICoreWebView2Controller.put_IsVisible")]
        self.assertEqual(shown[-2:], [[False], [True]])
        self.wait_colours("restored", self.page_colours(LIGHT_PAGE, LIGHT_HEAD))
        self.close_and_end_well()

    # -- failures of the engine ------------------------------------------------------------------
    def test_a_failed_process_brings_the_store_back_where_the_shopper_was(self):
        cases = [
            # ED concepts/process-related-events.md (webview2-behaviour.md §14): the controls are
            # closed and must be recreated; the program comes back at the last address.
            ("the browser process killed", {"killBrowser": {}}, dict(kind=0, web_view=2, reloads=0, pages=2)),
            # Same page: "The content in impacted frames ... is replaced with an error page"; Reload.
            ("the renderer crashed", {"crashRenderer": {}}, dict(kind=1, web_view=1, reloads=1, pages=1)),
        ]
        for name, step, want in cases:
            with self.subTest(name):
                self.start(later=True)
                self.loaded()
                self.s.click(*self.on_screen("catalog-link"))
                self.wait_console("store: view catalog (pushState) address=/?view=catalog")
                self.wait(lambda: [e for e in self.events("SourceChanged") if e.get("uri") == CATALOG], 30,
                          "the single-page route seen by the program")
                self.play([step])
                self.loaded(view="catalog", web_view=want["web_view"])
                self.assertEqual([e["kind"] for e in self.events("ProcessFailed")], [want["kind"]])
                self.assertEqual(len(self.calls("ICoreWebView2.Reload")), want["reloads"])
                made = [e for e in self.events("CreateCoreWebView2ControllerCompleted")
                        if e.get("errorCode") == "0x00000000"]
                self.assertEqual(len(made), want["pages"])
                if want["pages"] > 1:
                    self.assertEqual(self.calls("ICoreWebView2.Navigate")[-1]["args"], [CATALOG])
                    pids = [e["pid"] for e in self.events("engineBrowser")]
                    self.assertEqual(len(set(pids)), 2, pids)
                self.wait_colours("after-" + name.replace(" ", "-"), self.page_colours(LIGHT_PAGE, LIGHT_HEAD),
                                  web_view=want["web_view"])
                self.close_and_end_well()
                self.doCleanups()

    def test_started_offline_the_store_loads_once_the_network_is_back(self):
        self.start(later=True, network="offline")
        first = self.wait(lambda: self.events("NavigationCompleted"), 60, "the first navigation")[0]
        self.assertFalse(first["isSuccess"], first)
        self.assertIn(first["webErrorStatus"], NETWORK_ERRORS, first)
        self.wait(lambda: [e for e in self.events("frameAfterNavigation") if e["navigationId"] == first["navigationId"]],
                  30, "the error page drawn")
        self.shot("offline")   # the engine's own error page
        self.assertEqual(self.console("store: loaded"), [])
        self.play([{"network": "online"}])
        # README, "The store unreachable at start": tried again after 2 s, 4 s, 8 s, ... at most 60 s.
        self.wait_console("store: loaded page=/ view=home ", timeout=90)
        # The page's load event, which the page reported, comes a moment before its NavigationCompleted.
        self.wait(lambda: [e for e in self.events("NavigationCompleted") if e["isSuccess"]], 30, "the store loaded")
        done = self.events("NavigationCompleted")
        self.assertEqual([(e["isSuccess"], e.get("uri")) for e in done][-1], (True, STORE_URL))
        self.assertTrue(all(not e["isSuccess"] and e["webErrorStatus"] in NETWORK_ERRORS for e in done[:-1]), done)
        self.assertEqual({tuple(e["args"]) for e in self.calls("ICoreWebView2.Navigate")}, {(STORE_URL,)})
        starts = [e["tick"] for e in self.events("NavigationStarting")]
        self.assertGreaterEqual(starts[1] - done[0]["tick"], 1900, "the first pause")
        self.wait_colours("online", self.page_colours(LIGHT_PAGE, LIGHT_HEAD))
        self.close_and_end_well()

    # -- the keyboard ----------------------------------------------------------------------------
    def test_alt_space_in_the_page_opens_the_window_menu(self):
        self.start()
        self.loaded()
        self.wait(lambda: self.calls("ICoreWebView2Controller.MoveFocus"), 30, "the page given the keyboard")
        # FB #3840 (webview2-behaviour.md §16): the runtime's window keeps Alt+Space from the host;
        # the key is posted to the page's window, as openbox would take it from xdotool first.
        self.assertTrue(self.program("host_poke", "syskey", TITLE, VK_SPACE)["posted"])
        self.wait(lambda: self.program("host_poke", "menu", TITLE)["menu"], 20, "the store's window menu (#32768)")
        keys = self.events("AcceleratorKeyPressed")
        self.assertTrue(keys and keys[0]["handled"] and keys[0]["key"] == VK_SPACE, keys)
        self.shot("window-menu")
        self.assertTrue(self.program("host_poke", "menu", TITLE, "n")["menu"])   # Mi&nimize
        self.wait(lambda: self.window()["iconic"], 20, "the store minimised")
        self.assertEqual(self.console('store: key " "'), [], "a handled key goes no further")
        self.program("host_poke", "restore", TITLE)
        self.close_and_end_well()

    def test_tab_and_typing_reach_the_form(self):
        self.start()
        self.loaded()
        self.s.click(*self.on_screen("name-field"))
        self.wait_console("store: focus name-field")
        self.s.type_text("Ada")
        self.wait_console("store: input name=Ada")
        self.s.press("Tab")
        self.wait_console("store: focus email-field")
        self.s.type_text("ada@example.com")
        self.wait_console("store: input email=ada@example.com")
        self.s.press("Return")
        self.assertEqual(self.wait_console("store: submit "), ["store: submit name=Ada email=ada@example.com"])
        time.sleep(0.5)   # only for the person looking at the screenshot: the last keys' frame drawn
        self.shot("form")
        tabs = [e for e in self.events("AcceleratorKeyPressed") if e["key"] == VK_TAB and e["kind"] == 0]
        self.assertEqual([e["handled"] for e in tabs], [False], "the program leaves Tab to the page")
        self.assertEqual([e["uri"] for e in self.events("NavigationStarting")], [STORE_URL], "the form stays")
        self.close_and_end_well()


if __name__ == "__main__":
    unittest.main()
