"""The web view host of the real CartTorvanel.exe under Wine, against the fake WebView2 runtime:
what the host asks of the runtime and in which order, the data folder, size and focus, the colour
theme, and every way the creation can fail."""
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402

PROGRAMS = harness.windows_build() / "tests" / "wine" / "programs"
BROWSER_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                     "--autoplay-policy=no-user-gesture-required")
DATA_FOLDER_NAME = "com.torvanel.carttorvanel.desktop"
SW_SHOWMINIMIZED, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE, SW_SHOWNA = 2, 4, 7, 8
NORMAL_MEMORY, LOW_MEMORY = 0, 1   # COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL
SETUP_FAILED = "Failed to setup app: "
WEBVIEW2_ERROR = SETUP_FAILED + "runtime error: failed to create webview: WebView2 error: "
PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
LIGHT, DARK = 1, 2   # COREWEBVIEW2_PREFERRED_COLOR_SCHEME
HRESULT_BAD_EXE_FORMAT = 0x800700C1


def calls(log):
    return [e for e in harness.read_log(log) if "call" in e]


def call_names(log):
    return [e["call"] for e in calls(log)]


class HostTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        cls.s = WineSession.shared()

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="host-", dir=self.s.tmp))

    # -- helpers ---------------------------------------------------------------------------------
    def program(self, name, *args):
        return harness.program(self.s, name, *args)

    def poke(self, *args):
        return self.program("host_poke", *args)

    def probe(self, *args):
        return self.program("window_probe", *args)

    def system_text(self, hr):
        """The text the program gives for `hr`: the system's, or the code when it has none."""
        return self.poke("errortext", hex(hr))["text"].strip() or f"HRESULT 0x{hr:08X}"

    def reg(self, *args):
        r = self.s.wine("reg", *args)
        self.assertEqual(r.returncode, 0, r.stdout)

    def set_apps_theme(self, light):
        self.reg("add", PERSONALIZE, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "1" if light else "0", "/f")
        self.addCleanup(self.s.wine, "reg", "delete", PERSONALIZE, "/v", "AppsUseLightTheme", "/f")



