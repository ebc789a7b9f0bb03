"""Page events of the real host under Wine: the drop target driven directly by a test program,
and navigation, new-window, close and page-load events played by the fake WebView2 runtime."""
import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

DROPEFFECT_NONE, DROPEFFECT_COPY = 0, 1


def driver_path():
    return harness.windows_build() / "tests" / "fakes" / "drop_target_driver.exe"


@unittest.skipUnless(driver_path().exists(), "drop_target_driver.exe is not built")
class DropTargetTest(unittest.TestCase):
    """tests/fakes/drop_target_driver.cpp links host/drop_target.cpp and plays OLE's part."""

    @classmethod
    def setUpClass(cls):
        session = harness.WineSession.shared()
        p = session.run(driver_path(), timeout=60)
        if p.returncode != 0:
            raise AssertionError(f"driver exited {p.returncode}: {p.stderr()}")
        cls.out = json.loads(p.stdout())
        cls.steps = {s["step"]: s for s in cls.out["steps"]}

    def test_takes_over_every_child_window(self):
        self.assertTrue(self.out["runtime_registered"])
        # The child and its own child: every window below the container.
        self.assertEqual(self.out["registered"], 2)
        self.assertTrue(self.out["registered_child"])
        self.assertTrue(self.out["child_taken"])
        # The runtime's own target was revoked: OLE gave back its reference.
        self.assertEqual(self.out["runtime_refs_before"], 2)
        self.assertEqual(self.out["runtime_refs_after"], 1)
        self.assertTrue(self.out["revoked"])

    def test_file_drag_answers_copy_with_paths_in_order_and_client_positions(self):
        paths = ["C:\\Users\\shopper\\Pictures\\one.png", "C:\\a b\\zwei äöü.txt", "D:\\文件.pdf"]
        expected = {
            "files-enter": [{"kind": "enter", "paths": paths, "x": 50, "y": 60}],
            "files-over": [{"kind": "over", "paths": [], "x": 70, "y": 90}],
            "files-drop": [{"kind": "drop", "paths": paths, "x": 71, "y": 91}],
            "files-enter-again": [{"kind": "enter", "paths": paths, "x": -5, "y": 400}],
        }
        for name, events in expected.items():
            with self.subTest(step=name):
                self.assertEqual(self.steps[name]["hr"], 0)
                self.assertEqual(self.steps[name]["effect"], DROPEFFECT_COPY)
                self.assertEqual(self.steps[name]["events"], events)
        self.assertEqual(self.steps["files-leave"]["events"],
                         [{"kind": "leave", "paths": [], "x": 0, "y": 0}])

    def test_text_drag_answers_none_and_raises_nothing_even_after_a_file_drag(self):
        for name in ["text-enter", "text-over", "text-drop"]:
            with self.subTest(step=name):
                self.assertEqual(self.steps[name]["effect"], DROPEFFECT_NONE)
                self.assertEqual(self.steps[name]["events"], [])
        self.assertEqual(self.steps["text-leave"]["events"], [])
        # Only the enters asked for a file list; the drop of an invalid drag reads nothing.
        self.assertEqual(self.out["text_get_data_calls"], 2)

    def test_an_observer_failure_is_parked_not_thrown_into_ole(self):
        self.assertEqual(self.steps["throwing-enter"]["hr"], 0)
        self.assertEqual(self.steps["throwing-enter"]["effect"], DROPEFFECT_COPY)
        self.assertEqual(self.out["parked"], 1)


if __name__ == "__main__":
    unittest.main()
