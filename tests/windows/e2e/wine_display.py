"""Windows programs of this build in real X windows under Wine.

A private Xvfb (the Linux end-to-end harness's own), programs started through the build's wine-run
with that display, the Windows-side probe (win_window_probe.exe) and the Linux build's x11_window
tool for the X side, and the DPI the prefix presents.

These tests run in a Wine prefix of their own (INVENTORY_WINE_PREFIX, set by ctest), for two
reasons: the prefix's desktop process takes the screen's size from the display it was started on
and hands it to every later program while it lives, so a new display needs the prefix's server
ended first (which must not end the other tests' programs); and the DPI they set must not reach
the other tests' programs.

What Wine does with a window on an X server without a window manager (the prefix has
X11 Driver\\Managed=N, see wine-run):
- the X window exists, unmapped, from CreateWindow on, and is mapped by ShowWindow;
- its geometry is the whole Win32 window (frame and caption, which Wine draws itself), not only
  the client area: X x/y/width/height equal GetWindowRect;
- _NET_WM_NAME is the window text in UTF-8, _NET_WM_PID the Unix id of the program's process;
- _NET_WM_ICON is set when the window is mapped, from the ICON_BIG icon and the ICON_SMALL one it
  has at the moment ICON_BIG is set (Wine ignores a later ICON_SMALL);
- a window's size is cut like on Windows, to the default maximum track size (the screen plus
  the frame): 2100 x 1350 asked for at 144 DPI on a 1920 x 1080 screen gives a 1934 x 1094
  window with a 1924 x 1056 client area, at 0,0;
- WM_DELETE_WINDOW from X reaches the window as a close from its system menu (WM_CLOSE).
"""

import contextlib
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e"))
from x_display import X11, Xvfb  # noqa: E402  (the Linux harness's display and tool)

WINE_RUN = os.environ["INVENTORY_WINE_RUN"]

# Generous: they only show that something did not hang.
START_TIMEOUT = 60.0
EXIT_TIMEOUT = 30.0


def x11_tool():
    """The Linux build's x11_window; the Windows build cannot build it."""
    path = os.environ.get("X11_WINDOW", "")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise AssertionError(
            f"x11_window is not at {path!r}: build the Linux build first (./test does, or "
            "cmake --preset linux && cmake --build --preset linux --target x11_window), or point the "
            "Windows build's INVENTORY_X11_WINDOW at it")
    return path


def wine_env(display=None, extra=None):
    env = dict(os.environ)
    if display:
        env["INVENTORY_WINE_DISPLAY"] = display
    else:
        env.pop("INVENTORY_WINE_DISPLAY", None)
    # Wine turns the Unix command line into UTF-16 by the Unix locale: a Chinese title passed as
    # an argument needs a UTF-8 one, whatever the caller's.
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


