"""Runs the real CartTorvanel.exe (and test programs) under Wine on a private X server.

One WineSession per test process: its own Xvfb display, an openbox window manager (without one,
focus and close misbehave), and a persistent wineserver for the project's own prefix. A test of
another screen (a laptop's size, a DPI other than 96) starts a session of its own beside it, with a
prefix of its own. Everything is stopped by the PIDs started here, never by name, so parallel runs
of other tools are left alone.
"""
import atexit
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TITLE = "TORVANEL — Vesk Apparel"
STORE_URL = "https://shop.torvanel.com/"
SCREEN = (1920, 1080)   # the shared session's screen, in pixels
DPI = 96                # and its DPI (100 %)
# The fatal report's message when no WebView2 runtime is installed (after the missing-runtime dialog).
NO_RUNTIME = "Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed"


def windows_build() -> Path:
    return Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))


def artifact(name: str) -> Path:
    """Where a test leaves a file for a person to look at (a screenshot)."""
    folder = windows_build() / "test-artifacts"
    folder.mkdir(parents=True, exist_ok=True)
    return folder / name


def exe_path() -> Path:
    return windows_build() / "src" / "CartTorvanel.exe"


def fake_runtime_dir() -> Path:
    return windows_build() / "tests" / "fakes" / "runtime"


