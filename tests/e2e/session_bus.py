"""A private D-Bus session bus for a display: what a desktop session gives its programs.

With a session bus, the toolkit and the engine connect to the accessibility bus, which the session
bus starts on demand (at-spi-bus-launcher, its own dbus-daemon and the registry), as in any desktop
session. Those daemons belong to the session, not to the program under test: they are started
here, in a process group of their own and without a case's marker, and ended with the session.
Without an address of its own, a program would try to autolaunch a session bus whose daemons
would outlive it."""

import os
import signal
import subprocess
import time

from e2e_common import read_report


class SessionBus:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
            pass_fds=(write_end,), env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        try:
            self.address = read_report(read_end, "dbus-daemon")
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def stop(self):
        """Ends the bus and what it started (the accessibility bus and the registry): the whole
        process group, which outlives the bus itself for a moment."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not self._signal_group(sig):
                break
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and self._signal_group(0):
                if self.process.returncode is None:
                    self.process.poll()
                time.sleep(0.05)
        if self.process.returncode is None:
            self.process.wait(5)

    def _signal_group(self, sig):
        """True while a process of the group was there to take `sig`."""
        try:
            os.killpg(self.process.pid, sig)
            return True
        except ProcessLookupError:
            return False
