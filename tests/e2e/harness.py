"""Shared harness of the end-to-end tests: a private X display, a staged copy of the shell with its
back-end, the running shell with its logs, its window and its processes, and small HTTP servers.

Every case stages the shell into a fresh folder of its own (the shell finds its back-end next to
its real executable path, so the executable is copied, not linked) with a fresh HOME and XDG
folders inside it. Processes are accounted for by that folder: a process whose executable or
command line lies in it belongs to the case (the shell, the job's guard, the back-end and its
descendants, whose --data-dir lies in the case's HOME), and so does every pid the demo back-end
wrote into its record. A marker in the environment finds everything the case started, WebKit's
helpers included, so that clean-up never touches anyone else's processes.

Paths of the programs under test come from the environment (ctest sets them):
INVENTORY_SHELL, INVENTORY_SHELL_E2E, INVENTORY_BACKEND, X11_WINDOW.

This module is the one the tests import: the test case base, and the harness's parts by name.
"""

import contextlib
import unittest

from e2e_common import (BANNER, EXIT_TIMEOUT, GONE_TIMEOUT, IDENTIFIER, PORT, SCREEN, START_TIMEOUT, TITLE, program,
                        read_text, wait_until)
from http_fixtures import PROBE_PAGE, HangingListener, ProbeReports, Server, probe_query
from log_records import CLOSE_LINE, JOB_CLOSED_LINE, READY_LINES, TIMEOUT_LINES, Record, killed_line, parse_log
from processes import alive, port_accepts, processes_in
from shell_process import Shell
from staging import BackendRecord, Stage, UrlRecorder
from x_display import X11, Xvfb

__all__ = [
    "BANNER", "EXIT_TIMEOUT", "GONE_TIMEOUT", "IDENTIFIER", "PORT", "SCREEN", "START_TIMEOUT", "TITLE", "program",
    "read_text", "wait_until", "PROBE_PAGE", "HangingListener", "ProbeReports", "Server", "probe_query",
    "CLOSE_LINE", "JOB_CLOSED_LINE", "READY_LINES", "TIMEOUT_LINES", "Record", "killed_line", "parse_log", "alive",
    "port_accepts", "processes_in", "Shell", "BackendRecord", "Stage", "UrlRecorder", "X11", "Xvfb",
    "ShellTestCase",
]


class ShellTestCase(unittest.TestCase):
    """One Xvfb per test class; every case runs in a session that cleans up after itself."""

    shell_program = "INVENTORY_SHELL"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The tool's path is checked before Xvfb starts: a missing one must not leave Xvfb behind.
        tool = program("X11_WINDOW")
        cls.xvfb = Xvfb()
        cls.x11 = X11(cls.xvfb.display, tool)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        super().tearDownClass()

    def assert_port_free(self):
        try:
            wait_until(lambda: not port_accepts(), 5.0, interval=0.1, what="port 8188 to be free")
        except AssertionError:
            self.fail("something already listens on 127.0.0.1:8188 before the case starts")

    @contextlib.contextmanager
    def session(self, layout="direct", mode=None, env=None, data_home=None, shell_program=None, before_start=None,
                start=True, port_owner=None, app_folder="app"):
        """A staged, started shell; everything it started is ended afterwards, whatever happens.

        before_start(stage) prepares the stage; port_owner() starts whatever is to hold 8188 before
        the shell starts (an object with stop()), once the port was found free."""
        self.assert_port_free()
        stage = Stage(program(shell_program or self.shell_program), layout, data_home, app_folder)
        shell = Shell(stage, self.xvfb.display, self.x11, mode, env)
        owner = None
        try:
            if before_start:
                before_start(stage)
            if port_owner:
                owner = shell.port_owner = port_owner()
            if start:
                shell.start()
            yield shell
        finally:
            shell.terminate_everything()
            if owner is not None:
                owner.stop()
            stage.remove()

    def close_expecting(self, shell, tail):
        """Close request: exit code 0, exactly `tail` logged by it, and nothing of the case left."""
        before = len(shell.lines())
        self.assertEqual(shell.close(), 0, shell.diagnostics())
        self.assertEqual(shell.lines()[before:], tail, shell.diagnostics())
        shell.wait_gone()

    def assertLines(self, shell, expected):
        self.assertEqual(shell.lines(), expected, shell.diagnostics())
