#!/usr/bin/python3
"""Installer figures: the size of CartTorvanel-<version>-setup.exe with the program inside (goal: at
most 600 KB), and the wall time of a silent install and of a silent uninstall under Wine, in a fresh
prefix with a WebView2 runtime registered (so nothing is downloaded); the uninstall as the
Installed-apps entry's QuietUninstallString runs it. Prints the median and the fastest of several
runs.

Usage: installer_figures.py [runs]   (CART_WINDOWS_BUILD names the windows build)
"""
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import harness  # noqa: E402
from installer_room import RUNTIME_KEYS, FreshPrefixSession, shipped_installer  # noqa: E402


def main(runs):
    setup = shipped_installer()
    exe = harness.exe_path()
    for path in (setup, exe):
        if not path.exists():
            raise SystemExit(f"{path} is not built (cmake --build --preset windows)")
    size = setup.stat().st_size
    print(f"installer {setup.name}: {size} bytes ({size / 1000:.0f} KB, {size / 1024:.0f} KiB; "
          f"goal at most 600 KB) with CartTorvanel.exe of {exe.stat().st_size} bytes inside")
    plugin = harness.windows_build() / "installer" / "plugins" / "CartTorvanelSetup.dll"
    if plugin.exists():
        print(f"its plug-in CartTorvanelSetup.dll: {plugin.stat().st_size} bytes before compression "
              "(in the installer and in the uninstaller it carries)")

    t0 = time.monotonic()
    s = FreshPrefixSession()
    try:
        print(f"fresh Wine prefix ready in {time.monotonic() - t0:.1f} s")
        s.wine("reg", "add", RUNTIME_KEYS["user"], "/v", "pv", "/d", "120.0.2210.91", "/f")
        users = [u for u in (s.prefix / "drive_c" / "users").iterdir() if u.name != "Public"]
        install_dir = users[0] / "AppData" / "Local" / "Programs" / "CartTorvanel"
        uninstaller = install_dir / "Uninstall.exe"
        # By its C: path, as Windows runs it (a Unix path would reach Wine as Z:).
        win = lambda p: "C:\\" + str(p.relative_to(s.prefix / "drive_c")).replace("/", "\\")
        installs, uninstalls = [], []
        for _ in range(runs):
            t = time.monotonic()
            code = s.run(setup, args=["/S"], timeout=180).returncode
            installs.append(time.monotonic() - t)
            if code != 0:
                raise SystemExit(f"silent install ended with {code}")
            # The entry's QuietUninstallString (in place, /ENTRY): it ends when the removal has;
            # its own file goes after it has ended, which is not counted.
            t = time.monotonic()
            code = s.wine(win(uninstaller), "/S", "/ENTRY", "_?=" + win(install_dir), timeout=120).returncode
            uninstalls.append(time.monotonic() - t)
            if code != 0:
                raise SystemExit(f"silent uninstall ended with {code}")
            harness.wait_for(lambda: not install_dir.exists(), 30, what="the install folder to go")
    finally:
        s.stop()
    for name, times in (("silent install", installs), ("silent uninstall", uninstalls)):
        print(f"{name} under Wine: median {statistics.median(times):.2f} s, "
              f"fastest {min(times):.2f} s over {runs} runs")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
