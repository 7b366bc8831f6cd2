"""A private X display (Xvfb) and the x11_window tool that reads and closes windows on it."""

import json
import os
import subprocess
import tempfile

from e2e_common import SCREEN, TITLE, program, read_report
from session_bus import SessionBus

# The session bus of each display that has one, by display name.
_session_buses = {}


def session_environment(display):
    """What a program on `display` is given of its desktop session: the display, and the session
    bus when the display has one."""
    env = {"DISPLAY": display}
    if display in _session_buses:
        env["DBUS_SESSION_BUS_ADDRESS"] = _session_buses[display].address
    return env


class Xvfb:
    """One Xvfb on a display number of its own choosing, with one screen of `screen` pixels, and a
    session bus of its own unless `session_bus` is false."""

    def __init__(self, screen=SCREEN, session_bus=True):
        self.screen = screen
        read_end, write_end = os.pipe()
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            # -noreset: an X server resets when its last client leaves, and a tool connecting in that
            # moment (right after a killed shell, say) is refused the display.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen[0]}x{screen[1]}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
            start_new_session=True)
        os.close(write_end)
        def log():
            self._log.seek(0)
            return self._log.read().decode(errors="replace")

        try:
            number = read_report(read_end, "Xvfb", log)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number
        if session_bus:
            try:
                _session_buses[self.display] = SessionBus()
            except BaseException:
                self.stop()
                raise

    def stop(self):
        bus = _session_buses.pop(getattr(self, "display", None), None)
        if bus is not None:
            bus.stop()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


class X11:
    """The x11_window tool on one display."""

    def __init__(self, display, tool=None):
        self.tool = str(tool or program("X11_WINDOW"))
        self.env = {"DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def _run(self, *args, timeout=30):
        return subprocess.run([self.tool, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def find(self, title=TITLE, timeout=0.0, pid=None):
        """The id of the top-level window titled `title` (of process `pid`), or None."""
        args = ["find", title, str(int(timeout * 1000))] + ([str(pid)] if pid else [])
        result = self._run(*args, timeout=timeout + 30)
        if result.returncode == 1:
            return None
        if result.returncode != 0:
            raise AssertionError(f"x11_window find failed: {result.stderr}")
        return int(result.stdout.strip())

    def info(self, window):
        result = self._run("info", str(window))
        if result.returncode != 0:
            return None
        return json.loads(result.stdout)

    def icon(self, window, width):
        """The pixels (ARGB integers, row by row) of the window's icon image `width` wide, or None."""
        result = self._run("icon", str(window), str(width))
        if result.returncode != 0:
            return None
        return [int(line[i:i + 8], 16) for line in result.stdout.split() for i in range(0, len(line), 8)]

    def close(self, window):
        self._act("close", str(window))

    def iconify(self, window):
        """Minimises the window the way a window manager does."""
        self._act("iconify", str(window))

    def maximize(self, window, on=True):
        """Asks the window manager to maximise the window (or to stop), as a task bar does."""
        self._act("maximize", str(window), "on" if on else "off")

    def unfocus(self):
        """Takes the input focus away from every application window."""
        self._act("unfocus")

    def _act(self, *args):
        result = self._run(*args)
        if result.returncode != 0:
            raise AssertionError(f"x11_window {args[0]} failed: {result.stderr}")
