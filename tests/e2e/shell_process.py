"""The shell as a running process: its logs, its window, its exit, and the clean-up after it."""

import contextlib
import os
import signal
import subprocess
import time

from e2e_common import EXIT_TIMEOUT, GONE_TIMEOUT, START_TIMEOUT, TITLE, read_text, wait_until
from log_records import parse_log
from processes import describe, processes_marked


class Shell:
    """`name` names its output files in the stage: several starts of the program can share one."""

    def __init__(self, stage, display, x11, mode=None, env=None, name="shell"):
        self.stage = stage
        self.x11 = x11
        self.env = stage.environment(display, mode, env)
        self.stdout_path = stage.root / f"{name}.stdout"
        self.stderr_path = stage.root / f"{name}.stderr"
        self.process = None
        self.started_at = None
        self.window = None
        self.port_owner = None  # what held 8188 before the shell started, if anything

    def start(self):
        # Files, never pipes: nothing here must be able to block the shell on a full pipe.
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started_at = time.monotonic()
            self.process = subprocess.Popen([str(self.stage.executable)], cwd=self.stage.root, env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        return self

    @property
    def pid(self):
        return self.process.pid

    # -- logs --------------------------------------------------------------------------------

    def stdout(self):
        return read_text(self.stdout_path)

    def stderr(self):
        return read_text(self.stderr_path)

    def records(self, strict=True):
        return parse_log(self.stdout(), strict)

    def file_records(self):
        return parse_log(read_text(self.stage.log_file))

    def lines(self, strict=True):
        """(level, message) of the shell's own records, in order."""
        return [r.entry for r in self.records(strict) if r.target == "app_lib"]

    def count(self, message):
        return sum(1 for _, text in self.lines() if text == message)

    def diagnostics(self):
        return (f"\n--- stdout ---\n{self.stdout()[-6000:]}\n--- stderr ---\n{self.stderr()[-3000:]}"
                f"\n--- back-end record ---\n{read_text(self.stage.record.path)[-3000:]}")

    def wait_for_line(self, message, timeout=START_TIMEOUT):
        """Waits until the shell logged `message`; the monotonic time it was first seen."""
        def seen():
            if any(text == message for _, text in self.lines(strict=False)):
                return time.monotonic()
            if self.process.poll() is not None and not any(text == message for _, text in self.lines(False)):
                raise AssertionError(f"the shell exited ({self.process.returncode}) before logging "
                                     f"{message!r}{self.diagnostics()}")
            return None
        try:
            return wait_until(seen, timeout, what=f"log line {message!r}")
        except AssertionError as failure:
            if "timed out" in str(failure):
                raise AssertionError(f"{failure}{self.diagnostics()}") from None
            raise

    def wait_ready(self, timeout=START_TIMEOUT):
        return self.wait_for_line("✅ 窗口创建完成", timeout)

    # -- window ------------------------------------------------------------------------------

    def find_window(self, timeout=START_TIMEOUT):
        window = self.x11.find(TITLE, timeout, pid=self.pid)
        if window is None:
            raise AssertionError(f"no window titled {TITLE!r} of pid {self.pid}{self.diagnostics()}")
        self.window = window
        return window

    def window_info(self):
        return self.x11.info(self.window if self.window is not None else self.find_window())

    def wait_viewable(self, timeout=START_TIMEOUT):
        self.find_window(timeout)
        return wait_until(lambda: (lambda i: i if i and i["map_state"] == "viewable" else None)(self.window_info()),
                          timeout, what="a viewable window")

    def request_close(self):
        """What a window manager's close button does."""
        self.x11.close(self.window if self.window is not None else self.find_window())
        return time.monotonic()

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell did not exit within {timeout}s{self.diagnostics()}") from None

    def close(self):
        """Close request, then the exit code."""
        self.request_close()
        return self.wait_exit()

    def kill(self, sig=signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            self.process.send_signal(sig)
        return time.monotonic()

    def wait_gone(self, timeout=GONE_TIMEOUT):
        """Waits until no process of the case is left; the seconds it took."""
        start = time.monotonic()
        try:
            wait_until(lambda: not self.stage.leftovers(), timeout, what="the case's processes to end")
        except AssertionError:
            left = ", ".join(describe(pid) for pid in sorted(self.stage.leftovers()))
            raise AssertionError(f"processes left {timeout}s after the shell ended: {left}") from None
        return time.monotonic() - start

    def terminate_everything(self):
        """Clean-up after a case whatever happened: the shell, then whatever else it started."""
        if self.process is not None and self.process.poll() is None:
            self.kill()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.process.wait(10)
        for _ in range(50):
            left = processes_marked(self.stage.marker) | self.stage.leftovers()
            if not left:
                break
            for pid in left:
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.1)
