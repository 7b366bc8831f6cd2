"""The window comes back where the user left it: moved and resized, minimised (never restored
minimised), on a screen that has become smaller, and after a damaged placement file (a first start
and one warning). Without a window manager the program's own requests are what the X server does,
so the geometry read over X11 is exactly what the program asked for."""

import json
import os
import stat
import subprocess
import time

from harness import IDENTIFIER, SCREEN, ShellTestCase, Shell, X11, Xvfb, program, wait_until

FIRST_SIZE = (1400, 900)
MINIMUM = (1024, 700)


def placement_file(stage):
    return stage.state_home / IDENTIFIER / "window-placement.json"


class PlacementTest(ShellTestCase):

    def xdotool(self, display, *args):
        subprocess.run(["xdotool", *map(str, args)], env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                       check=True, capture_output=True, timeout=30)

    def move_and_resize(self, shell, x, y, width, height, display=None):
        """As a user dragging the window's edge and its title bar would, seen by the program as the
        X server's configure notifications."""
        window = shell.find_window()
        self.xdotool(display or self.xvfb.display, "windowsize", window, width, height)
        self.xdotool(display or self.xvfb.display, "windowmove", window, x, y)
        wait_until(lambda: (lambda i: i and (i["x"], i["y"], i["width"], i["height"]) == (x, y, width, height))(
            shell.window_info()), 10, what="the window to take its new place")

    def start_again(self, stage, display=None, x11=None, name="second", env=None):
        shell = Shell(stage, display or self.xvfb.display, x11 or self.x11, env=env, name=name)
        shell.start()
        self.addCleanup(shell.terminate_everything)
        shell.wait_ready()
        return shell

    def geometry(self, info):
        return (info["x"], info["y"], info["width"], info["height"])

    def test_first_start_is_centred_then_the_window_comes_back_where_it_was_left(self):
        with self.session() as shell:
            shell.wait_ready()
            info = shell.wait_viewable()
            self.assertEqual(self.geometry(info), ((SCREEN[0] - 1400) // 2, (SCREEN[1] - 900) // 2, *FIRST_SIZE),
                             "no placement saved yet: the declared size, centred")
            self.assertFalse(placement_file(shell.stage).exists(), "nothing is written before the first close")
            self.move_and_resize(shell, 130, 70, 1200, 760)
            self.assertEqual(shell.close(), 0, shell.diagnostics())

            saved = placement_file(shell.stage)
            self.assertEqual(stat.S_IMODE(saved.stat().st_mode), 0o600, "the file is the user's alone")
            self.assertEqual(sorted(p.name for p in saved.parent.iterdir()), ["logs", saved.name],
                             "no temporary file is left beside it")

            again = self.start_again(shell.stage)
            info = again.wait_viewable()
            self.assertEqual(self.geometry(info), (130, 70, 1200, 760), again.diagnostics())
            self.assertEqual((info["min_width"], info["min_height"]), MINIMUM, "the minimum still holds")
            self.assertEqual(again.close(), 0, again.diagnostics())

    def test_a_minimised_window_opens_normal_where_it_was(self):
        with self.session() as shell:
            shell.wait_ready()
            shell.wait_viewable()
            self.move_and_resize(shell, 40, 30, 1100, 720)
            self.x11.iconify(shell.window)
            wait_until(lambda: shell.window_info()["map_state"] == "unmapped", 10, what="the window to be minimised")
            self.assertEqual(shell.close(), 0, shell.diagnostics())

            again = self.start_again(shell.stage)
            info = again.wait_viewable()
            self.assertEqual(self.geometry(info), (40, 30, 1100, 720), again.diagnostics())
            self.assertEqual(again.close(), 0, again.diagnostics())

    def test_a_place_beyond_a_smaller_screen_is_brought_fully_onto_it(self):
        small_screen = (1280, 800)
        with self.session() as shell:
            shell.wait_ready()
            shell.wait_viewable()
            # Right and below the middle of the big screen, partly off it even there.
            self.move_and_resize(shell, 1500, 700, 1400, 900)
            self.assertEqual(shell.close(), 0, shell.diagnostics())

            small = Xvfb(small_screen)
            self.addCleanup(small.stop)
            small_x11 = X11(small.display, program("X11_WINDOW"))
            again = self.start_again(shell.stage, small.display, small_x11)
            info = again.wait_viewable()
            self.assertEqual((info["screen_width"], info["screen_height"]), small_screen)
            # The screen it was on is gone: fully on the one there is, shrunk to it (not below the
            # minimum, which fits).
            self.assertEqual(self.geometry(info), (0, 0, *small_screen), again.diagnostics())
            self.assertEqual(again.close(), 0, again.diagnostics())

    def test_a_first_start_on_a_small_screen_fits_the_window_and_its_minimum_to_it_centred(self):
        # Device pixels throughout, as the X server has them; without a window manager the work
        # area is the whole screen.
        cases = [
            # screen, scale, window (x, y, width, height), minimum
            ((1366, 768), 1, (0, 0, 1366, 768), MINIMUM),
            ((1600, 800), 1, (100, 0, 1400, 800), MINIMUM),
            ((1920, 1080), 2, (0, 0, 1920, 1080), (1920, 1080)),
            ((2560, 1440), 2, (0, 0, 2560, 1440), (2048, 1400)),
        ]
        with self.session(start=False) as shell:
            for screen, scale, window, minimum in cases:
                with self.subTest(screen=screen, scale=scale):
                    small = Xvfb(screen)
                    self.addCleanup(small.stop)
                    small_x11 = X11(small.display, program("X11_WINDOW"))
                    started = self.start_again(shell.stage, small.display, small_x11, name=f"{screen}@{scale}",
                                               env={"GDK_SCALE": str(scale)})
                    info = started.wait_viewable()
                    self.assertEqual((info["screen_width"], info["screen_height"]), screen)
                    self.assertEqual(self.geometry(info), window, started.diagnostics())
                    self.assertEqual((info["min_width"], info["min_height"]), minimum)
                    self.assertEqual(started.close(), 0, started.diagnostics())
                    # The next start is a first one again.
                    placement_file(shell.stage).unlink()
                    small.stop()

    def test_maximised_comes_back_maximised_and_un_maximising_returns_to_the_saved_bounds(self):
        """Under a real window manager (Openbox), which keeps a maximised window's normal bounds
        for un-maximising."""
        display = Xvfb()
        self.addCleanup(display.stop)
        manager = subprocess.Popen(["openbox", "--sm-disable"], env={"DISPLAY": display.display,
                                   "PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/tmp")},
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(lambda: (manager.terminate(), manager.wait(10)))
        wait_until(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={"DISPLAY": display.display}, capture_output=True,
            timeout=10).stdout, 15, interval=0.1, what="the window manager")
        x11 = X11(display.display, program("X11_WINDOW"))

        with self.session(start=False) as first:
            stage = first.stage
            shell = self.start_again(stage, display.display, x11, name="first")
            shell.wait_viewable()
            self.xdotool(display.display, "windowsize", shell.window, 1100, 750)
            self.xdotool(display.display, "windowmove", shell.window, 200, 120)
            normal = wait_until(lambda: (lambda i: i if (i["width"], i["height"]) == (1100, 750) else None)(
                shell.window_info()), 10, what="the new size")
            normal = self.geometry(shell.window_info())
            # As a person would, a while after the move: what a window reports just before it is
            # maximised is taken for the window manager's steps, not for bounds of the user's.
            time.sleep(1.0)
            x11.maximize(shell.window)
            wait_until(lambda: shell.window_info()["maximized"] and shell.window_info()["width"] > 1100, 10,
                       what="the window to be maximised")
            self.assertEqual(shell.close(), 0, shell.diagnostics())

            again = self.start_again(stage, display.display, x11)
            info = again.wait_viewable()
            wait_until(lambda: again.window_info()["maximized"], 10, what="the window to open maximised")
            self.assertGreater(again.window_info()["width"], 1100)
            x11.maximize(again.window, on=False)
            restored = wait_until(lambda: (lambda i: i if not i["maximized"] else None)(again.window_info()), 10,
                                  what="the window to be un-maximised")
            wait_until(lambda: self.geometry(again.window_info()) == normal, 5,
                       what=f"the saved bounds {normal}, not {self.geometry(restored)}")
            self.assertEqual(again.close(), 0, again.diagnostics())

    def test_a_damaged_file_is_a_first_start_with_one_warning_and_is_replaced(self):
        def damage(stage):
            path = placement_file(stage)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b'{"format":"deskview-window-placement","version":1,"windows":{"main":{"x":13')

        with self.session(before_start=damage) as shell:
            shell.wait_ready()
            info = shell.wait_viewable()
            self.assertEqual(self.geometry(info), ((SCREEN[0] - 1400) // 2, (SCREEN[1] - 900) // 2, *FIRST_SIZE))
            warnings = [r for r in shell.file_records() if r.level == "WARN"]
            self.assertEqual(len(warnings), 1, shell.diagnostics())
            self.assertEqual(warnings[0].target, "deskview")
            self.assertIn(str(placement_file(shell.stage)), warnings[0].message)
            self.assertEqual(shell.close(), 0, shell.diagnostics())

            document = json.loads(placement_file(shell.stage).read_text())
            main = document["windows"]["main"]
            self.assertEqual((main["x"], main["y"], main["width"], main["height"], main["maximized"]),
                             ((SCREEN[0] - 1400) // 2, (SCREEN[1] - 900) // 2, *FIRST_SIZE, False))


if __name__ == "__main__":
    import unittest
    unittest.main()
