"""Endurance under Wine: the real CartTorvanel.exe against the fake runtime, hammered by a page.

    python3 benchmarks/soak_wine.py [requests] [-v]   (default 100000; a long run, not in the tests)
    python3 benchmarks/soak_wine.py --recoveries [count] [--spacing-ms N] [-v]
                                                      (default 100 browser-process recoveries)

The fake runs with FAKE_WEBVIEW2_FREE=1, so it frees every per-event object the program releases
and only the program's memory is measured. The fake's `sample` step reads the process's private
bytes and handle counts (kernel, GDI, USER) from inside it at three marks: at start, after a
warm-up, and after the bulk. The bulk is the requests on both transports (ipc requests with the
right key that the ACL refuses, malformed ones, wrong keys; channel messages likewise), a thousand
navigations and a thousand new-window requests. Prints the growth after warm-up beside its goal;
a figure, not an assertion. Needs the `windows` build (CART_WINDOWS_BUILD, default build/windows).

With --recoveries, the bulk is browser-process crashes instead, one after another: the fake's
processFailed step of kind 0, then a wait until the host has made its page again (awaitWebView) and
a bridge message to it. The host allows 3 recoveries in any 60 s, so the crashes are spaced (default
20.5 s: about 35 minutes for 100); the growth is measured from the warm-up's end (3 recoveries).
"""
import json
import re
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402
from test_bridge_wine import WRONG_KEY, ipc, message  # noqa: E402

GOAL_GROWTH = 1 << 20          # bytes of private memory after warm-up
NAVIGATIONS = NEW_WINDOWS = 1000
WARMUP_REQUESTS = 2000
CHUNK = 500                    # steps per included file: the fake holds one file's steps at a time
INCLUDE_TIMEOUT_MS = 3_600_000


def request(i, key):
    """The i-th request of the mix: both transports, refusals, malformed requests, wrong keys."""
    n = i % 10
    if n == 0:   # the right key, refused by the ACL
        return ipc(f"plugin%3Awindow%7Cset_title{i % 97}", key=key,
                   headers={"Content-Type": "application/json"}, body='{"title":"x"}')
    if n == 1:   # the right key, a body that is not JSON
        return ipc("plugin%3Afs%7Cwrite", key=key, headers={"Content-Type": "application/json"},
                   body='{"broken": ' + "[" * (i % 50))
    if n == 2:
        return ipc(f"plugin%3Awindow%7Cwrong{i % 89}", key=WRONG_KEY)
    if n == 3:   # no key at all, and a callback that is no number
        return ipc("plugin%3Awindow%7Cnokey", key=None, callback="-1")
    if n == 4:   # the channel's own command without its id
        return ipc("plugin%3Atorvanel-channel%7Cfetch", key=key)
    if n == 5:
        return message(key, f"plugin:app|version{i % 13}", callback=i, error=i + 1)
    if n == 6:
        return message(WRONG_KEY, "plugin:app|version", callback=i, error=i + 1)
    if n == 7:
        return {"webMessage": "{not json" + "x" * (i % 200), "source": STORE_URL}
    if n == 8:
        return {"webMessageJson": {"cmd": "not a string message", "n": i}, "source": STORE_URL}
    return message(key, "plugin:torvanel-channel|fetch", callback=i, error=i + 1,
                   options={"headers": {"Torvanel-Channel-Id": str(i)}})


def page_events(i):
    if i % 2:
        return {"newWindow": f"https://elsewhere.example/{i}"}
    # Within the store, and now and then away from it (the program keeps the window on the store).
    return {"navigate": f"https://elsewhere.example/{i}" if i % 10 == 0 else f"{STORE_URL}p/{i}"}


RECOVERY_WARMUP = 3


