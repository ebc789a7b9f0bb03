"""The store's window on the test bench's screen and on others, each of those a session of its own
(its own X screen, DPI and Wine prefix): maximised it stays inside the work area, and restored it
shrinks to 960 x 640 logical pixels wherever the screen holds that, else to the work area."""
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import TITLE, WineSession, probe, wait_for  # noqa: E402

HOST_POKE = harness.windows_build() / "tests" / "wine" / "programs" / "host_poke.exe"
FILLS = None   # the window as tall as the work area: the minimum would not fit

SCREENS = [
    # screen, dpi, the client area of the window shrunk as far as it goes (pixels)
    ((1920, 1080), 96, (960, 640)),     # the bench: 960 x 640 logical pixels, as defined
    ((1920, 1080), 144, (1440, 960)),   # 150 %: still fits, still as defined
    ((1366, 768), 120, (1200, FILLS)),  # a laptop at 125 %: 800 pixels and a title bar do not fit
]


def inside(inner, outer):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


class ScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_built(fake_runtime=True)

    def session(self, screen, dpi):
        if (screen, dpi) == (harness.SCREEN, harness.DPI):
            return WineSession.shared()
        s = WineSession(screen=screen, dpi=dpi)
        self.addCleanup(s.stop)
        return s

    def settled_rect(self, s):
        """The window's rectangles once the window manager has stopped moving it."""
        before = probe(s, "rect", TITLE)
        for _ in range(20):
            time.sleep(0.3)
            now = probe(s, "rect", TITLE)
            if now == before:
                return now
            before = now
        return now

    def poke(self, s, *args):
        r = s.run(HOST_POKE, args=list(args), timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout())

    def test_maximised_fits_the_work_area_and_the_minimum_fits_the_screen(self):
        for screen, dpi, smallest in SCREENS:
            with self.subTest(screen=screen, dpi=dpi):
                s = self.session(screen, dpi)
                log = Path(s.tmp) / f"screens-{screen[0]}x{screen[1]}-{dpi}.log"
                p = s.start(env=s.fake_env(log), log=log)
                self.addCleanup(p.kill)
                s.find_window(TITLE, timeout=30)
                wait_for(lambda: any(e.get("call", "").endswith(".Navigate") for e in harness.read_log(log)),
                         20, what="the first navigation", process=p)
                self.assertEqual(probe(s, "rect", TITLE)["dpi"], dpi)

                self.poke(s, "maximize", TITLE)
                maximised = self.settled_rect(s)
                s.screenshot(harness.artifact(f"maximised-{screen[0]}x{screen[1]}-{dpi}dpi.png"))
                work = maximised["work_area"]
                self.assertEqual(work, [0, 0, *screen], "openbox reserves nothing: the work area is the screen")
                self.assertTrue(maximised["zoomed"])
                self.assertTrue(inside(maximised["client_on_screen"], work),
                                f"the maximised page {maximised['client_on_screen']} lies inside the work area {work}")
                self.assertEqual(maximised["client"][0], screen[0], "and fills it from side to side")

                self.poke(s, "restore", TITLE)
                shrunk = probe(s, "shrink", TITLE, 200, 150)
                width, height = smallest
                self.assertEqual(shrunk["client"][0], width)
                if height is FILLS:
                    self.assertEqual(shrunk["window"][1], screen[1], "the minimum is the work area's height")
                else:
                    self.assertEqual(shrunk["client"][1], height)
                    self.assertLessEqual(shrunk["window"][1], screen[1])

                self.assertEqual(probe(s, "quit", TITLE), {"posted": True})
                self.assertEqual(p.wait(30), 0)
                self.assertEqual(p.stderr(), "")


if __name__ == "__main__":
    unittest.main()
