#!/usr/bin/python3
"""Launch cost under Wine: from starting CartTorvanel.exe (against the fake WebView2 runtime) to its
first navigation call, next to a minimal Win32 program that only opens a window of the same size.
Prints the median of several interleaved runs of each and their ratio, the same without the time
spent inside the fake runtime's own code (FAKE_WEBVIEW2_OWN_TIME; a real runtime's work is not the
program's, and its DLL's mapping still counts), then where the time goes:
a few more runs of each with Wine's loader trace (+timestamp,+loaddll) and the fake's call log
stamped on the same clock (FAKE_WEBVIEW2_TICKS), split at the points both show.

Usage: launch_cost.py [runs]   (CART_WINDOWS_BUILD names the windows build, as for the Wine tests)
"""
import json
import re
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
TRACED_RUNS = 5
GOAL_RATIO = 1.25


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


def fake_own_seconds(log):
    """The fake's own time up to the first Navigate call, from that call's line."""
    for line in Path(log).read_text(encoding="utf-8").splitlines():
        entry = json.loads(line)
        if entry.get("call") == "ICoreWebView2.Navigate":
            return entry["ownMicros"] / 1e6
    raise ValueError("no Navigate call in the fake's log")


def cart_until_navigate(session, env, log, clock):
    """Starts the program against the fake, waits for its first Navigate, then closes it.
    Returns the process, and `clock()` at its start and when the Navigate was seen."""
    start = clock()
    p = session.start(env=env)
    try:
        wait_until(lambda: navigated(log))
        seen = clock()
        session.run(harness.windows_build() / "tests" / "wine" / "programs" / "window_probe.exe",
                    args=["quit", harness.TITLE], timeout=30)
        p.wait(30)
    finally:
        p.kill()
    return p, start, seen


def minimal_until_shown(session, program, mark, clock, env=None, args=()):
    """Starts the minimal program, waits for its mark; returns the process and `clock()` at its
    start and when the mark was seen."""
    start = clock()
    p = session.start(program, args=[harness.windows_path(mark), *args], env=env)
    try:
        wait_until(mark.exists)
        seen = clock()
        p.wait(30)
    finally:
        p.kill()
    return p, start, seen


def run_cart(session, tmp, i):
    """(start to first Navigate, the fake's own time in it), in seconds."""
    log = Path(tmp) / f"fake-{i}.log"
    _, start, end = cart_until_navigate(session, session.fake_env(log, own_time=1), log, time.monotonic)
    return end - start, fake_own_seconds(log)


def run_minimal(session, tmp, program, i, args=()):
    _, start, end = minimal_until_shown(session, program, Path(tmp) / f"mark-{i}", time.monotonic, args=args)
    return end - start


# -- where the time goes -----------------------------------------------------------------------------
# Wine stamps its trace lines with NtGetTickCount(), which is the system's monotonic clock in ms;
# the fake stamps its log lines with GetTickCount64(), the same clock.
LOADED = re.compile(r'^\s*(\d+)\.(\d{3}):[0-9a-f]+:trace:loaddll:\w+ Loaded L"([^"]+)"')


def clock_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000.0


def loads(stderr, program):
    """[(tick ms, dll name in lower case)] of the process that loaded `program` first."""
    out, seen = [], False
    for line in stderr.splitlines():
        m = LOADED.match(line)
        if not m:
            continue
        name = m.group(3).replace("\\\\", "\\").rsplit("\\", 1)[-1].lower()
        seen = seen or name == program.lower()
        if seen:
            out.append((int(m.group(1)) * 1000 + int(m.group(2)), name))
    return out


def first(events, name):
    return next((t for t, n in events if n == name), None)


def cart_phases(session, tmp, i):
    """[(phase, ms)] of one traced start of the program, up to its first Navigate."""
    log = Path(tmp) / f"traced-{i}.log"
    env = session.fake_env(log, ticks=1)
    env["WINEDEBUG"] = "+timestamp,+loaddll"
    p, start, _ = cart_until_navigate(session, env, log, clock_ms)
    dlls = loads(p.stderr(), "carttorvanel.exe")
    calls = {}
    for line in Path(log).read_text(encoding="utf-8").splitlines():
        entry = json.loads(line)
        name = entry.get("call") or entry.get("event")
        if "tick" in entry:
            calls.setdefault(name, entry["tick"])
        if name == "ICoreWebView2.Navigate":
            break
    return split(start, [
        ("Wine creates the process, maps the executable", first(dlls, "carttorvanel.exe")),
        ("imported DLLs load and start; launch key; context thread up to Wine's display driver",
         first(dlls, "winex11.drv")),
        ("icon; event loop; runtime query; window made, shown; COM; search",
         first(dlls, "embeddedbrowserwebview.dll")),
        ("runtime DLL starts; environment created (fake)", calls.get("CreateCoreWebView2EnvironmentCompleted")),
        ("controller created (fake)", calls.get("CreateCoreWebView2ControllerCompleted")),
        ("settings, scripts, handlers; Navigate", calls.get("ICoreWebView2.Navigate")),
    ])


