#!/usr/bin/python3
"""Idle cost under Wine: CartTorvanel.exe, started against the fake WebView2 runtime, once its page
has loaded and nothing happens. Prints the CPU time the program's process used over the window
(user and system, all its threads) and how often its threads were woken, beside the goal: zero,
since nothing the program does runs on a timer or polls. It measures three times: after the first page,
after the browser process crashed once and the program made its page again (its waits are
one-shot timers, which must all be gone), and with the store minimised (its page hidden and asked
to use little memory; the fake runtime draws nothing, so the figure shows the program's own cost,
not the browser's savings).

Usage: idle_cpu.py [seconds]   (default 10; CART_WINDOWS_BUILD names the windows build)

The figures come from Linux's accounting of the Wine process (/proc/<pid>/stat and the threads'
context switches), so they include what Wine itself does inside the process, but not Wine's
desktop process or its server; the fake runtime is a DLL in the same process and plays nothing
once the page has loaded.
"""
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import harness  # noqa: E402

SETTLE = 0.5   # after the load: the page's own start-up work is not idleness
TICK = os.sysconf("SC_CLK_TCK")


def session_processes(sid):
    """The Linux processes of the program's session: the program's Wine process and what Wine
    started beside it (its desktop process, explorer.exe, the first time a session opens a
    window)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid:   # field 6 of stat: the session id
            pids.append(int(entry))
    return pids


def program_processes(sid):
    """The session's processes that run the program itself; Wine's desktop process is not it."""
    found = []
    for pid in session_processes(sid):
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if command.endswith(harness.exe_path().name.encode()):
            found.append(pid)
    return found


def sample(pids):
    """(CPU seconds, thread wake-ups, processes, threads) over the given processes."""
    cpu, switches, processes, threads = 0.0, 0, 0, 0
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            cpu += (int(fields[11]) + int(fields[12])) / TICK   # utime, stime
            processes += 1
            for task in os.listdir(f"/proc/{pid}/task"):
                threads += 1
                for line in Path(f"/proc/{pid}/task/{task}/status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            continue
    return cpu, switches, processes, threads


def pages_loaded(log, pages):
    entries = harness.read_log(log)
    loads = sum(1 for e in entries if e.get("event") == "NavigationCompleted")
    played = pages == 1 or any(e.get("event") == "scriptDone" for e in entries)
    return loads >= pages and played


def measure(session, seconds, after_recovery, minimised=False):
    """(seconds measured, CPU seconds, wake-ups, processes, threads, CPU before) or None when the
    program ended."""
    with tempfile.TemporaryDirectory(dir=session.tmp) as tmp:
        log = Path(tmp) / "fake-idle.log"
        fake = {}
        if after_recovery:
            # The browser process crashes once the first page has loaded; the script ends when the
            # page made again has loaded, so the fake plays nothing during the measurement.
            script = Path(tmp) / "crash.jsonl"
            harness.write_steps(script, [{"processFailed": {"kind": 0, "reason": 3}}, {"awaitWebView": 2}])
            fake["script"] = script
        p = session.start(env=session.fake_env(log, **fake))
        try:
            harness.wait_for(lambda: pages_loaded(log, 2 if after_recovery else 1), timeout=30,
                             what="the page's load")
            if minimised:
                session.run(harness.windows_build() / "tests" / "wine" / "programs" / "host_poke.exe",
                            args=["minimize", harness.TITLE], timeout=30)
            time.sleep(SETTLE)
            pids = program_processes(p.popen.pid)   # started in a session of its own
            if not pids:
                raise RuntimeError("the program's process was not found")
            cpu0, woken0, processes, threads = sample(pids)
            t0 = time.monotonic()
            time.sleep(seconds)
            cpu1, woken1, _, _ = sample(pids)
            took = time.monotonic() - t0
            running = p.poll() is None
            session.run(harness.windows_build() / "tests" / "wine" / "programs" / "window_probe.exe",
                        args=["quit", harness.TITLE], timeout=30)
            p.wait(30)
        finally:
            p.kill()
    if not running:
        return None
    return took, cpu1 - cpu0, woken1 - woken0, processes, threads, cpu0


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    harness.require_built(fake_runtime=True)
    session = harness.WineSession()
    try:
        figures = [(what, measure(session, seconds, after, minimised)) for what, after, minimised in
                   [("with the page loaded", False, False), ("after a browser-process recovery", True, False),
                    ("minimised, the page hidden", False, True)]]
    finally:
        session.stop()
    status = 0
    for what, figure in figures:
        if figure is None:
            print(f"the program ended during the idle window ({what})", file=sys.stderr)
            status = 1
            continue
        took, cpu, woken, processes, threads, cpu0 = figure
        print(f"idle under Wine, {took:.1f} s {what} and nothing happening (clock tick {1000 / TICK:.0f} ms)")
        print(f"  measured: {processes} process(es), {threads} threads, {cpu0 * 1000:.0f} ms of CPU "
              f"from start to the load")
        print(f"  CPU time of the program's process : {cpu * 1000:7.1f} ms  ({cpu / took * 100:.2f} % of one core); goal: 0")
        print(f"  thread wake-ups                   : {woken:7d}     ({woken / took:.1f} per second); goal: 0")
    return status


if __name__ == "__main__":
    sys.exit(main())
