#!/usr/bin/python3
"""Launch cost under Wine: from starting CartTorvanel.exe (against the fake WebView2 runtime) to its
first navigation call, next to a minimal Win32 program that only opens a window of the same size.
Prints the median of several interleaved runs of each and their ratio.

Usage: launch_cost.py [runs]   (CART_WINDOWS_BUILD names the windows build, as for the Wine tests)
"""
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import harness  # noqa: E402

TIMEOUT = 30.0


def wait_until(predicate):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError("the program did not get there in time")
        time.sleep(0.002)
    return time.monotonic()


def navigated(log):
    try:
        return "ICoreWebView2.Navigate" in Path(log).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return False


def run_cart(session, tmp, i):
    log = Path(tmp) / f"fake-{i}.log"
    start = time.monotonic()
    p = session.start(env=session.fake_env(log))
    try:
        end = wait_until(lambda: navigated(log))
        session.run(harness.windows_build() / "tests" / "wine" / "programs" / "window_probe.exe",
                    args=["quit", harness.TITLE], timeout=30)
        p.wait(30)
    finally:
        p.kill()
    return end - start


def run_minimal(session, tmp, program, i):
    mark = Path(tmp) / f"mark-{i}"
    start = time.monotonic()
    p = session.start(program, args=[harness.windows_path(mark)])
    try:
        end = wait_until(mark.exists)
        p.wait(30)
    finally:
        p.kill()
    return end - start


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    minimal = harness.windows_build() / "benchmarks" / "windows" / "minimal_window.exe"
    for needed in (harness.exe_path(), minimal, harness.fake_runtime_dir()):
        if not needed.exists():
            print(f"not built: {needed}", file=sys.stderr)
            return 1
    session = harness.WineSession()
    try:
        with tempfile.TemporaryDirectory(dir=session.tmp) as tmp:
            # One warm-up each: the first start of a program also pays for Wine loading its DLLs.
            run_cart(session, tmp, "warm")
            run_minimal(session, tmp, minimal, "warm")
            cart, plain = [], []
            for i in range(runs):
                cart.append(run_cart(session, tmp, i))
                plain.append(run_minimal(session, tmp, minimal, i))
    finally:
        session.stop()
    c, m = statistics.median(cart), statistics.median(plain)
    print(f"launch cost under Wine, median of {runs} runs (process start -> ...)")
    print(f"  CartTorvanel.exe, first Navigate call : {c * 1000:7.1f} ms  (min {min(cart) * 1000:.1f})")
    print(f"  minimal Win32 window, shown           : {m * 1000:7.1f} ms  (min {min(plain) * 1000:.1f})")
    print(f"  ratio {c / m:.2f} (of the minima {min(cart) / min(plain):.2f}), added {(c - m) * 1000:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