def require_built(fake_runtime=False):
    """A test run without the programs it needs is an error, never a silent skip."""
    needed = [exe_path()]
    if fake_runtime:
        needed.append(fake_runtime_dir() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
    for path in needed:
        if not path.exists():
            raise FileNotFoundError(f"{path} is not built (cmake --build --preset windows)")


def windows_path(p) -> str:
    """A Unix path as Wine sees it through the Z: drive."""
    return "Z:" + str(Path(p).resolve()).replace("/", "\\")


def read_log(path):
    """The fake runtime's JSON-lines log as a list of objects (a torn last line is skipped)."""
    entries = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    entries.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
    except FileNotFoundError:
        pass
    return entries


def write_steps(path, steps):
    """Writes steps for the fake's `include`, which plays a file as soon as it exists: written
    beside it and renamed, so it never sees the file half-written."""
    part = Path(str(path) + ".part")
    part.write_text("".join(json.dumps(step) + "\n" for step in steps), encoding="utf-8")
    os.replace(part, path)


def program(session, name, *args):
    """Runs one of the tests' small programs (tests/wine/programs) and returns its JSON line."""
    r = session.run(windows_build() / "tests" / "wine" / "programs" / f"{name}.exe",
                    args=[str(a) for a in args], timeout=30)
    return json.loads(r.stdout().strip().splitlines()[-1])


def probe(session, *args):
    """Runs the window probe (tests/wine/programs/window_probe.cpp) and returns its JSON line."""
    return program(session, "window_probe", *args)


def log_errors(entries):
    """The fake runtime's error lines: faults of the program (or of a script) that the fake
    refused or could not model, each a line with an `error` member (see tests/fakes/README.md)."""
    return [e for e in entries if "error" in e]


def log_events(entries, name):
    """The fake runtime's event lines of one kind, in order."""
    return [e for e in entries if e.get("event") == name]


def console_lines(entries, prefix, web_view=None):
    """The texts of the page's console messages (the engine's `console` lines) that start with
    `prefix`, in order; with `web_view`, those of that web view alone (1 for the process's first)."""
    return [e["text"] for e in entries
            if e.get("event") == "console" and str(e.get("text", "")).startswith(prefix)
            and (web_view is None or e.get("webView") == web_view)]


def colour_at(png, x, y):
    """The (red, green, blue) of one pixel of a screenshot, read by ImageMagick (`convert` on PATH
    may be a stand-in)."""
    r = subprocess.run(["/usr/bin/convert", str(png), "-crop", f"1x1+{int(x)}+{int(y)}", "+repage", "-depth", "8",
                        "txt:-"], capture_output=True, text=True, timeout=60)
    found = re.search(r"#([0-9A-Fa-f]{6})", r.stdout)
    if r.returncode != 0 or not found:
        raise RuntimeError(f"no colour at {x},{y} of {png}: {r.stdout}{r.stderr}")
    return tuple(int(found.group(1)[i:i + 2], 16) for i in (0, 2, 4))


def colour(text):
    """'#f4efe6' as (244, 239, 230)."""
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def near(seen, expected, tolerance=12):
    """Whether two colours differ by at most `tolerance` in each channel (the engine's frames are
    JPEG, which moves a flat colour by a few steps)."""
    return all(abs(a - b) <= tolerance for a, b in zip(seen, expected))


def browser_arguments(entries):
    """The AdditionalBrowserArguments the program's last environment options gave the runtime, as
    the fake read them (None when no options object was passed or the value was null)."""
    options = [e for e in entries if e.get("call") == "options"]
    return options[-1]["args"].get("AdditionalBrowserArguments") if options else None


PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"


def set_apps_theme(test, session, light):
    """Windows' app theme light or dark for the rest of `test` (put back by its clean-up). This
    Wine poses as Windows 7, which has no dark mode: the program is let see Windows 10."""
    app_defaults = "HKCU\\Software\\Wine\\AppDefaults\\" + exe_path().name
    for args in (["add", app_defaults, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f"],
                 ["add", PERSONALIZE, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "1" if light else "0", "/f"]):
        test.assertEqual(session.wine("reg", *args).returncode, 0)
    test.addCleanup(session.wine, "reg", "delete", app_defaults, "/f")
    test.addCleanup(session.wine, "reg", "delete", PERSONALIZE, "/v", "AppsUseLightTheme", "/f")


class ProgramEnded(RuntimeError):
    """The program a test was waiting on ended first."""


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition", process=None):
    """Polls `predicate` until it answers something true, and returns that. With `process` (a
    WineProcess), a program that has ended stops the wait at once, with its exit status and
    standard error in the message, instead of a time-out that hides why."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if process is not None and process.poll() is not None:
            value = predicate()   # it may have written what we wait for just before it ended
            if value:
                return value
            raise ProgramEnded(f"waiting for {what}: {process.ended()}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class WineProcess:
    """A program started under Wine, with standard output and error captured in files."""

    def __init__(self, popen, out_path, err_path, program=None):
        self.popen = popen
        self.out_path = out_path
        self.err_path = err_path
        self.program = program
        self.restarted = False   # Wine ended the first start before the program wrote anything

    def wait(self, timeout=30):
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def poll(self):
        return self.popen.poll()

    def kill(self):
        """Kills the program alone. The `wine` loader becomes the program itself (under Wine's
        preloader), so its pid is the program's; its process group is not the program's alone:
        Wine's desktop process (explorer.exe /desktop) starts in the group of the first GUI
        program of the wineserver, and killing the group would take the desktop down with it."""
        if self.popen.poll() is None:
            try:
                os.kill(self.popen.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.popen.wait(timeout=10)

    def ended(self) -> str:
        """How the program ended, for a test's failure message."""
        err = self.stderr().strip()
        name = Path(self.program).name if self.program else "the program"
        return f"{name} ended with status {self.popen.returncode}" + (f"; standard error:\n{err}" if err else
                                                                       "; nothing on standard error")

    @property
    def returncode(self):
        return self.popen.returncode

    def stderr(self) -> str:
        return Path(self.err_path).read_text(encoding="utf-8", errors="replace")

    def stdout(self) -> str:
        return Path(self.out_path).read_text(encoding="utf-8", errors="replace")


class WineSession:
    _shared = None

    @classmethod
    def shared(cls):
        if cls._shared is None:
            cls._shared = cls()
        return cls._shared

    def __init__(self, build=None, screen=SCREEN, dpi=DPI):
        """A session on a screen of `screen` (width, height) pixels at `dpi`. Wine reads the DPI from
        its prefix's registry once per wineserver, and a wineserver serves one X display: any other
        screen than the shared session's gets a prefix of its own, booted afresh in the session's
        folder (about 10 s), so it may run beside the shared one."""
        self.build = Path(build or windows_build())
        self.screen, self.dpi = tuple(screen), dpi
        self.tmp = Path(tempfile.mkdtemp(prefix="cart-wine-"))
        own = (self.screen, self.dpi) != (SCREEN, DPI)
        self.prefix = self.tmp / "wineprefix" if own else self.build / "wineprefix"
        self._pids = []
        atexit.register(self.stop)   # also when starting fails half-way
        self._start_x()
        self.env = dict(os.environ)
        for k in [k for k in self.env if k.startswith("WEBVIEW2_") or k.startswith("FAKE_WEBVIEW2_")]:
            del self.env[k]
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe,winebrowser.exe,winedbg.exe=d",
            "DISPLAY": self.display,
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self._boot_prefix()

    # -- X server, window manager, wineserver -------------------------------------------------
    def _spawn(self, args, env=None, log_name=None):
        with open(self.tmp / (log_name or (Path(args[0]).name + ".log")), "wb") as log:
            p = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
        self._pids.append(p)
        return p

    def _start_x(self):
        # Xvfb picks a free display itself and reports it, so parallel sessions never collide.
        r, w = os.pipe()
        with open(self.tmp / "Xvfb.log", "wb") as log:
            p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.screen,
                                  "-nolisten", "tcp"],
                                 stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 pass_fds=(w,), start_new_session=True)
        self._pids.append(p)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start: " + (self.tmp / "Xvfb.log").read_text())
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        managed = lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                        capture_output=True, text=True).stdout
        # Seen twice while other sessions ran their own X servers beside this one: the window
        # manager never took the screen. A second start, once, after the first has been stopped.
        for attempt in (1, 2):
            wm = self._spawn(["openbox", "--sm-disable"], env=env, log_name=f"openbox-{attempt}.log")
            try:
                wait_for(managed, 30, what="openbox")
                break
            except TimeoutError:
                log = (self.tmp / f"openbox-{attempt}.log").read_text(errors="replace")
                if attempt == 2:
                    raise TimeoutError("openbox did not manage the screen; its output:\n" + log)
                print(f"harness: openbox did not manage the screen (exit status {wm.poll()}), starting it again:\n"
                      + log, file=sys.stderr, flush=True)
                try:
                    os.killpg(wm.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    @contextlib.contextmanager
    def new_windows_wait_to_be_activated(self):
        """For the `with` block, openbox gives a new window the focus only when the program asks
        for it, as Windows does: by default openbox focuses every new window, so a window shown
        without activation (SW_SHOWNOACTIVATE) would take the foreground all the same. The
        default window manager comes back afterwards."""
        config = self.tmp / "openbox-focus-new-off.xml"
        config.write_text('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
                          "<focus><focusNew>no</focusNew></focus></openbox_config>\n")
        env = dict(os.environ, DISPLAY=self.display)
        manager = lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,  # noqa: E731
                                         capture_output=True, text=True).stdout

        def replace(args, log_name):
            before = manager()
            self._spawn(["openbox", "--replace", "--sm-disable"] + args, env=env, log_name=log_name)
            wait_for(lambda: "window id" in manager() and manager() != before, 30, what="openbox replaced")
        replace(["--config-file", str(config)], "openbox-focus-new-off.log")
        try:
            yield
        finally:
            replace([], "openbox-again.log")

    def _boot_prefix(self):
        self.prefix.mkdir(parents=True, exist_ok=True)
        if not (self.prefix / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.dpi != DPI:
            # Where the Display settings' scale is kept; the next wineserver's programs read it.
            r = self.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                          "/d", str(self.dpi), "/f")
            if r.returncode != 0:
                raise RuntimeError(f"setting the DPI to {self.dpi} failed: {r.stdout}")
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)
        self._spawn(["wineserver", "-p", "-f"], env=self.env, log_name="wineserver.log")
        # The first program of a wineserver starts Wine's services, which inherit that program's
        # standard handles and outlive it: let a throwaway run start them, with nothing attached.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, timeout=120,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if not self._pids and not self.tmp.exists():
            return
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except Exception:
            pass
        for p in reversed(self._pids):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(timeout=10)
                except Exception:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except Exception:
                        pass
        self._pids.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- programs ------------------------------------------------------------------------------
    def fake_env(self, log_path, browser_exit_delay=None, installed=False, **fake):
        """Environment for a run against the fake WebView2 runtime; keyword arguments become
        FAKE_WEBVIEW2_<NAME> variables (see tests/fakes/README.md): `engine="chromium",
        site=<folder>` gives real pages of Chromium, the folder served as the store. `browser_exit_delay` is the
        milliseconds between the last controller's close and the browser process's exit, or
        "never" (the fake's default is 50 ms). By default the fake is a fixed-version runtime named
        by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; `installed=True` leaves that out, so that the
        program's loader finds the runtime `installed_runtime()` registered."""
        env = {"FAKE_WEBVIEW2_LOG": windows_path(log_path)}
        if not installed:
            env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(fake_runtime_dir())
        if browser_exit_delay is not None:
            env["FAKE_WEBVIEW2_BROWSER_EXIT_DELAY"] = str(browser_exit_delay)
        for k, v in fake.items():
            env["FAKE_WEBVIEW2_" + k.upper()] = windows_path(v) if isinstance(v, Path) else str(v)
        return env

    # The fake registered as an installed Stable runtime, where the program's loader looks for one.
    CLIENT_STATE_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
    CLIENTS_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

    @contextlib.contextmanager
    def installed_runtime(self, version="140.0.3415.0"):
        """Registers a copy of the fake runtime as the user's installed Stable WebView2 runtime for
        the `with` block: the folder (whose last component is the version) under `EBWebView` in
        HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-...} (32-bit view), and `pv`
        under ...\\Clients\\{same}, as Microsoft's distribution page describes. Removed afterwards:
        the prefix is shared by every Wine test of the process, and the missing-runtime tests rely
        on Wine having no installed runtime. Yields the runtime's folder."""
        folder = Path(tempfile.mkdtemp(dir=self.tmp, prefix="installed-")) / "EdgeWebView" / "Application" / version
        shutil.copytree(fake_runtime_dir(), folder)
        try:
            for key, name, value in [(self.CLIENT_STATE_KEY, "EBWebView", windows_path(folder)),
                                     (self.CLIENTS_KEY, "pv", version)]:
                r = self.wine("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f", "/reg:32")
                if r.returncode != 0:
                    raise RuntimeError(f"reg add {key} failed: {r.stdout}")
            yield folder
        finally:
            for key in (self.CLIENT_STATE_KEY, self.CLIENTS_KEY):
                self.wine("reg", "delete", key, "/f", "/reg:32")
            shutil.rmtree(folder.parents[2], ignore_errors=True)

    def start(self, program=None, args=(), env=None, cwd=None, log=None, early=0.5):
        """Starts a program under Wine. With `log` (the fake runtime's log file the program writes
        to), a start that Wine ends with a status within `early` seconds before the program wrote
        anything at all (no new line in that log, nothing on standard output or error) is started
        again, once, and said on this test's standard error; any other early end is left to the
        test. Returns as soon as the program has written something, or after `early` seconds."""
        p = self._start_once(program, args, env, cwd)
        if log is None:
            return p
        log = Path(log)
        size = lambda: log.stat().st_size if log.exists() else 0
        before = size()
        deadline = time.monotonic() + early
        while time.monotonic() < deadline and size() == before and p.poll() is None:
            time.sleep(0.02)
        if p.poll() is not None and size() == before and not p.stderr() and not p.stdout():
            print(f"harness: Wine ended {Path(p.program).name} with status {p.returncode} before it wrote "
                  "anything; starting it again", file=sys.stderr, flush=True)
            p = self._start_once(program, args, env, cwd)
            p.restarted = True
        return p

    def _start_once(self, program, args, env, cwd):
        program = Path(program or exe_path())
        if not program.exists():
            raise FileNotFoundError(f"{program} is not built")
        fd, out = tempfile.mkstemp(dir=self.tmp, suffix=".out")
        os.close(fd)
        fd, err = tempfile.mkstemp(dir=self.tmp, suffix=".err")
        os.close(fd)
        full_env = dict(self.env)
        full_env.update(env or {})
        with open(out, "wb") as out_file, open(err, "wb") as err_file:
            p = subprocess.Popen(["wine", str(program), *args], env=full_env,
                                 stdout=out_file, stderr=err_file, cwd=cwd,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
        return WineProcess(p, out, err, program)

    def run(self, program=None, args=(), env=None, timeout=60, log=None):
        p = self.start(program, args, env, log=log)
        p.wait(timeout)
        return p

    def wine(self, *args, timeout=60):
        """Runs a Wine tool such as `reg add ...`; output goes through files, never pipes, since
        Wine's own background processes may keep a pipe open long after the tool has ended."""
        with tempfile.TemporaryFile(dir=self.tmp) as out:
            r = subprocess.run(["wine", *args], env=self.env, timeout=timeout,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            out.seek(0)
            r.stdout = out.read().decode("utf-8", errors="replace")
        return r

    # -- X windows -----------------------------------------------------------------------------
    def x(self, *args, timeout=20):
        return subprocess.run(list(args), env=self.env, timeout=timeout,
                              capture_output=True, text=True)

    def windows_named(self, title=TITLE):
        r = self.x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
        return [int(w) for w in r.stdout.split()]

    def find_window(self, title=TITLE, timeout=30):
        return wait_for(lambda: self.windows_named(title), timeout, what=f"window {title!r}")[0]

    def client_size(self, xid):
        r = self.x("xwininfo", "-id", str(xid))
        w = int(re.search(r"Width: (\d+)", r.stdout).group(1))
        h = int(re.search(r"Height: (\d+)", r.stdout).group(1))
        return w, h

    def key(self, xid, keys):
        self.x("xdotool", "windowactivate", "--sync", str(xid))
        return self.x("xdotool", "key", "--clearmodifiers", keys)

    def close_window(self, xid):
        return self.x("wmctrl", "-i", "-c", hex(xid))

    # -- the pointer and the keyboard, as a shopper uses them (X events: Wine delivers them to the
    # Win32 window under the pointer, or with the focus) ------------------------------------------
    def click(self, x, y, button=1):
        """Clicks at a point of the screen (screen pixels)."""
        self.x("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))
        return self.x("xdotool", "click", str(button))

    def drag(self, start, end, steps=12):
        """Presses the left button at `start`, moves to `end` in `steps` moves, releases it."""
        (x0, y0), (x1, y1) = start, end
        self.x("xdotool", "mousemove", "--sync", str(int(x0)), str(int(y0)))
        self.x("xdotool", "mousedown", "1")
        for i in range(1, steps + 1):
            time.sleep(0.05)   # pacing for the window manager's move loop, not a wait for a state
            self.x("xdotool", "mousemove", str(int(x0 + (x1 - x0) * i / steps)), str(int(y0 + (y1 - y0) * i / steps)))
        time.sleep(0.1)
        return self.x("xdotool", "mouseup", "1")

    def type_text(self, text):
        """Types text into whatever has the keyboard focus."""
        return self.x("xdotool", "type", "--delay", "80", text)

    def press(self, keys):
        """Presses keys (xdotool's names: "Tab", "Return", "ctrl+a") into whatever has the focus,
        without activating a window first (`key` does)."""
        return self.x("xdotool", "key", keys)

    def screenshot(self, path):
        self.x("/usr/bin/import", "-window", "root", str(path))
        return Path(path)