class WebViewHostTest(HostTestCase):
    def start(self, env=None, **fake):
        """Starts the exe against the fake runtime and waits until the creation has finished."""
        log = self.tmp / "fake.log"
        full_env = self.s.fake_env(log, **fake)
        full_env.update(env or {})
        p = self.s.start(env=full_env, log=log)
        self.addCleanup(p.kill)
        wait_for(lambda: "ICoreWebView2Controller.MoveFocus" in call_names(log), 30,
                 what="the web view's creation to finish", process=p)
        return p, log

    def quit(self, p):
        self.assertEqual(self.probe("quit", TITLE)["posted"], True)
        self.assertEqual(p.wait(30), 0)

    def assert_in_order(self, log, expected):
        """Each (call, args) of `expected` appears in the log, in this order (args None: any)."""
        entries = calls(log)
        i = 0
        for name, args in expected:
            while i < len(entries) and not (entries[i]["call"] == name and
                                            (args is None or entries[i]["args"] == args)):
                i += 1
            self.assertLess(i, len(entries), f"{name} {args} missing or out of order; log: "
                                             f"{[(e['call'], e['args']) for e in entries]}")
            i += 1

    def container(self):
        children = self.poke("children", TITLE)["children"]
        hosts = [c for c in children if c["class"] == "CartTorvanelWebViewHost"]
        self.assertEqual(len(hosts), 1, children)
        return hosts[0]["hwnd"]

    def wait_for_bounds(self, log, client):
        want = [{"left": 0, "top": 0, "right": client[0], "bottom": client[1]}]

        def last_bounds():
            bounds = [e["args"] for e in calls(log) if e["call"] == "ICoreWebView2Controller.put_Bounds"]
            return bounds[-1] if bounds else None
        wait_for(lambda: last_bounds() == want, 20, what=f"controller bounds {want}")

    # -- creation --------------------------------------------------------------------------------
    def test_creation_in_order_with_every_value(self):
        self.set_apps_theme(light=True)
        p, log = self.start()
        local = self.s.wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
        data_folder = local + "\\" + DATA_FOLDER_NAME
        container = self.container()

        self.assert_in_order(log, [
            ("CreateWebViewEnvironmentWithOptionsInternal", None),
            ("ICoreWebView2Environment.QueryInterface", ["ICoreWebView2Environment10"]),
            ("ICoreWebView2Environment10.CreateCoreWebView2ControllerOptions", []),
            ("ICoreWebView2ControllerOptions.put_IsInPrivateModeEnabled", [False]),
            ("ICoreWebView2Environment10.CreateCoreWebView2ControllerWithOptions", [container, "object", "object"]),
            ("ICoreWebView2Controller.get_CoreWebView2", []),
            ("ICoreWebView2Profile.put_PreferredColorScheme", [LIGHT]),
            ("ICoreWebView2.get_Settings", []),
            ("ICoreWebView2Settings.put_IsStatusBarEnabled", [False]),
            ("ICoreWebView2Settings.put_AreDefaultContextMenusEnabled", [True]),
            ("ICoreWebView2Settings.put_IsZoomControlEnabled", [False]),
            ("ICoreWebView2Settings.put_AreDevToolsEnabled", [False]),
            ("ICoreWebView2Settings.put_IsScriptEnabled", [True]),
            ("ICoreWebView2Settings4.put_IsGeneralAutofillEnabled", [True]),
            ("ICoreWebView2Settings5.put_IsPinchZoomEnabled", [False]),
            ("ICoreWebView2Settings6.put_IsSwipeNavigationEnabled", [False]),
            ("ICoreWebView2Settings9.put_IsNonClientRegionSupportEnabled", [True]),
            ("ICoreWebView2.Navigate", [STORE_URL]),
            ("ICoreWebView2Controller.put_IsVisible", [True]),
            ("ICoreWebView2Controller.MoveFocus", [0]),
        ])
        names = call_names(log)
        for untouched in ("ICoreWebView2Settings2.put_UserAgent",
                          "ICoreWebView2Settings3.put_AreBrowserAcceleratorKeysEnabled",
                          "ICoreWebView2Controller2.put_DefaultBackgroundColor",
                          "ICoreWebView2ControllerOptions.put_ProfileName"):
            self.assertNotIn(untouched, names)
        self.assertEqual(names.count("ICoreWebView2.Navigate"), 1)

        entries = harness.read_log(log)
        env_call = next(e for e in entries if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal")
        self.assertEqual(env_call["args"][:3], [True, 1, data_folder])   # check running instance, fixed folder
        self.assertEqual(env_call.get("apartment"), "STA")
        options = next(e for e in entries if e.get("call") == "options")["args"]
        self.assertEqual(options["AdditionalBrowserArguments"], BROWSER_ARGUMENTS)
        self.assertEqual(options["Language"], "en-US")
        self.assertIs(options["AreBrowserExtensionsEnabled"], False)
        self.assertEqual(options["ScrollBarStyle"], 0)
        # Everything else at the SDK's defaults.
        self.assertEqual(options["TargetCompatibleBrowserVersion"], "125.0.2535.41")
        self.assertIs(options["AllowSingleSignOnUsingOSPrimaryAccount"], False)
        self.assertIs(options["ExclusiveUserDataFolderAccess"], False)
        self.assertIs(options["IsCustomCrashReportingEnabled"], False)
        self.assertEqual(options["CustomSchemeRegistrations"], [])
        self.assertIs(options["EnableTrackingPrevention"], True)
        self.assertEqual(options["ChannelSearchKind"], 0)
        self.assertEqual(options["ReleaseChannels"], 0x1F)
        self.assertTrue(all(options["interfaces"].values()), options["interfaces"])
        self.assertEqual(next(e for e in entries if e.get("call") == "options").get("problems", []), [])

        drive_c = self.s.prefix / "drive_c"
        self.assertTrue((drive_c / data_folder[3:].replace("\\", "/")).is_dir(), data_folder)

        # Closing the window closes the controller and lets go of every runtime object.
        self.s.close_window(self.s.find_window(TITLE))
        self.assertEqual(p.wait(30), 0)
        entries = harness.read_log(log)
        self.assertIn({"event": "controllerClosed", "by": "Close"}, entries)
        unload = [e for e in entries if e.get("event") == "unload"]
        self.assertEqual([e["live"] for e in unload], [{}])
        self.assertEqual([e for e in entries if "error" in e], [])

    def test_language_follows_the_user_interface_language(self):
        # Wine takes the UI language from the Unix locale variables.
        p, log = self.start(env={"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"})
        options = next(e for e in harness.read_log(log) if e.get("call") == "options")["args"]
        self.assertEqual(options["Language"], "de-DE")
        self.quit(p)

    # -- size and focus --------------------------------------------------------------------------
    def test_web_view_fills_the_client_area_and_a_minimised_store_is_hidden(self):
        p, log = self.start()
        self.wait_for_bounds(log, [1280, 860])

        resized = self.probe("shrink", TITLE, 1100, 800)
        self.assertNotEqual(resized["client"], [1280, 860])
        self.wait_for_bounds(log, resized["client"])
        host = next(c for c in resized["children"] if c["class"] == "CartTorvanelWebViewHost")
        self.assertEqual(host["size"], resized["client"])

        before = len(calls(log))
        self.assertTrue(self.poke("minimize", TITLE)["iconic"])
        # Whatever the window manager still sends, the page keeps the size it had; nobody sees it,
        # so it is hidden and asked to use little memory (its scripts go on).
        full = [{"left": 0, "top": 0, "right": resized["client"][0], "bottom": resized["client"][1]}]
        after = calls(log)[before:]
        self.assertEqual([e["args"] for e in after if e["call"] == "ICoreWebView2Controller.put_Bounds"
                          and e["args"] != full], [])
        self.assertEqual(self.visibility(after), [("ICoreWebView2Controller.put_IsVisible", [False]),
                                                  ("ICoreWebView2_19.put_MemoryUsageTargetLevel", [LOW_MEMORY])])

        before = len(calls(log))
        self.assertFalse(self.poke("restore", TITLE)["iconic"])
        self.wait_for_bounds(log, self.probe("rect", TITLE)["client"])
        # Regaining the focus puts it back into the page, once the page is shown again.
        wait_for(lambda: "ICoreWebView2Controller.MoveFocus" in call_names(log)[before:], 20,
                 what="focus moved into the page after restore")
        after = calls(log)[before:]
        self.assertEqual(self.visibility(after), [("ICoreWebView2_19.put_MemoryUsageTargetLevel", [NORMAL_MEMORY]),
                                                  ("ICoreWebView2Controller.put_IsVisible", [True]),
                                                  ("ICoreWebView2Controller.MoveFocus", [0])])
        self.quit(p)

    def test_a_runtime_without_memory_levels_is_only_hidden(self):
        p, log = self.start(lack="WebView2_19..WebView2_22")
        before = len(calls(log))
        self.assertTrue(self.poke("minimize", TITLE)["iconic"])
        self.assertFalse(self.poke("restore", TITLE)["iconic"])
        wait_for(lambda: "ICoreWebView2Controller.MoveFocus" in call_names(log)[before:], 20,
                 what="focus moved into the page after restore")
        self.assertEqual(self.visibility(calls(log)[before:]), [("ICoreWebView2Controller.put_IsVisible", [False]),
                                                                ("ICoreWebView2Controller.put_IsVisible", [True]),
                                                                ("ICoreWebView2Controller.MoveFocus", [0])])
        self.quit(p)

    @staticmethod
    def visibility(entries):
        """What the page was told about being seen and holding the keyboard, in order; the focus
        moved in again and again (activation, focus, restore) counts once."""
        seen = [(e["call"], e["args"]) for e in entries
                if e["call"] in ("ICoreWebView2Controller.put_IsVisible", "ICoreWebView2_19.put_MemoryUsageTargetLevel",
                                 "ICoreWebView2Controller.MoveFocus")]
        return [c for i, c in enumerate(seen) if i == 0 or c != seen[i - 1] or not c[0].endswith("MoveFocus")]

    # -- colour theme ----------------------------------------------------------------------------
    def test_started_in_the_background_the_store_takes_the_keyboard_only_when_the_shopper_comes(self):
        """A shortcut set to "Run: Minimized", Task Scheduler or a script start the program with a
        show state in its STARTUPINFO, which Windows applies to its first window. Minimised, the page
        is made hidden and gets the keyboard when the window is restored; shown without activation,
        the window that has the foreground keeps it until the shopper activates the store."""
        for show, iconic in ((SW_SHOWMINNOACTIVE, True), (SW_SHOWMINIMIZED, True), (SW_SHOWNOACTIVATE, False),
                             (SW_SHOWNA, False)):
            with self.subTest(show=show), self.s.new_windows_wait_to_be_activated():
                other = None
                if not iconic:
                    other = self.s.start(PROGRAMS / "foreground_window.exe", args=["Shopper's other window"])
                    self.addCleanup(other.kill)
                    wait_for(lambda: self.program("foreground_window", "--query")["title"] == "Shopper's other window",
                             20, what="another window in the foreground")
                log = self.tmp / f"fake-{show}.log"
                p = self.s.start(PROGRAMS / "start_shown.exe", args=[str(show), harness.windows_path(harness.exe_path())],
                                 env=self.s.fake_env(log))
                self.addCleanup(p.kill)
                wait_for(lambda: "ICoreWebView2Controller.put_IsVisible" in call_names(log), 30,
                         what="the web view's creation to finish", process=p)
                self.assertEqual(self.probe("rect", TITLE)["iconic"], iconic)
                self.assertEqual(self.visibility(calls(log)), [("ICoreWebView2Controller.put_IsVisible", [not iconic])]
                                 + ([("ICoreWebView2_19.put_MemoryUsageTargetLevel", [LOW_MEMORY])] if iconic else []),
                                 "no focus taken at the start")
                if iconic:
                    self.assertFalse(self.poke("restore", TITLE)["iconic"])
                else:
                    self.assertEqual(self.program("foreground_window", "--query")["title"], "Shopper's other window")
                    self.poke("activate", TITLE)
                wait_for(lambda: [e for e in calls(log) if e["call"] == "ICoreWebView2Controller.MoveFocus"
                                  and "hr" not in e], 20, what="the focus moved into the page when the shopper came")
                if iconic:
                    self.assertEqual(self.visibility(calls(log))[-2:], [("ICoreWebView2Controller.put_IsVisible", [True]),
                                                                        ("ICoreWebView2Controller.MoveFocus", [0])])
                self.s.close_window(self.s.find_window(TITLE))
                self.assertEqual(p.wait(30), 0)
                self.assertEqual(p.stderr(), "")
                self.assertEqual(harness.log_errors(harness.read_log(log)), [])
                self.doCleanups()

    def test_theme_follows_windows_without_a_reload(self):
        # This Wine poses as Windows 7, which has no dark mode: let the program see Windows 10.
        app_defaults = "HKCU\\Software\\Wine\\AppDefaults\\" + harness.exe_path().name
        self.reg("add", app_defaults, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f")
        self.addCleanup(self.s.wine, "reg", "delete", app_defaults, "/f")
        self.set_apps_theme(light=False)
        p, log = self.start()
        schemes = lambda: [e["args"][0] for e in calls(log)  # noqa: E731
                           if e["call"] == "ICoreWebView2Profile.put_PreferredColorScheme"]
        self.assertEqual(schemes(), [DARK])

        # A setting change that leaves the theme as it is changes nothing.
        self.assertTrue(self.poke("settingchange", TITLE)["sent"])
        self.assertEqual(schemes(), [DARK])

        self.set_apps_theme(light=True)
        self.assertTrue(self.poke("settingchange", TITLE)["sent"])
        wait_for(lambda: schemes() == [DARK, LIGHT], 20, what="the light scheme")
        self.set_apps_theme(light=False)
        self.assertTrue(self.poke("settingchange", TITLE)["sent"])
        wait_for(lambda: schemes() == [DARK, LIGHT, DARK], 20, what="the dark scheme again")

        names = call_names(log)
        self.assertEqual(names.count("ICoreWebView2.Navigate"), 1, "no reload, no second navigation")
        self.assertNotIn("ICoreWebView2.Reload", names)
        self.quit(p)

    # -- an older runtime ------------------------------------------------------------------------
    def test_runtime_without_newer_interfaces_still_gives_a_working_window(self):
        p, log = self.start(lack="Environment10,Settings2..Settings9,ICoreWebView2_13,Controller2..Controller4")
        names = call_names(log)
        self.assertIn("ICoreWebView2Environment.CreateCoreWebView2Controller", names)
        for skipped in ("ICoreWebView2Environment10.CreateCoreWebView2ControllerOptions",
                        "ICoreWebView2ControllerOptions.put_IsInPrivateModeEnabled",
                        "ICoreWebView2Profile.put_PreferredColorScheme",
                        "ICoreWebView2Settings4.put_IsGeneralAutofillEnabled",
                        "ICoreWebView2Settings5.put_IsPinchZoomEnabled",
                        "ICoreWebView2Settings6.put_IsSwipeNavigationEnabled",
                        "ICoreWebView2Settings9.put_IsNonClientRegionSupportEnabled"):
            self.assertNotIn(skipped, names)
        self.assert_in_order(log, [
            ("ICoreWebView2Settings.put_IsStatusBarEnabled", [False]),
            ("ICoreWebView2Settings.put_IsScriptEnabled", [True]),
            ("ICoreWebView2.Navigate", [STORE_URL]),
            ("ICoreWebView2Controller.put_IsVisible", [True]),
            ("ICoreWebView2Controller.MoveFocus", [0]),
        ])
        self.assertEqual(self.probe("rect", TITLE)["client"], [1280, 860])
        self.s.close_window(self.s.find_window(TITLE))
        self.assertEqual(p.wait(30), 0)

    # -- failures --------------------------------------------------------------------------------
    def test_each_runtime_failure_ends_with_101_and_the_system_text(self):
        cases = [
            ("export_error", 0x80004005),        # the creation export itself refuses
            ("environment_error", 0x80070005),   # the environment arrives as an error
            ("controller_error", 0x8007000E),    # the controller arrives as an error
        ]
        for switch, hr in cases:
            with self.subTest(switch):
                log = self.tmp / f"{switch}.log"
                p = self.s.start(env=self.s.fake_env(log, **{switch: hex(hr)}))
                self.addCleanup(p.kill)
                self.assertEqual(p.wait(30), 101)
                self.assertIn(WEBVIEW2_ERROR + self.system_text(hr), p.stderr().splitlines())
                self.assertNotIn("ICoreWebView2.Navigate", call_names(log))
                self.assertEqual(self.s.windows_named(TITLE), [], "no window stays open")

    def test_data_folder_that_cannot_be_created_ends_with_101(self):
        # Local application data under /proc: the folder resolves but cannot be created.
        self.reg("add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d", r"Z:\proc", "/f")
        self.addCleanup(self.s.wine, "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                        "/d", r"%USERPROFILE%\AppData\Local", "/f")
        log = self.tmp / "fake.log"
        p = self.s.start(env=self.s.fake_env(log))
        self.addCleanup(p.kill)
        self.assertEqual(p.wait(30), 101)
        prefix = SETUP_FAILED + "failed to create the web view data folder Z:\\proc\\" + DATA_FOLDER_NAME + ": (os error "
        self.assertTrue([line for line in p.stderr().splitlines() if line.startswith(prefix)], p.stderr())
        self.assertEqual(calls(log), [], "no runtime is started without its data folder")
        self.assertEqual(self.s.windows_named(TITLE), [])

    def test_unresolvable_local_app_data_falls_back_to_the_runtime_default(self):
        self.reg("add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d", r"Z:\nonexistent\x", "/f")
        self.addCleanup(self.s.wine, "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                        "/d", r"%USERPROFILE%\AppData\Local", "/f")
        p, log = self.start()
        env_call = next(e for e in calls(log) if e["call"] == "CreateWebViewEnvironmentWithOptionsInternal")
        self.assertEqual(env_call["args"][2], harness.windows_path(harness.exe_path()) + ".WebView2")
        self.assertEqual(p.stderr(), "", "a warning only, never an error line")
        self.quit(p)


class LoaderTest(HostTestCase):
    """Where the program's own loader finds the runtime when no override names a folder."""
    STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
    BETA = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"

    def runtime_folder(self, version, working=True):
        """An installed-runtime folder <version>/EBWebView/x64 holding the fake (or a broken DLL)."""
        folder = self.tmp / f"{'ok' if working else 'broken'}-{version}" / version
        dll = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
        dll.parent.mkdir(parents=True)
        if working:
            shutil.copy(harness.fake_runtime_dir() / "EBWebView" / "x64" / dll.name, dll)
        else:
            dll.write_text("not a DLL")
        return harness.windows_path(folder)

    def register(self, root, channel, folder):
        # The installer writes these keys in the 32-bit registry view.
        key = {"HKLM": r"HKLM\Software\Wow6432Node", "HKCU": r"HKCU\Software"}[root] + \
            r"\Microsoft\EdgeUpdate\ClientState\\" + channel
        r = self.s.wine("reg", "add", key, "/v", "EBWebView", "/t", "REG_SZ", "/d", folder, "/f")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.addCleanup(self.s.wine, "reg", "delete", key, "/f")

    def start_installed(self):
        """Runs against the registered runtimes only (no browser folder override)."""
        log = self.tmp / "fake.log"
        env = self.s.fake_env(log)
        del env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"]
        p = self.s.start(env=env, log=log)
        self.addCleanup(p.kill)
        return p, log

    def test_installed_runtime_found_through_the_registry(self):
        self.register("HKCU", self.STABLE, self.runtime_folder("131.0.2903.146"))
        p, log = self.start_installed()
        wait_for(lambda: "ICoreWebView2.Navigate" in call_names(log), 30, what="the first navigation", process=p)
        env_call = next(e for e in calls(log) if e["call"] == "CreateWebViewEnvironmentWithOptionsInternal")
        self.assertEqual(env_call["args"][:2], [True, 0])   # an installed (evergreen) runtime
        self.s.close_window(self.s.find_window(TITLE))
        self.assertEqual(p.wait(30), 0)

    def test_loader_overrides_for_arguments_and_data_folder(self):
        """As Microsoft's loader: additional arguments from the variable or the policy are appended
        to the program's own; a policy for every app ("*") cannot choose the data folder."""
        policies = r"HKCU\Software\Policies\Microsoft\Edge\WebView2\\"
        local = self.s.wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
        own_folder = local + "\\" + DATA_FOLDER_NAME
        cases = [
            # (variables, policies as (name, app, value), arguments, data folder)
            ({"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--lang=de"}, [],
             BROWSER_ARGUMENTS + " --lang=de", own_folder),
            ({}, [("AdditionalBrowserArguments", "CartTorvanel.exe", "--lang=fr")],
             BROWSER_ARGUMENTS + " --lang=fr", own_folder),
            ({}, [("AdditionalBrowserArguments", "*", "--lang=it"), ("UserDataFolder", "*", "C:\\everyone")],
             BROWSER_ARGUMENTS + " --lang=it", own_folder),
            ({}, [("UserDataFolder", "CartTorvanel.exe", "C:\\mine")], BROWSER_ARGUMENTS, "C:\\mine"),
        ]
        for variables, values, arguments, folder in cases:
            with self.subTest(variables=variables, policies=values):
                for name, app, value in values:
                    self.reg("add", policies + name, "/v", app, "/t", "REG_SZ", "/d", value, "/f")
                    self.addCleanup(self.s.wine, "reg", "delete", policies + name, "/f")
                log = self.tmp / f"fake-{len(arguments)}-{len(values)}.log"
                env = self.s.fake_env(log)
                env.update(variables)
                p = self.s.start(env=env, log=log)
                self.addCleanup(p.kill)
                wait_for(lambda: "ICoreWebView2.Navigate" in call_names(log), 30, what="the first navigation",
                         process=p)
                entries = harness.read_log(log)
                options = next(e for e in entries if e.get("call") == "options")["args"]
                self.assertEqual(options["AdditionalBrowserArguments"], arguments)
                env_call = next(e for e in entries if e.get("call") == "CreateWebViewEnvironmentWithOptionsInternal")
                self.assertEqual(env_call["args"][2], folder)
                self.s.close_window(self.s.find_window(TITLE))
                self.assertEqual(p.wait(30), 0)
                self.doCleanups()

    def test_search_order_stable_before_beta_and_machine_before_user(self):
        broken = "WebView2 error: " + self.system_text(HRESULT_BAD_EXE_FORMAT)
        cases = [
            # (registrations, what happens)
            ([("HKLM", self.BETA, False), ("HKCU", self.STABLE, True)], "works"),
            ([("HKLM", self.STABLE, False), ("HKCU", self.STABLE, True)], broken),
            ([("HKCU", self.STABLE, False), ("HKCU", self.BETA, True)], broken),
        ]
        for i, (registrations, outcome) in enumerate(cases):
            with self.subTest(registrations=registrations):
                for root, channel, working in registrations:
                    self.register(root, channel, self.runtime_folder(f"131.0.2903.{i}{int(working)}", working))
                p, log = self.start_installed()
                if outcome == "works":
                    wait_for(lambda: "ICoreWebView2.Navigate" in call_names(log), 30, what="navigation", process=p)
                    self.s.close_window(self.s.find_window(TITLE))
                    self.assertEqual(p.wait(30), 0)
                else:
                    self.assertEqual(p.wait(30), 101)
                    self.assertIn(SETUP_FAILED + "runtime error: failed to create webview: " + outcome,
                                  p.stderr().splitlines())
                self.doCleanups()


if __name__ == "__main__":
    unittest.main()
