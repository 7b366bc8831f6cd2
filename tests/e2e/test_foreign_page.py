"""The back-end's page is foreign: from http://localhost:8188 every command the real program offers,
and every facility operation, is refused by the gate, whatever the arguments, and nothing changes
behind the refusals: the back-end the shell started keeps running and stays recorded (here a
stand-in of the test's own serves the probe page from the back-end's place, since the window is
only ever sent to the shell's own back-end). So is the
window's first document, "about:blank", where the window stays when there is no back-end."""

import json
import unittest
import urllib.parse

from harness import (CLOSE_LINE, JOB_CLOSED_LINE, PORT, PROBE_PAGE, READY_LINES, ProbeReports, ShellTestCase,
                     UrlRecorder, alive, killed_line, probe_query, wait_until)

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


# The back-end's page at its own origin, from a back-end of the test's: a small server in the
# back-end's place (so it is the shell's own child, the only server the window is sent to) that
# answers the health check at once, sends its root to the probe page and keeps the page's report.
PROBE_BACKEND = """#!/usr/bin/env python3
import http.server, json, os, urllib.parse

# As /proc names it: the job's guard may run the back-end in a PID namespace of its own.
with open(os.environ["DEMO_BACKEND_RECORD"], "a") as record:
    record.write(json.dumps({"event": "start", "pid": int(os.readlink("/proc/self"))}) + "\\n")
query, report = os.environ["PROBE_QUERY"], os.environ["PROBE_REPORT"]
with open(os.environ["PROBE_PAGE"], "rb") as page_file:
    page = page_file.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="text/plain", location=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        if location:
            self.send_header("Location", location)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/api/health":
            self.answer(200, b'{"status":"ok"}', "application/json")
        elif path == "/":
            self.answer(302, location="/probe.html?" + query)
        elif path == "/probe.html":
            self.answer(200, page, "text/html; charset=utf-8")
        else:
            self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if urllib.parse.urlsplit(self.path).path == "/report":
            with open(report, "wb") as out:
                out.write(body)
        self.answer(204)


http.server.HTTPServer(("127.0.0.1", 8188), Handler).serve_forever()
"""


class ForeignPageTest(ShellTestCase):

    def test_everything_is_refused_and_nothing_changes(self):
        def probe_backend(stage):
            stage.direct_backend.write_text(PROBE_BACKEND)
            stage.direct_backend.chmod(0o755)

        report_file = None
        with self.session(start=False, before_start=probe_backend) as shell:
            report_file = shell.stage.root / "report.json"
            shell.env.update({"PROBE_QUERY": probe_query(CALLS, "/report", click=True),
                              "PROBE_REPORT": str(report_file), "PROBE_PAGE": str(PROBE_PAGE)})
            recorder = UrlRecorder(shell.stage, ["e2etest", "https", "http"])
            shell.start()
            shell.wait_ready()
            pid = wait_until(shell.stage.record.pid, 10, what="the back-end's start")
            self.assertLines(shell, shell.stage.launch_lines(pid) + READY_LINES)

            posted = wait_until(lambda: report_file.exists() and report_file.read_bytes(), 20,
                                what="the probe page's report")
            report = json.loads(posted)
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
