"""The Win32 host window with the product's window declaration, in a real X window under Wine, seen
from both sides: Windows (win_window_probe) and the X server (x11_window)."""

import os
import unittest

from wine_display import EXIT_TIMEOUT, START_TIMEOUT, WineDisplay, logical_dpi

SAMPLE = os.environ["INVENTORY_SAMPLE_WINDOW"]
UNIT_TESTS = os.environ["INVENTORY_HOST_WINDOW_TESTS"]
PROBE = os.environ["INVENTORY_WIN_WINDOW_PROBE"]
TITLE = "苒垣智能 · 进销存管理系统"
INNER = (1400, 900)
MIN_INNER = (1024, 700)
# Long enough that the hidden window is surely looked at before it is shown.
SHOW_AFTER_MS = 4000


def scaled(size, dpi):
    return [size[0] * dpi // 96, size[1] * dpi // 96]


class HostWindowCase:
    """One run of the sample program on a display of `screen` pixels at `dpi`: hidden, then shown,
    then closed over X. Subclasses set the display."""

    screen = None
    dpi = None
    icon_sizes = None  # what reaches _NET_WM_ICON: the big and the small icon at that DPI

    @classmethod
    def setUpClass(cls):
        cls.display = WineDisplay(cls.screen)
        cls.addClassCleanup(cls.display.stop)
        cls.enterClassContext(logical_dpi(cls.dpi))

        cls.process = cls.display.start(SAMPLE, env={"INVENTORY_SAMPLE_SHOW_AFTER_MS": str(SHOW_AFTER_MS)})
        cls.addClassCleanup(cls.end_sample)
        cls.created = cls.process.lines.wait_for(lambda line: line.startswith("created"), what="creation")
        # wine-run becomes the program, whose Unix id Wine puts into _NET_WM_PID: a window left
        # over from elsewhere cannot be taken for this one.
        cls.window = cls.display.x11.find(TITLE, timeout=START_TIMEOUT, pid=cls.process.pid)
        cls.hidden = cls.display.x11.info(cls.window) if cls.window else None
        cls.hidden_probe = cls.display.probe(PROBE, TITLE)
        cls.seen_before_show = cls.process.lines.drain()

        cls.process.lines.wait_for(lambda line: line == "shown", what="show")
        cls.shown = cls.display.x11.info(cls.window) if cls.window else None
        cls.shown_probe = cls.display.probe(PROBE, TITLE)

        if cls.window:
            cls.display.x11.close(cls.window)
        try:
            cls.exit_status = cls.process.wait(EXIT_TIMEOUT)
        except Exception:
            cls.exit_status = None
        cls.output = cls.process.lines.rest()

    @classmethod
    def end_sample(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait(EXIT_TIMEOUT)

    def test_the_window_is_created_hidden_and_shown_only_when_asked(self):
        self.assertIsNotNone(self.window, "no X window with the title")
        self.assertNotIn("shown", self.seen_before_show, "looked too late to see the hidden window")
        self.assertEqual(self.hidden["map_state"], "unmapped")
        self.assertFalse(self.hidden_probe["visible"])
        self.assertEqual(self.shown["map_state"], "viewable")
        self.assertTrue(self.shown_probe["visible"])

    def test_the_window_is_per_monitor_aware_at_the_prefix_dpi(self):
        self.assertEqual(self.created, "created dpi=%d" % self.dpi)
        self.assertEqual(self.shown_probe["awareness"], 2)
        self.assertEqual(self.shown_probe["monitor_dpi"], self.dpi)

    def test_the_first_client_area_is_the_declared_size_at_the_window_dpi_centred_on_the_screen(self):
        probe, x = self.shown_probe, self.shown
        self.assertEqual(probe["client"], scaled(INNER, self.dpi))
        left, top, right, bottom = probe["window"]
        # Wine's X window is the whole Win32 window, frame included.
        self.assertEqual([x["x"], x["y"], x["width"], x["height"]], [left, top, right - left, bottom - top])
        self.assertGreater(right - left, probe["client"][0], "a frame around the client area")
        # Xvfb has no task bar: the work area is the whole screen.
        self.assertEqual([x["screen_width"], x["screen_height"]], list(self.screen))
        self.assertEqual(left, (self.screen[0] - (right - left)) // 2)
        self.assertEqual(top, (self.screen[1] - (bottom - top)) // 2)
        # Placed before it was shown, not moved by showing it.
        self.assertEqual(self.hidden_probe["window"], probe["window"])

    def test_the_window_answers_the_declared_minimum_client_size_and_no_maximum(self):
        probe = self.shown_probe
        self.assertTrue(probe["answered"])
        left, top, right, bottom = probe["window"]
        frame = [right - left - probe["client"][0], bottom - top - probe["client"][1]]
        min_client = [probe["min_track"][0] - frame[0], probe["min_track"][1] - frame[1]]
        self.assertEqual(min_client, scaled(MIN_INNER, self.dpi))
        self.assertEqual(probe["max_track"], [0, 0], "no maximum declared: the system's own applies")

    def test_the_title_and_the_icons_reach_the_x_server(self):
        self.assertEqual(self.shown["title"], TITLE)
        self.assertEqual(sorted(map(tuple, self.shown["icon"])), sorted(self.icon_sizes))

    def test_a_close_from_x_runs_the_close_hook_then_ends_the_program_cleanly(self):
        self.assertEqual(self.exit_status, 0, self.output)
        self.assertEqual(self.output[-2:], ["close requested", "destroyed"])


class At96Dpi(HostWindowCase, unittest.TestCase):
    screen = (1920, 1080)
    dpi = 96
    icon_sizes = [(32, 32), (16, 16)]


class At144Dpi(HostWindowCase, unittest.TestCase):
    # The same 1920 x 1080 logical desktop at 150 %. (On a 1920 x 1080 screen the system would
    # cut the 2100 x 1350 window down to the screen, as Windows does.)
    screen = (2880, 1620)
    dpi = 144
    icon_sizes = [(48, 48), (24, 24)]


class InsideTheProcess(unittest.TestCase):
    """The GoogleTest suite of the host window (host_window_test.cpp), which needs a display."""

    def test_the_host_window_suite_passes(self):
        display = WineDisplay((1920, 1080))
        self.addCleanup(display.stop)
        process = display.start(UNIT_TESTS)
        try:
            status = process.wait(EXIT_TIMEOUT * 4)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(EXIT_TIMEOUT)
        output = "\n".join(process.lines.rest())
        self.assertEqual(status, 0, output)
        self.assertIn("[  PASSED  ]", output)


if __name__ == "__main__":
    unittest.main()
