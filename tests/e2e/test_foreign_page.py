"""The back-end's page is foreign: from http://localhost:8188 every command the real program offers,
and every facility operation, is refused by the gate, whatever the arguments, and nothing changes
behind the refusals: the back-end the shell started keeps running and stays recorded (here a
stand-in of the test's own serves the probe page from the back-end's place, since the window is
only ever sent to the shell's own back-end). So is the
window's first document, "about:blank", where the window stays when there is no back-end."""

import unittest
import urllib.parse

from harness import (CLOSE_LINE, JOB_CLOSED_LINE, PORT, PROBE_PAGE, READY_LINES, ProbeReports, ShellTestCase,
                     UrlRecorder, alive, killed_line, probe_query, wait_until)
from scripted_backend import ScriptedBackend

CALLS = [
    {"cmd": "app_version"},
    {"cmd": "get_platform_info"},
    {"cmd": "get_sidecar_status"},
    {"cmd": "stop_sidecar"},
    {"cmd": "open_url", "args": {"url": "e2etest://from-the-foreign-page"}},
    {"cmd": "log:log", "args": {"level": 3, "message": "from the foreign page"}},
    # The refusal does not depend on the arguments.
    {"cmd": "stop_sidecar", "args": {"force": True}},
    {"cmd": "open_url"},
    {"cmd": "open_url", "args": {"url": 42}},
    {"cmd": "shell:open", "args": {"path": "https://example.com/"}},
    {"cmd": "process:exit", "args": {"code": 3}},
]


class ForeignPageTest(ShellTestCase):

    def test_everything_is_refused_and_nothing_changes(self):
        # The back-end's page at its own origin, from a back-end of the test's in the back-end's
        # place (so it is the shell's own child, the only server the window is sent to).
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, PROBE_PAGE, path="/probe.html",
                                      query=probe_query(CALLS, "/report", click=True))
            recorder = UrlRecorder(shell.stage, ["e2etest", "https", "http"])
            shell.start()
            shell.wait_ready()
            pid = wait_until(shell.stage.record.pid, 10, what="the back-end's start")
            self.assertLines(shell, shell.stage.launch_lines(pid) + READY_LINES)

            report = wait_until(backend.reports, 20, what="the probe page's report")[0]
            location = urllib.parse.urlsplit(report["location"])
            self.assertEqual((location.scheme, location.netloc, location.path),
                             ("http", f"localhost:{PORT}", "/probe.html"))
            self.assertTrue(report["bridge"], "the page has the framework's script interface")
            self.assertEqual([(o["cmd"], o["ok"], o.get("error")) for o in report["outcomes"]],
                             [(c["cmd"], False, f"Command {c['cmd']} not allowed by ACL") for c in CALLS])

            click = report["click"]
            self.assertTrue(click["default_prevented"])
            self.assertEqual(click["location_after_click"], click["location_before_click"])
            self.assertEqual(recorder.invocations(), [], "something was opened")

            self.assertTrue(alive(pid), "the refused stop_sidecar stopped the back-end")
            self.assertIsNone(shell.process.poll(), "the refused process:exit ended the shell")
            self.assertEqual(shell.count("Sidecar 已停止"), 0)
            self.assertNotIn("from the foreign page", shell.stdout())
            self.assertLines(shell, shell.stage.launch_lines(pid) + READY_LINES)

            # Still recorded: the close request kills it by its pid.
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            self.assertEqual(shell.lines()[len(shell.stage.launch_lines(pid) + READY_LINES):],
                             [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE])
            self.assertFalse(alive(pid))
            shell.wait_gone()

    def test_the_blank_page_is_refused_too(self):
        # No back-end: the window is shown on its first document, into which the test shell then
        # writes the probe page without navigating. (Writing a document anew drops its listeners,
        # the shell facility's click handler among them, so the link click is not tried here.)
        reports = ProbeReports()
        self.addCleanup(reports.stop)
        with self.session(layout="none", shell_program="INVENTORY_SHELL_E2E", start=False,
                          env={"INVENTORY_E2E_BLANK_PAGE": reports.query(CALLS)}) as shell:
            recorder = UrlRecorder(shell.stage, ["e2etest", "https", "http"])
            shell.start()
            shell.wait_ready()
            report = reports.wait_report(shell=shell)
            self.assertEqual(report["location"], "about:blank")
            self.assertTrue(report["bridge"], "the page has the framework's script interface")
            self.assertEqual([(o["cmd"], o["ok"], o.get("error")) for o in report["outcomes"]],
                             [(c["cmd"], False, f"Command {c['cmd']} not allowed by ACL") for c in CALLS])
            self.assertEqual(recorder.invocations(), [], "something was opened")
            self.assertIsNone(shell.process.poll(), "the refused process:exit ended the shell")
            self.assertNotIn("from the foreign page", shell.stdout())
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