def minimal_phases(session, tmp, program, i):
    p, start, shown = minimal_until_shown(session, program, Path(tmp) / f"traced-mark-{i}", clock_ms,
                                          env={"WINEDEBUG": "+timestamp,+loaddll"})
    dlls = loads(p.stderr(), program.name)
    return split(start, [
        ("Wine creates the process, maps the executable", first(dlls, program.name.lower())),
        ("imported DLLs load and start; up to Wine's display driver", first(dlls, "winex11.drv")),
        ("window made, shown, painted; mark written", shown),
    ])


def split(start, points):
    """[(phase, ms since the previous point)]; a point missing from the trace joins the next."""
    out, previous = [], start
    for name, at in points:
        if at is None:
            out.append((name, None))
            continue
        out.append((name, at - previous))
        previous = at
    return out


def print_phases(title, runs):
    print(f"  {title} (median of {len(runs)} traced runs; tracing adds a little to each)")
    total = 0.0
    for k, (name, _) in enumerate(runs[0]):
        values = [run[k][1] for run in runs if run[k][1] is not None]
        if not values:
            print(f"    {'-':>7}     {name} (not seen)")
            continue
        m = statistics.median(values)
        total += m
        print(f"    {m:7.1f} ms  {name}")
    print(f"    {total:7.1f} ms  in all")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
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
            cart, fake, plain, threaded = [], [], [], []
            for i in range(runs):
                total, own = run_cart(session, tmp, i)
                cart.append(total)
                fake.append(own)
                plain.append(run_minimal(session, tmp, minimal, i))
                threaded.append(run_minimal(session, tmp, minimal, f"thread-{i}", ["thread"]))
            traced_cart, traced_plain = [], []
            for i in range(TRACED_RUNS):
                traced_cart.append(cart_phases(session, tmp, i))
                traced_plain.append(minimal_phases(session, tmp, minimal, i))
    finally:
        session.stop()
    c, m = statistics.median(cart), statistics.median(plain)
    print(f"launch cost under Wine, median of {runs} runs (process start -> ...)")
    print(f"  CartTorvanel.exe, first Navigate call : {c * 1000:7.1f} ms  (min {min(cart) * 1000:.1f})")
    print(f"  minimal Win32 window, shown           : {m * 1000:7.1f} ms  (min {min(plain) * 1000:.1f})")
    print(f"  ratio {c / m:.2f} (of the minima {min(cart) / min(plain):.2f}), added {(c - m) * 1000:.1f} ms; "
          f"goal: at most {GOAL_RATIO:.2f}")
    # Each pair ran back to back, so its ratio is spared the machine's slower and faster spells;
    # the spread says how far one benchmark's ratio can be trusted.
    paired = sorted(a / b for a, b in zip(cart, plain))
    q1, q3 = paired[len(paired) // 4], paired[(3 * len(paired)) // 4]
    print(f"  ratio within each pair: median {statistics.median(paired):.2f}, middle half {q1:.2f}-{q3:.2f}")
    own = [a - f for a, f in zip(cart, fake)]
    o = statistics.median(own)
    paired_own = statistics.median(a / b for a, b in zip(own, plain))
    print(f"  without the fake runtime's own time (median {statistics.median(fake) * 1000:.1f} ms inside its code): "
          f"{o * 1000:.1f} ms, ratio {o / m:.2f} (within each pair {paired_own:.2f}); goal: at most {GOAL_RATIO:.2f}")
    # The launch sequence must create the context on a thread of its own. Under Wine a thread costs
    # more than its own start: from then on the process is multithreaded, and the X libraries'
    # parsing that opening the first window does (the input method's compose table) takes glibc's
    # stream locks for every character it reads.
    t = statistics.median(threaded)
    cost = statistics.median(a - b for a, b in zip(threaded, plain))
    print(f"  minimal window after one thread (8 MiB stack, doing nothing) started and ended first: "
          f"{t * 1000:.1f} ms; {cost * 1000:+.1f} ms within each run (median): what the context thread "
          f"alone costs under Wine")
    print("where the time goes")
    print_phases("CartTorvanel.exe", traced_cart)
    print_phases("minimal Win32 window", traced_plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
