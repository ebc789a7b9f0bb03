"""The installer's and the uninstaller's pages as a shopper meets them under Wine, at 100 % and at
150 % (the same tests again with Windows' scaling at 144 dpi): each page is saved as a screenshot
(build/windows/installer-pages/*.png and *-150.png, to look at) and checked by the texts of its
visible controls, read from the dialog itself (tests/release/click_button.cpp), never by pixels.

- A first install on a PC without the WebView2 runtime, offline: the welcome page (no sign-in to
  keep yet), the runtime failure with Retry and "Continue without it", the finish page that says
  what is still needed with a link to Microsoft's page that opens in the browser, then the
  uninstaller's page and its finish page.
- An update while CartTorvanel runs: "Update" throughout, the offer to close the program, which
  then ends cleanly, and a finish page that offers to start it; No to that offer says that nothing
  was changed.
- The same version again is a reinstall, in words and on its button.
- A downgrade asks first: No leaves the newer version in place, Yes is called a downgrade on every
  page after it.
- A file of CartTorvanel held by another program stops Setup with its own question, never NSIS's
  Abort/Retry/Ignore, and Cancel changes nothing."""
import json
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import TITLE, wait_for  # noqa: E402
from installer_room import (EXIT_CANCELLED, EXIT_DATA_LEFT, EXIT_DOWNGRADE,  # noqa: E402
                            EXIT_OK, EXIT_PROGRAM_RUNNING, EXIT_RUNTIME_NOT_INSTALLED,
                            UNINSTALL_KEY, InstallerRoom, file_games, shipped_installer,
                            standin_bootstrapper)

RUNTIME_PAGE = "developer.microsoft.com/microsoft-edge/webview2"
RUNTIME_PAGE_URL = "https://developer.microsoft.com/microsoft-edge/webview2/"


