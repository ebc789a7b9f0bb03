"""What a page cannot make the real CartTorvanel.exe do with bridge requests, under Wine.

Every ipc request that reaches the host ends with a response the host chose: wrong keys by the
hundred, requests whose headers or body cannot be read, a navigation and the page's close in
between; none is held, none released unanswered, none left to go on to the network (whether an
unanswered custom-scheme request does is not documented; the fake marks it `unanswered`). A message
far over the cap is refused before the host converts it, a long malformed text is not echoed
back whole, and a message at the cap whose command escapes to six times its size gets a short
reply for a small multiple of the cap."""
import json
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402
from test_bridge_wine import WRONG_KEY, ipc, message  # noqa: E402

CAP = 64 << 20   # the most one request or message may carry, in UTF-8 bytes


def fail(step, part):
    step["resource"]["fail"] = part
    return step


def run_with_steps(make_steps, close_window=True, **fake):
    """Starts the exe against the fake, plays the steps `make_steps(key)` returns, and returns
    (exit code, stderr, log)."""
    s = WineSession.shared()
    tmp = Path(tempfile.mkdtemp(prefix="limits-", dir=s.tmp))
    log, script, steps = tmp / "fake.log", tmp / "script.jsonl", tmp / "steps.jsonl"
    script.write_text(json.dumps({"include": harness.windows_path(steps), "timeout": 30000}) + "\n",
                      encoding="utf-8")
    p = s.start(env=s.fake_env(log, script=script, **fake), log=log)
    try:
        added = wait_for(lambda: [e for e in harness.read_log(log)
                                  if e.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"],
                         30, what="the document scripts", process=p)
        key = json.loads(re.search(r'const invokeKey = ("[^"\n]*");', added[0]["args"][0]).group(1))
        harness.write_steps(steps, make_steps(key))
        wait_for(lambda: any(e.get("event") == "scriptDone" for e in harness.read_log(log)), 120,
                 what="the script", process=p)
        if close_window:
            s.close_window(s.find_window(TITLE))
        code = p.wait(60)
        return code, p.stderr(), harness.read_log(log)
    finally:
        p.kill()


class EveryRequestEndsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)

        def steps(key):
            wrong = [ipc(f"plugin%3Awindow%7Cwrong{i}", key=WRONG_KEY) for i in range(150)]
            return (wrong[:75]
                    # The fake's runtime fails to hand over these requests' headers or body.
                    + [fail(ipc("plugin%3Awindow%7Cheaders", key=key), "headers"),
                       fail(ipc("plugin%3Awindow%7Cbody", key=key), "body")]
                    + [{"navigate": "https://elsewhere.example/"}]
                    + wrong[75:]
                    + [ipc("plugin%3Awindow%7Cset_title", key=key, headers={"Content-Type": "application/json"},
                           body="{}"),
                       {"closeRequest": True},
                       ipc("plugin%3Awindow%7Cafterclose", key=key)])

        cls.code, cls.stderr, cls.log = run_with_steps(steps)

    def requests(self):
        return [e for e in self.log if e.get("event") == "WebResourceRequested"]

    def test_every_request_is_answered_by_the_host_and_none_is_held(self):
        lines = self.requests()
        self.assertEqual(len(lines), 150 + 3)
        for line in lines:
            with self.subTest(uri=line["uri"]):
                self.assertTrue(line["matched"])
                self.assertFalse(line["unanswered"])
                self.assertFalse(line["deferred"])

    def test_wrong_keys_get_a_response_the_page_cannot_read(self):
        for line in self.requests():
            if "wrong" in line["uri"]:
                self.assertEqual((line["response"]["statusCode"], line["response"]["headers"],
                                  line["response"]["body"]), (403, [], ""))

    def test_requests_the_host_cannot_read_get_500_text(self):
        by_uri = {e["uri"].rsplit("%7C", 1)[1]: e["response"] for e in self.requests()}
        for name, text in [("headers", "failed to read the request headers"),
                           ("body", "failed to read the request body")]:
            with self.subTest(name):
                r = by_uri[name]
                self.assertEqual(r["statusCode"], 500)
                self.assertEqual(dict(r["headers"])["Content-Type"], "text/plain")
                self.assertEqual(dict(r["headers"])["Access-Control-Allow-Origin"], "*")
                self.assertEqual(r["body"], text)
        self.assertEqual(by_uri["set_title"]["statusCode"], 200)

    def test_no_forbidden_act_and_a_clean_end(self):
        self.assertEqual(harness.log_errors(self.log), [])
        self.assertEqual(self.code, 0)
        # The step after the page's close reaches no closed web view.
        self.assertTrue(any(e.get("event") == "scriptStepSkipped" for e in self.log))


class MessageBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)

        def steps(key):
            head = '{"callback":1,"error":2,"invokeKey":' + json.dumps(key) + ',"cmd":"'
            # First: the process's peak working set counts from its start, so a larger message
            # before it would hide what this one costs.
            return [# A command of '<' that fills the message to the cap: each '<' escapes to six
                    # bytes in script.
                    {"webMessageOfSize": CAP, "fill": "<", "head": head, "tail": '"}',
                     "source": STORE_URL},
                    {"webMessageOfSize": 3 * CAP},
                    {"webMessage": "x" * 1_000_000, "source": STORE_URL},
                    message(key, "plugin:app|version", callback=31, error=32)]

        cls.code, cls.stderr, cls.log = run_with_steps(steps)
        cls.scripts = [e["args"][0] for e in cls.log if e.get("call") == "ICoreWebView2.ExecuteScript"]

    def test_a_message_far_over_the_cap_is_refused_without_the_memory_to_convert_it(self):
        [big] = [e for e in self.log if e.get("event") == "WebMessageReceived" and e.get("size") == 3 * CAP]
        self.assertEqual(big["handlers"], 1)
        grown = big["peakWorkingSetAfter"] - big["workingSetBefore"]
        # Converting it would take 192 MiB of UTF-8 alone; the host takes next to nothing.
        self.assertLess(grown, CAP, f"the host grew by {grown} bytes for one refused message")
        self.assertEqual(self.scripts[1], 'console.error("message too large")')

    def test_a_long_malformed_text_is_not_echoed_back_whole(self):
        echoed = self.scripts[2]
        self.assertTrue(echoed.startswith("console.error("), echoed[:80])
        self.assertLess(len(echoed), 400)

    def test_a_message_at_the_cap_gets_a_bounded_reply_for_a_small_multiple_of_the_cap(self):
        [capped] = [e for e in self.log if e.get("event") == "WebMessageReceived" and e.get("size") == CAP]
        self.assertEqual(capped["handlers"], 1)
        grown = capped["peakWorkingSetAfter"] - capped["workingSetBefore"]
        print(f"\n  a message of {CAP} bytes of '<': the host grew by {grown} bytes "
              f"({grown / CAP:.2f} times the message), reply of {len(self.scripts[0])} characters",
              file=sys.stderr)
        self.assertLess(grown, 4 * CAP, f"the host grew by {grown} bytes for one message at the cap")
        # The command comes back cut to 200 bytes (197 and the ellipsis), each '<' escaped.
        self.assertEqual(self.scripts[0], 'window.__TORVANEL__.runCallback(2, "Command '
                         + "\\u003c" * 197 + '\u2026 not allowed by ACL")')

    def test_the_channel_still_answers_afterwards(self):
        self.assertEqual(self.scripts[3],
                         'window.__TORVANEL__.runCallback(32, "Command plugin:app|version not allowed by ACL")')
        self.assertEqual(harness.log_errors(self.log), [])
        self.assertEqual(self.code, 0)


if __name__ == "__main__":
    unittest.main()
