"""The static C++ runtime as the executable links it, in a probe linked the same way
(tests/wine/programs/runtime_probe.cpp): the program's own error throwers and terminate handler
(src/std_runtime.cpp) and the library's own static guards and exception records (win32 thread
model). Library precondition failures keep their text, function-local statics are initialized once
across threads (and again after an initializer throws), each thread keeps its own exceptions in
hand, and an exception that escapes ends the process with its text on standard error."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import WineSession  # noqa: E402

PROBE = harness.windows_build() / "tests" / "wine" / "programs" / "runtime_probe.exe"


class StdRuntimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROBE.exists():
            raise FileNotFoundError(f"{PROBE} is not built (cmake --build --preset windows)")
        cls.s = WineSession.shared()

    def run_probe(self, mode):
        p = self.s.run(PROBE, args=[mode], timeout=60)
        return p.returncode, p.stdout().strip(), p.stderr()

    def test_each_mode(self):
        cases = [
            ("precondition", 0,
             "caught: basic_string::substr: __pos (which is 5) > this->size() (which is 3)"),
            ("statics", 0, "runs 2, threads with the value 7, threads that saw the failure 1"),
            ("threads", 0, "main: main, other: thread in hand, uncaught 0"),
        ]
        for mode, code, out in cases:
            with self.subTest(mode=mode):
                rc, stdout, stderr = self.run_probe(mode)
                self.assertEqual((rc, stdout), (code, out), stderr)

    def test_an_escaping_exception_reports_its_text_and_aborts(self):
        rc, stdout, stderr = self.run_probe("terminate")
        self.assertNotEqual(rc, 0)
        self.assertIn("terminate called after throwing an exception\n  what():  escaped\n", stderr)


if __name__ == "__main__":
    unittest.main()