def recovery_plan(count, key, spacing_ms):
    """Crashes of the browser process, each followed by the page the host makes again."""
    steps = [{"sample": "start"}]
    page = 1
    tenth = max(1, count // 10)
    for i in range(RECOVERY_WARMUP + count):
        if i == RECOVERY_WARMUP:
            steps.append({"sample": "warm"})
        elif i > RECOVERY_WARMUP and (i - RECOVERY_WARMUP) % tenth == 0 and (i - RECOVERY_WARMUP) // tenth < 10:
            steps.append({"sample": f"{(i - RECOVERY_WARMUP) // tenth * 10}%"})
        page += 1
        steps += [{"processFailed": {"kind": 0, "reason": 3, "exitCode": -1073741819,
                                     "order": "exitedFirst" if i % 2 else "failedFirst"}},
                  {"awaitWebView": page, "timeout": 60000},
                  message(key, "plugin:app|version", callback=page, error=page + 1),
                  {"wait": spacing_ms}]
    steps += [{"sample": "end"}, {"mark": "soakDone"}]
    return steps


def plan(requests, key):
    steps = [{"sample": "start"}]
    steps += [request(i, key) for i in range(WARMUP_REQUESTS)]
    steps += [page_events(i) for i in range(20)]
    steps.append({"sample": "warm"})
    events = NAVIGATIONS + NEW_WINDOWS
    every = max(1, requests // max(1, events))
    e = 0
    tenth = max(1, requests // 10)
    for i in range(requests):
        if i and i % tenth == 0 and i // tenth < 10:
            steps.append({"sample": f"{i // tenth * 10}%"})
        steps.append(request(i, key))
        if i % every == every - 1 and e < events:
            steps.append(page_events(e))
            e += 1
    steps += [page_events(j) for j in range(e, events)]
    steps += [{"sample": "end"}, {"mark": "soakDone"}]
    return steps


class LogTail:
    """Reads the fake's growing log from where it left off, keeping only the event lines."""

    def __init__(self, path):
        self.path, self.offset, self.rest, self.events = path, 0, b"", []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.events
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            if b'"event"' in line or b'"error"' in line or b"AddScriptToExecute" in line:
                try:
                    self.events.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
        return self.events


def mib(n):
    return f"{n / (1 << 20):8.2f} MiB"


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    recoveries = "--recoveries" in args
    spacing_ms = 20_500
    if "--spacing-ms" in args:
        at = args.index("--spacing-ms")
        spacing_ms = int(args[at + 1])
        del args[at:at + 2]
    counts = [a for a in args if a != "--recoveries"]
    requests = int(counts[0]) if counts else (100 if recoveries else 100_000)
    harness.require_built(fake_runtime=True)
    s = WineSession.shared()
    tmp = Path(tempfile.mkdtemp(prefix="soak-", dir=s.tmp))
    log, script = tmp / "fake.log", tmp / "script.jsonl"
    chunk_path = lambda n: tmp / f"steps{n}.jsonl"  # noqa: E731
    script.write_text(json.dumps({"include": harness.windows_path(chunk_path(0)),
                                  "timeout": INCLUDE_TIMEOUT_MS}) + "\n", encoding="utf-8")
    env = s.fake_env(log, script=script)
    env["FAKE_WEBVIEW2_FREE"] = "1"
    started = time.monotonic()
    p = s.start(env=env)
    tail = LogTail(log)
    try:
        added = wait_for(lambda: [e for e in tail.poll()
                                  if e.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"],
                         60, what="the document scripts")
        key = json.loads(re.search(r'const invokeKey = ("[^"\n]*");', added[0]["args"][0]).group(1))
        steps = recovery_plan(requests, key, spacing_ms) if recoveries else plan(requests, key)
        chunks = [steps[i:i + CHUNK] for i in range(0, len(steps), CHUNK)]
        for n, chunk in enumerate(chunks):
            if n + 1 < len(chunks):
                chunk = chunk + [{"include": harness.windows_path(chunk_path(n + 1)),
                                  "timeout": INCLUDE_TIMEOUT_MS}]
            harness.write_steps(chunk_path(n), chunk)
        print(f"{len(steps)} steps in {len(chunks)} files; playing...", flush=True)
        last = time.monotonic()
        while not any(e.get("event") == "mark" and e.get("mark") == "soakDone" for e in tail.poll()):
            if p.poll() is not None:
                raise SystemExit(f"the program ended early with {p.returncode}: {p.stderr()[-2000:]}")
            if time.monotonic() - last > 60:
                done = sum(1 for e in tail.events if e.get("event") in ("WebResourceRequested", "WebMessageReceived"))
                print(f"  {done} requests played, {time.monotonic() - started:.0f} s", flush=True)
                last = time.monotonic()
            time.sleep(1)
        played = time.monotonic() - started
        s.close_window(s.find_window(TITLE))
        code = p.wait(120)
    finally:
        p.kill()
    events = tail.poll()
    samples = {e["name"]: e for e in events if e.get("event") == "sample"}
    errors = harness.log_errors(events)
    answered = sum(1 for e in events if e.get("event") == "WebResourceRequested" and e.get("matched")
                   and not e.get("unanswered"))
    messages = sum(1 for e in events if e.get("event") == "WebMessageReceived")
    navigations = sum(1 for e in events if e.get("event") == "NavigationCompleted")
    windows = sum(1 for e in events if e.get("event") == "NewWindowRequested")

    if recoveries:
        environments = sum(1 for e in events if e.get("event") == "CreateCoreWebView2EnvironmentCompleted"
                           and e.get("errorCode") == "0x00000000")
        print(f"\nsoak under Wine: {requests} browser-process recoveries (+{RECOVERY_WARMUP} warm-up), "
              f"{played:.0f} s to play, exit code {code}; {environments} environments created")
    else:
        print(f"\nsoak under Wine: {requests} requests in the bulk (+{WARMUP_REQUESTS} warm-up), "
              f"{played:.0f} s to play, exit code {code}")
    print(f"  played: {answered} ipc requests answered, {messages} messages, {navigations} navigations "
          f"completed, {windows} new-window requests; fake error lines: {len(errors)}")
    # Wine answers the documented counters with 0; the fake then counted them the long way.
    figures = [("private", "privateBytes", "privateCommitted"), ("kernel", "handles", "handlesOpen"),
               ("gdi", "gdi", "gdiLive"), ("user", "user", "windows")]
    def value(e, api, counted):
        return e[api] if e[api] else e[counted]
    first = samples.get("start", {})
    sources = [api if first.get(api) else counted for _, api, counted in figures]
    print("  figures read: " + ", ".join(f"{label} = {src}" for (label, _, _), src in zip(figures, sources)))
    print(f"  {'mark':<6} {'private':>12} {'kernel':>7} {'gdi':>5} {'user':>5} {'heap in use':>13} {'blocks':>8}")
    for name in samples:
        e = samples[name]
        if True:
            v = [value(e, api, c) for _, api, c in figures]
            print(f"  {name:<6} {mib(v[0]):>12} {v[1]:>7} {v[2]:>5} {v[3]:>5} {mib(e.get('heapBytes', 0)):>13} "
                  f"{e.get('heapBlocks', 0):>8}")
    if "warm" in samples and "end" in samples:
        w, end = samples["warm"], samples["end"]
        dw = {label: value(w, a, c) for label, a, c in figures}
        de = {label: value(end, a, c) for label, a, c in figures}
        growth = de["private"] - dw["private"]
        print(f"  growth after warm-up: {growth / 1024:.0f} KiB private (goal: under "
              f"{GOAL_GROWTH >> 10} KiB) -> {'met' if growth < GOAL_GROWTH else 'NOT met'}")
        flat = all(de[k] == dw[k] for k in ("kernel", "gdi", "user"))
        print("  handles after warm-up: " + ", ".join(f"{k} {de[k] - dw[k]:+d}" for k in ("kernel", "gdi", "user"))
              + f" (goal: flat) -> {'met' if flat else 'NOT met'}")
    for name in ("start", "warm", "end"):
        if name in samples and "-v" in sys.argv:
            print("  raw:", json.dumps(samples[name]))
    for e in errors[:5]:
        print("  fake error:", json.dumps(e)[:300])
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
