"""Bridge requests on both transports, answered by the real CartTorvanel.exe under Wine.

The fake WebView2 runtime plays the requests. They need the per-launch key, which only the
document script that the program added holds: the test reads it from the fake's log and writes
the requests into a file that the fake's script includes once it appears."""
import json
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import STORE_URL, TITLE, WineSession, wait_for  # noqa: E402

KEY_HEADER, CALLBACK_HEADER, ERROR_HEADER = "Torvanel-Invoke-Key", "Torvanel-Callback", "Torvanel-Error"
REPLY_HEADER = "Torvanel-Reply"
ORIGIN = STORE_URL.rstrip("/")
CHANNEL_FETCH = "plugin:torvanel-channel|fetch"
WRONG_KEY = "abcdefghij0123456789"


def acl(cmd):
    return f"Command {cmd} not allowed by ACL"


def ipc(path, method="POST", headers=None, body=None, key=None, origin=ORIGIN, callback="11", error="12"):
    h = {}
    if key is not None:
        h[KEY_HEADER] = key
    if origin is not None:
        h["Origin"] = origin
    if callback is not None:
        h[CALLBACK_HEADER] = callback
    if error is not None:
        h[ERROR_HEADER] = error
    h.update(headers or {})
    r = {"uri": "http://ipc.localhost/" + path, "method": method, "headers": h, "context": 8}
    if body is not None:
        r["body"] = body
    return {"resource": r}


def fetch(path, key, body='{"title":"x"}', **options):
    """A page's cross-origin fetch of the bridge, as the runtime delivers it: preflight, then POST."""
    headers = {"Content-Type": "application/json", KEY_HEADER: key, CALLBACK_HEADER: "71", ERROR_HEADER: "72"}
    f = {"uri": "http://ipc.localhost/" + path, "headers": headers, "origin": ORIGIN, "body": body}
    f.update(options)
    return {"fetch": f}


def message(key, cmd, callback=21, error=22, options=None, source=STORE_URL):
    m = {"cmd": cmd, "callback": callback, "error": error, "payload": {}, "invokeKey": key}
    if options is not None:
        m["options"] = options
    return {"webMessage": json.dumps(m), "source": source}


class BridgeWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)
        s = WineSession.shared()
        tmp = Path(tempfile.mkdtemp(prefix="bridge-", dir=s.tmp))
        log, script, steps = tmp / "fake.log", tmp / "script.jsonl", tmp / "steps.jsonl"
        script.write_text(json.dumps({"include": harness.windows_path(steps), "timeout": 30000}) + "\n"
                          + json.dumps({"mark": "done"}) + "\n", encoding="utf-8")
        p = s.start(env=s.fake_env(log, script=script), log=log)
        try:
            added = wait_for(lambda: [e for e in harness.read_log(log)
                                      if e.get("call") == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"],
                             30, what="the document scripts", process=p)
            literal = re.search(r'const invokeKey = ("[^"\n]*");', added[0]["args"][0])
            assert literal, "the bridge script holds no key"
            cls.key = json.loads(literal.group(1))
            key = cls.key

            cls.requests = [
                ("refused", ipc("plugin%3Awindow%7Cset_title", key=key, headers={"Content-Type": "application/json"},
                                body='{"title":"x"}')),
                ("empty key", ipc("", key=key, headers={"Content-Type": "application/json"})),
                ("raw body", ipc("plugin%3Afs%7Cwrite", key=key, headers={"Content-Type": "application/octet-stream"},
                                 body="\u0001\u0002")),
                ("fetch without id", ipc("plugin%3Atorvanel-channel%7Cfetch", key=key)),
                ("fetch with id", ipc("plugin%3Atorvanel-channel%7Cfetch", key=key,
                                      headers={"Torvanel-Channel-Id": "7"})),
                ("get", ipc("plugin%3Awindow%7Cget", method="GET", key=key)),
                ("preflight", ipc("plugin%3Awindow%7Cpreflight", method="OPTIONS", key=None, origin=None,
                                  callback=None, error=None)),
                ("no origin", ipc("plugin%3Awindow%7Cnoorigin", key=key, origin=None)),
                ("bad callback", ipc("plugin%3Awindow%7Cbadcallback", key=key, callback="-1")),
                ("wrong key", ipc("plugin%3Awindow%7Cwrongkey", key=WRONG_KEY)),
            ]
            cls.messages = [
                message(key, "plugin:app|version", callback=31, error=32),
                message(key, CHANNEL_FETCH, callback=41, error=42, options={"headers": {"Torvanel-Channel-Id": "9"}}),
                {"webMessage": "{not json", "source": STORE_URL},
                message(WRONG_KEY, "plugin:app|wrongkey", callback=51, error=52),
                {"webMessageJson": {"cmd": "not a string message"}, "source": STORE_URL},
                message(key, "plugin:event|listen", callback=61, error=62),
            ]
            set_title = "plugin%3Awindow%7Cset_title"
            cls.fetches = [
                ("a page's fetch", fetch(set_title, key)),
                ("an empty body", fetch(set_title, key, body="")),
                ("no body stream", fetch(set_title, key, bodyStream=False)),
                ("no Origin", fetch(set_title, key, sendOrigin=False)),
            ]
            lines = ([r for _, r in cls.requests] + cls.messages + [f for _, f in cls.fetches]
                     + [{"mark": "played"}])
            harness.write_steps(steps, lines)
            wait_for(lambda: any(e.get("event") == "mark" and e.get("mark") == "done"
                                 for e in harness.read_log(log)), 30, what="the script")
            cls.log_while_running = harness.read_log(log)
            xid = s.find_window(TITLE)
            s.close_window(xid)
            cls.exit_code = p.wait(30)
            cls.stderr = p.stderr()
            cls.log = harness.read_log(log)
        finally:
            p.kill()

    def resource_lines(self, log=None):
        return {e["uri"]: e for e in (log or self.log_while_running) if e.get("event") == "WebResourceRequested"}

    def reply(self, name):
        # Played one after another, each answered before the next.
        lines = [e for e in self.log_while_running if e.get("event") == "WebResourceRequested"][:len(self.requests)]
        self.assertEqual([e["uri"] for e in lines], [r["resource"]["uri"] for _, r in self.requests])
        line = lines[[n for n, _ in self.requests].index(name)]
        self.assertTrue(line["matched"])
        return line["response"]

    def headers(self, response):
        return {k: v for k, v in response["headers"]}

    def test_scheme_refusals_are_json_errors(self):
        cases = {
            "refused": acl("plugin:window|set_title"),
            "empty key": acl(""),
            "raw body": acl("plugin:fs|write"),
            "fetch without id": "missing channel id header",
            "fetch with id": "data not found",
        }
        for name, text in cases.items():
            with self.subTest(name):
                r = self.reply(name)
                self.assertEqual(r["statusCode"], 200)
                h = self.headers(r)
                self.assertEqual(h[REPLY_HEADER], "error")
                self.assertEqual(h["Content-Type"], "application/json")
                self.assertEqual(h["Access-Control-Allow-Origin"], "*")
                self.assertEqual(h["Access-Control-Expose-Headers"], REPLY_HEADER)
                self.assertEqual(json.loads(r["body"]), text)

    def test_scheme_method_and_malformed_requests(self):
        cases = {
            "get": (405, "only POST and OPTIONS are allowed"),
            "no origin": (500, "missing Origin header"),
        }
        for name, (status, text) in cases.items():
            with self.subTest(name):
                r = self.reply(name)
                self.assertEqual(r["statusCode"], status)
                self.assertEqual(self.headers(r)["Content-Type"], "text/plain")
                self.assertEqual(self.headers(r)["Access-Control-Allow-Origin"], "*")
                self.assertEqual(r["body"], text)
        bad = self.reply("bad callback")
        self.assertEqual(bad["statusCode"], 500)
        self.assertIn(CALLBACK_HEADER.lower(), bad["body"].lower())
        pre = self.reply("preflight")
        self.assertEqual(pre["statusCode"], 200)
        self.assertEqual(pre["body"], "")
        self.assertEqual(self.headers(pre)["Access-Control-Allow-Headers"], "*")

    def test_wrong_key_request_gets_a_reply_the_page_cannot_read(self):
        # Answered by the host, so it never goes on to the network (ipc.localhost is this machine's
        # loopback); without CORS headers the page's fetch fails and learns nothing.
        r = self.reply("wrong key")
        self.assertEqual(r["statusCode"], 403)
        self.assertEqual(r["headers"], [])
        self.assertEqual(r["body"], "")
        puts = [e for e in self.log_while_running if e.get("call") == "ICoreWebView2WebResourceRequestedEventArgs.put_Response"]
        fetched = [e for e in self.log_while_running if e.get("event") == "fetch"]
        self.assertEqual(len(puts), len(self.requests) + sum(1 + bool(e["passed"]) for e in fetched))

    def test_a_page_fetch_is_preflighted_then_posted_and_a_missing_body_or_origin_is_answered(self):
        # What the runtime delivers for one bridge call of the page: the preflight, then the POST,
        # whose body stream may be missing (answered as an empty body) and which may lack Origin.
        fetched = [e for e in self.log_while_running if e.get("event") == "fetch"]
        self.assertEqual(len(fetched), len(self.fetches))
        got = dict(zip([name for name, _ in self.fetches], fetched))
        for name, e in got.items():
            with self.subTest(name):
                self.assertTrue(e["passed"], e["reason"])
                self.assertEqual(e["preflight"]["status"], 200)
        ok = got["a page's fetch"]["response"]
        self.assertEqual((ok["statusCode"], json.loads(ok["body"])), (200, acl("plugin:window|set_title")))
        self.assertEqual(self.headers(ok)[REPLY_HEADER], "error")
        answer = lambda name: (got[name]["response"]["statusCode"], got[name]["response"]["body"])
        self.assertEqual(answer("no body stream"), answer("an empty body"))
        self.assertEqual(answer("no Origin"), (500, "missing Origin header"))

    def test_message_channel_replies_by_running_callbacks(self):
        scripts = [e["args"][0] for e in self.log_while_running if e.get("call") == "ICoreWebView2.ExecuteScript"]
        self.assertEqual(len(scripts), 4, scripts)
        self.assertEqual(scripts[0], f'window.__TORVANEL__.runCallback(32, "{acl("plugin:app|version")}")')
        self.assertEqual(scripts[1], 'window.__TORVANEL__.runCallback(42, "data not found")')
        self.assertTrue(scripts[2].startswith('console.error("'), scripts[2])
        self.assertTrue(scripts[2].endswith('")'), scripts[2])
        self.assertEqual(scripts[3], f'window.__TORVANEL__.runCallback(62, "{acl("plugin:event|listen")}")')

    def test_standard_error_names_no_key_and_the_program_ends_cleanly(self):
        self.assertEqual(self.exit_code, 0)
        self.assertNotIn(self.key, self.stderr)
        # One line for each of the two dropped requests, and nothing else.
        lines = [l for l in self.stderr.splitlines() if l.strip()]
        self.assertEqual(len(lines), 2, self.stderr)


if __name__ == "__main__":
    unittest.main()