def run_wine(args, display=None, timeout=120, env=None):
    """Runs a Windows program (or wine-run itself) to its end: (exit status, output, errors);
    `env` adds to its environment.

    The output goes through files, not pipes: the processes Wine starts for a program when its
    server starts (the desktop, device services) inherit its streams and outlive it, and reading
    a pipe to its end would wait for them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([WINE_RUN, *map(str, args)], env=wine_env(display, env), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


class Lines:
    """A program's output, read line by line on a thread of its own so that the program never
    waits for us, and searched with a deadline."""

    def __init__(self, stream):
        self._queue = queue.Queue()
        self.seen = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        with stream:
            for raw in stream:
                self._queue.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self._queue.put(None)

    def _take(self, timeout):
        try:
            line = self._queue.get(timeout=max(timeout, 0))
        except queue.Empty:
            return False
        if line is None:
            self._queue.put(None)  # stays at the end for every later reader
            return None
        self.seen.append(line)
        return True

    def drain(self):
        """Everything the program has written so far."""
        while self._take(0):
            pass
        return list(self.seen)

    def rest(self, quiet=1.0):
        """Everything a program that has ended wrote. Its stream need not end with it: the
        processes Wine starts for it (the desktop, device services) inherit it and may outlive it.
        What it wrote is all in the pipe by the time it has ended, so a second with nothing
        more to read is the end too."""
        while self._take(quiet):
            pass
        return list(self.seen)

    def wait_for(self, predicate, timeout=START_TIMEOUT, what="a line"):
        """The first line (already seen or to come) for which `predicate` holds."""
        deadline = time.monotonic() + timeout
        index = 0
        while True:
            while index < len(self.seen):
                if predicate(self.seen[index]):
                    return self.seen[index]
                index += 1
            taken = self._take(deadline - time.monotonic())
            if taken is None or (taken is False and time.monotonic() >= deadline):
                raise AssertionError(f"no {what} in the program's output: {self.seen!r}")


class WineDisplay:
    """An Xvfb of `screen` pixels, and Windows programs run on it."""

    def __init__(self, screen):
        end_wine_server()  # whatever ran on an earlier display goes with it
        self.xvfb = Xvfb(screen, session_bus=False)  # Wine programs have no use for one
        try:
            self.x11 = X11(self.xvfb.display, x11_tool())
        except BaseException:
            self.xvfb.stop()
            raise
        self.screen = screen

    def stop(self):
        try:
            end_wine_server()
        finally:
            self.xvfb.stop()

    def start(self, program, *args, env=None):
        """Starts `program` under Wine on this display; its output (standard error too) is read
        into `.lines` of the returned process."""
        process = subprocess.Popen([WINE_RUN, str(program), *args], env=wine_env(self.xvfb.display, env),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        process.lines = Lines(process.stdout)
        return process

    def probe(self, probe_program, title, timeout=START_TIMEOUT):
        """What Windows says about the top-level window titled `title` (win_window_probe's JSON),
        or None when there is none within `timeout` seconds."""
        status, out, err = run_wine([probe_program, title, int(timeout * 1000)], self.xvfb.display,
                                    timeout=timeout + 60)
        if status == 1:
            return None
        if status != 0:
            raise AssertionError(f"win_window_probe failed ({status}): {err!r}")
        return json.loads(out)

    def tell_args(self, probe_program, arguments, timeout=60):
        """Has win_window_probe do what `arguments` ask ("--place", "--maximize", ...); its JSON
        answer, or None when there is no such window."""
        status, out, err = run_wine([probe_program, *arguments], self.xvfb.display, timeout=timeout)
        if status == 1:
            return None
        if status != 0:
            raise AssertionError(f"win_window_probe {arguments[0]} failed ({status}): {err!r}")
        return json.loads(out)

    def tell(self, probe_program, request, title, timeout=60):
        """Has win_window_probe do `request` ("--post-quit", "--end-session") to the program that
        owns the window titled `title`; its JSON answer, or None when there is no such window."""
        status, out, err = run_wine([probe_program, request, title], self.xvfb.display, timeout=timeout)
        if status == 1:
            return None
        if status != 0:
            raise AssertionError(f"win_window_probe {request} failed ({status}): {err!r}")
        return json.loads(out)


def end_wine_server():
    """Ends the prefix's Wine server and every program still running in the prefix."""
    status, _, err = run_wine(["--end-server"])
    if status != 0:
        raise AssertionError(f"could not end the Wine server ({status}): {err!r}")


def set_logical_dpi(dpi):
    """Makes the prefix present `dpi` (96 is 100 %, 144 is 150 %) to the programs started from now
    on. Wine reads HKCU\\Control Panel\\Desktop\\LogPixels once, when a process starts; a
    per-monitor-aware program then gets it from GetDpiForWindow, GetDpiForSystem and its monitor's
    effective DPI alike."""
    status, _, err = run_wine(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                               "/d", dpi, "/f"])
    if status != 0:
        raise AssertionError(f"could not set LogPixels to {dpi} ({status}): {err!r}")


def link_chinese_font():
    """Gives the prefix's user-interface fonts the Chinese glyphs a Windows of any language has:
    the dialogs' font stands for the machine's Chinese one, and the title bars' font falls back to
    it, as Windows' font linking does."""
    for arguments in (["HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Microsoft YaHei UI", "/t", "REG_SZ",
                       "/d", CHINESE_FONT],
                      ["HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", "/v",
                       "Tahoma", "/t", "REG_MULTI_SZ", "/d", "wqy-microhei.ttc," + CHINESE_FONT]):
        status, _, err = run_wine(["reg", "add", *arguments, "/f"])
        if status != 0:
            raise AssertionError(f"could not link the Chinese font ({status}): {err!r}")


# Installed by scripts/setup (fonts-wqy-microhei).
CHINESE_FONT = "WenQuanYi Micro Hei"


@contextlib.contextmanager
def logical_dpi(dpi):
    """The prefix at `dpi` for the programs started inside the block; back at 96 after it."""
    set_logical_dpi(dpi)
    try:
        yield
    finally:
        set_logical_dpi(96)