class InstallerPagesTest(InstallerRoom):
    downloads = True
    dpi = 96            # Windows' scaling: 96 is 100 %
    suffix = ""         # of the screenshots' names

    @classmethod
    def prepare(cls):
        # Read by each program as it starts.
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            cls.s.wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(cls.dpi), "/f")
        # The browser a link opens: the stand-in, which records its command line.
        cls.s.wine("reg", "add", r"HKLM\Software\Classes\https\shell\open\command", "/ve", "/d",
                   f'"{harness.windows_path(standin_bootstrapper())}" "%1"', "/f")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.shots = harness.windows_build() / "installer-pages"
        cls.shots.mkdir(exist_ok=True)

    # -- helpers -------------------------------------------------------------------------------
    def click_tool(self, *args):
        return self.s.run(harness.windows_build() / "tests" / "release" / "click_button.exe",
                          args=list(args), timeout=30)

    def page(self, title, until, name):
        """Waits for the dialog whose title starts with `title` to show a control whose text is
        `until`, and for its texts to settle (a page sets some of its texts after its buttons: two
        reads in a row must agree), saves a screenshot as <name>.png and returns the texts, the
        title first."""
        texts = []

        def shown():
            r = self.click_tool(title)
            if r.returncode != 0:
                return False
            before = list(texts)
            texts[:] = json.loads(r.stdout().strip().splitlines()[-1])
            return until in texts and texts == before
        wait_for(shown, 60, interval=0.3, what=f"{until!r} on {title!r}")
        self.s.screenshot(self.shots / f"{name}{self.suffix}.png")
        return [t.replace("\r\n", "\n") for t in texts]

    def click(self, title, button):
        wait_for(lambda: self.click_tool(title, button).returncode == 0, 60, interval=0.3,
                 what=f"{button!r} on {title!r}")

    def install_silently(self, installer):
        """Installs with /S, as the set-up of a case. A silent Setup asks nothing, so it never ends
        with 1 (cancelled by the shopper): a run that ended so having changed nothing never ran
        (Wine ended one that way here once, with nothing on standard error), and is started again,
        once, and said. Any other outcome fails, with how the run ended."""
        before = self.snapshot()
        p = self.s.run(installer, args=["/S"], timeout=180)
        if p.returncode == EXIT_CANCELLED and self.snapshot() == before and not p.stderr():
            print(f"harness: Wine ended the silent {Path(installer).name} with status 1, nothing "
                  "changed; starting it again", file=sys.stderr, flush=True)
            p = self.s.run(installer, args=["/S"], timeout=180)
        self.assertEqual(p.returncode, EXIT_OK, p.ended())

    # -- tests ---------------------------------------------------------------------------------
    def test_first_install_offline_then_uninstall(self):
        self.set_runtime()
        self.addCleanup(self.remove_installation)
        title = "CartTorvanel 1.0.0 Setup"
        browser = self.work / f"browser{self.suffix}.txt"
        setup = self.s.start(self.unreachable, env={"STANDIN_BOOTSTRAPPER_RECORD": harness.windows_path(browser)})
        self.addCleanup(setup.kill)

        welcome = self.page(title, "&Install", "welcome")
        self.assertIn("Install CartTorvanel 1.0.0", welcome)
        text = "\n".join(welcome)
        self.assertIn("Setup will install CartTorvanel 1.0.0 for you alone, into\n"
                      + self.win(self.install_dir), text)
        self.assertIn("CartTorvanel needs the Microsoft Edge WebView2 Runtime, which this PC lacks: "
                      "Setup will download it from Microsoft and install it.", text)
        self.assertIn("Cancel", welcome)
        # Nothing to stay signed in to on a first install.
        self.assertNotIn("signed in", text)
        self.assertFalse(self.install_dir.exists(), "nothing is installed before Install")
        self.click(title, "&Install")

        failure = self.page(title, "&Retry", "runtime-failure")
        text = "\n".join(failure)
        self.assertIn("Setup could not install the Microsoft Edge WebView2 Runtime, which "
                      "CartTorvanel needs.", text)
        self.assertRegex(text, r"could not reach Microsoft's download server|refused the download")
        self.assertNotRegex(text, r"0x[0-9A-Fa-f]{8}")
        # Buttons that say what they do.
        self.assertIn("&Continue without it", failure)
        self.assertNotIn("Cancel", failure)
        shown = set(self.s.windows_named(title))
        self.click(title, "&Retry")
        # The download is tried again, fails again, and the same question comes back, in a window
        # of its own (until then the first one may still be found, and a click on it be lost).
        wait_for(lambda: set(self.s.windows_named(title)) - shown, 60, what="the question again")
        self.page(title, "&Retry", "runtime-failure-again")
        self.click(title, "&Continue without it")

        finish = self.page(title, "CartTorvanel is installed, but needs the runtime", "finish")
        text = "\n".join(finish)
        self.assertIn("CartTorvanel is installed, but needs the runtime", finish)
        self.assertIn("CartTorvanel 1.0.0 is installed. Before it can show the store it still needs the "
                      "Microsoft Edge WebView2 Runtime: run this Setup again when this PC is online, or "
                      "get it from Microsoft's page:", text)
        self.assertNotIn("Start CartTorvanel", finish)
        # Microsoft's address is a link that opens in the browser.
        self.click(title, RUNTIME_PAGE)
        # The stand-in makes its file, then writes its command line into it: wait for the line.
        wait_for(lambda: browser.exists() and browser.read_text(encoding="utf-8-sig"), 30, what="the browser")
        self.assertIn(f'"{RUNTIME_PAGE_URL}"', browser.read_text(encoding="utf-8-sig"))
        self.click(title, "&Finish")
        self.assertEqual(setup.wait(60), EXIT_RUNTIME_NOT_INSTALLED)
        self.assertTrue(self.program.exists())

        # As Installed apps runs it: the entry's UninstallString.
        uninstall = self.s.start(self.install_dir / "Uninstall.exe",
                                 args=["/ENTRY", "_?=" + self.win(self.install_dir)])
        first = self.page("Uninstall CartTorvanel", "&Uninstall", "uninstall")
        self.assertIn("Also remove my sign-in, cookies and cache", first)
        self.assertFalse(any("Web data" in t or "component" in t.lower() for t in first), first)
        self.click("Uninstall CartTorvanel", "&Uninstall")
        done = self.page("Uninstall CartTorvanel", "CartTorvanel is removed", "uninstall-finish")
        self.assertIn("CartTorvanel is removed", done)
        self.assertIn("CartTorvanel has been removed from this PC. Your sign-in, cookies and cache "
                      "were kept for a later install.", "\n".join(done))
        self.click("Uninstall CartTorvanel", "&Finish")
        # The uninstaller that Windows started ends only once the removal has, so that Installed
        # apps, which waits for it, then lists the truth; the uninstaller itself goes after it.
        self.assertEqual(uninstall.wait(60), EXIT_OK)
        self.assertIsNone(self.reg_values(UNINSTALL_KEY))
        self.assertFalse(self.program.exists())
        wait_for(lambda: not self.uninstaller.exists(), 60, what="the uninstaller to go")

    def test_runtime_installs_in_words(self):
        # While Microsoft's installer works (the stand-in takes its time), the status line says
        # what is happening in words, never a command line, and the bar moves on its own.
        self.set_runtime()
        self.addCleanup(self.remove_installation)
        title = "CartTorvanel 1.0.0 Setup"
        setup = self.s.start(self.with_standin, env={"STANDIN_BOOTSTRAPPER_WAIT_MS": "20000"})
        self.addCleanup(setup.kill)
        self.page(title, "&Install", "runtime-welcome")
        self.click(title, "&Install")
        words = ("Microsoft's installer for the runtime can take a few minutes. Setup carries on by "
                 "itself when it is done.")
        installing = self.page(title, words, "runtime-installing")
        self.assertIn("Installing the Microsoft Edge WebView2 Runtime...", installing)
        self.assertIn("[moving progress bar]", installing)
        self.assertFalse(any(t.startswith("Execute:") or "MicrosoftEdgeWebview2Setup" in t for t in installing),
                         installing)
        finish = self.page(title, "CartTorvanel is ready", "runtime-finish")
        self.assertIn("CartTorvanel 1.0.0 is installed. You find it in the Start menu.", "\n".join(finish))
        self.click(title, "Start CartTorvanel")     # unticked: nothing to start here
        self.click(title, "&Finish")
        self.assertEqual(setup.wait(60), EXIT_OK)

    def test_removing_data_says_what_stayed(self):
        # Another program holds the session's cookies: the finish page says that not all of the
        # data could go, and where the rest is, and the uninstall ends with its own code.
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.install_silently(shipped_installer())
        web_data = self.web_data
        self.addCleanup(shutil.rmtree, web_data, ignore_errors=True)
        cookies = web_data / "EBWebView" / "Default" / "Cookies"
        cookies.parent.mkdir(parents=True)
        cookies.write_bytes(b"SQLite format 3\0")
        holder = self.s.start(file_games(), args=["open", self.win(cookies), "120"])
        self.addCleanup(holder.kill)
        wait_for(lambda: "held" in holder.stdout(), 30, what="the cookies to be held")
        uninstall = self.s.start(self.uninstaller, args=["/ENTRY", "_?=" + self.win(self.install_dir)])
        self.addCleanup(uninstall.kill)
        self.page("Uninstall CartTorvanel", "&Uninstall", "data-held-uninstall")
        self.click("Uninstall CartTorvanel", "Also remove my sign-in, cookies and cache")
        self.click("Uninstall CartTorvanel", "&Uninstall")
        done = self.page("Uninstall CartTorvanel", "CartTorvanel is removed", "data-held-finish")
        text = "\n".join(done)
        self.assertIn("CartTorvanel has been removed from this PC, but not all of your sign-in, cookies "
                      "and cache: another program is still using some of them. What is left is in:\n"
                      + self.win(web_data), text)
        self.assertNotIn("have been removed", text)
        self.click("Uninstall CartTorvanel", "&Finish")
        self.assertEqual(uninstall.wait(60), EXIT_DATA_LEFT)
        self.assertTrue(cookies.exists())

    def test_update_offers_to_close_the_running_program(self):
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.install_silently(shipped_installer())
        program, _ = self.start_program()

        title = "CartTorvanel 1.0.1 Setup"
        # The program that the finish page starts inherits the fake runtime from the installer.
        setup = self.s.start(self.newer, env=self.s.fake_env(self.work / "started.log"))
        self.addCleanup(setup.kill)
        welcome = self.page(title, "&Update", "update-welcome")
        self.assertIn("Update CartTorvanel to 1.0.1", welcome)
        self.assertIn("Setup will update CartTorvanel 1.0.0 to 1.0.1, in", "\n".join(welcome))
        self.assertIn("The Microsoft Edge WebView2 Runtime that it needs is already on this PC.",
                      "\n".join(welcome))
        self.assertIn("You stay signed in to the store.", "\n".join(welcome))
        self.click(title, "&Update")

        question = self.page(title, "&Yes", "close-program")
        self.assertIn("CartTorvanel is open.\n\nClose it now and carry on? You stay signed in.",
                      "\n".join(question))
        self.click(title, "&Yes")
        self.assertEqual(program.wait(30), 0, "the program did not end cleanly")

        finish = self.page(title, "CartTorvanel is ready", "update-finish")
        self.assertIn("CartTorvanel is ready", finish)
        self.assertIn("CartTorvanel is updated to 1.0.1. You find it in the Start menu.", "\n".join(finish))
        self.assertIn("Start CartTorvanel", finish)
        self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
        self.click(title, "&Finish")
        self.assertEqual(setup.wait(60), EXIT_OK)
        started = self.s.find_window(TITLE, timeout=60)
        self.s.close_window(started)
        wait_for(lambda: not self.s.windows_named(), 30, what="the started program to close")
        self.assertEqual(self.reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.0.1")

    def test_closing_declined_changes_nothing(self):
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.install_silently(shipped_installer())
        before = self.snapshot()
        program, _ = self.start_program()
        title = "CartTorvanel 1.0.1 Setup"
        setup = self.s.start(self.newer)
        self.addCleanup(setup.kill)
        self.page(title, "&Update", "declined-welcome")
        self.click(title, "&Update")
        self.page(title, "&No", "declined-question")
        self.click(title, "&No")
        said = self.page(title, "OK", "declined")
        self.assertIn("Nothing was changed: to update CartTorvanel later, close it and run this Setup again.",
                      said)
        self.click(title, "OK")
        self.assertEqual(setup.wait(60), EXIT_PROGRAM_RUNNING)
        self.assertIsNone(program.poll())
        self.assertEqual(self.snapshot(), before)

    def test_same_version_is_a_reinstall(self):
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        self.install_silently(shipped_installer())
        title = "CartTorvanel 1.0.0 Setup"
        setup = self.s.start(shipped_installer())
        self.addCleanup(setup.kill)
        welcome = self.page(title, "&Reinstall", "reinstall-welcome")
        self.assertIn("Reinstall CartTorvanel 1.0.0", welcome)
        self.assertIn("Setup will install CartTorvanel 1.0.0 again, in", "\n".join(welcome))
        self.assertIn("You stay signed in to the store.", "\n".join(welcome))
        self.assertNotIn("&Update", welcome)
        self.click(title, "&Reinstall")
        finish = self.page(title, "CartTorvanel is ready", "reinstall-finish")
        self.assertIn("CartTorvanel 1.0.0 is installed again. You find it in the Start menu.", "\n".join(finish))
        self.click(title, "Start CartTorvanel")     # unticked: nothing to start here
        self.click(title, "&Finish")
        self.assertEqual(setup.wait(60), EXIT_OK)

    def test_downgrade_asks_first(self):
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        title = "CartTorvanel 1.0.0 Setup"
        for answer in ("&No", "&Yes"):
            with self.subTest(answer):
                self.remove_installation()
                self.install_silently(self.newer)
                setup = self.s.start(shipped_installer())
                self.addCleanup(setup.kill)
                question = self.page(title, "&No", "downgrade")
                self.assertIn("CartTorvanel 1.0.1 is installed, which is newer than this 1.0.0.\n\n"
                              "Replace it with the older 1.0.0?", "\n".join(question))
                self.click(title, answer)
                if answer == "&No":
                    self.assertEqual(setup.wait(60), EXIT_DOWNGRADE)
                    self.assertEqual(self.program.read_bytes(), self.newer_exe.read_bytes())
                    self.assertEqual(self.reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.0.1")
                    continue
                # From here on it is called what it is.
                welcome = self.page(title, "&Downgrade", "downgrade-welcome")
                self.assertIn("Downgrade CartTorvanel to 1.0.0", welcome)
                self.assertIn("Setup will replace CartTorvanel 1.0.1 with 1.0.0, in", "\n".join(welcome))
                self.assertFalse(any("update" in t.lower() for t in welcome), welcome)
                self.click(title, "&Downgrade")
                finish = self.page(title, "CartTorvanel is ready", "downgrade-finish")
                self.assertIn("CartTorvanel is downgraded to 1.0.0. You find it in the Start menu.",
                              "\n".join(finish))
                self.assertFalse(any("update" in t.lower() for t in finish), finish)
                self.click(title, "Start CartTorvanel")
                self.click(title, "&Finish")
                self.assertEqual(setup.wait(60), EXIT_OK)
                self.assertEqual(self.program.read_bytes(), harness.exe_path().read_bytes())

    def test_file_held_by_another_program(self):
        # Setup asks the shopper to close whatever holds the file, and Cancel changes nothing.
        self.set_runtime(user="120.0.2210.91")
        self.addCleanup(self.set_runtime)
        self.addCleanup(self.remove_installation)
        title = "CartTorvanel 1.0.1 Setup"
        for how, file in (("hold", self.program), ("open", self.program),
                          ("hold", self.uninstaller), ("open", self.uninstaller)):
            with self.subTest(how=how, file=file.name):
                self.remove_installation()
                self.install_silently(shipped_installer())
                before = self.snapshot()
                holder = self.s.start(file_games(), args=[how, self.win(file), "120"])
                setup = None
                try:
                    wait_for(lambda: "held" in holder.stdout(), 30, what="the file to be held")
                    setup = self.s.start(self.newer)
                    self.page(title, "&Update", "held-welcome")
                    self.click(title, "&Update")
                    question = self.page(title, "&Retry", f"held-{how}-{file.stem}")
                    text = "\n".join(question)
                    self.assertIn("Another program is using a file of CartTorvanel, so it cannot be "
                                  "replaced:\n" + self.win(file), text)
                    # Wine's Restart Manager names nobody: the question's words without a name.
                    self.assertIn("Close that program (or CartTorvanel), then choose Retry. Cancel ends "
                                  "Setup and changes nothing.", text)
                    self.assertFalse({"&Abort", "&Ignore", "Abort", "Ignore"} & set(question), question)
                    self.click(title, "Cancel")
                    self.assertEqual(setup.wait(60), EXIT_PROGRAM_RUNNING)
                    self.assertEqual(self.snapshot(), before)
                finally:
                    # Nothing of this case is left running, even when it fails.
                    for p in (setup, holder):
                        if p:
                            p.kill()


class InstallerPagesAt150Test(InstallerPagesTest):
    """The same pages with Windows' scaling at 150 %."""
    dpi = 144
    suffix = "-150"

if __name__ == "__main__":
    unittest.main()
