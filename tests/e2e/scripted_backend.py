"""A back-end of the test's own in the back-end's place, for pages that script what a user's page
would do: it is the shell's own child (the only server the window is sent to), answers the health
check at once, serves a page of the test's (at "/", or at a path of its own that "/" redirects to
with a query; and, when given, files of the test's at other paths, each with its own status and
headers, to a GET or a form's POST alike) and
keeps every report the page posts, one JSON document a line."""

import json

SCRIPTED_BACKEND = """#!/usr/bin/env python3
import http.server, json, os, urllib.parse

# Its own number, and the PID namespace it is counted in (the job's guard may give it one of its
# own), which the harness turns into our number while it runs.
with open(os.environ["DEMO_BACKEND_RECORD"], "a") as record:
    record.write(json.dumps({"event": "start", "pid": os.getpid(),
                             "pid_namespace": os.readlink("/proc/self/ns/pid")}) + "\\n")
reports = os.environ["SCRIPTED_REPORTS"]
page_path, query = os.environ["SCRIPTED_PAGE_PATH"], os.environ["SCRIPTED_QUERY"]
with open(os.environ["SCRIPTED_PAGE"], "rb") as page_file:
    page = page_file.read()
# path -> {"headers": {name: value}, "body": text}
with open(os.environ["SCRIPTED_FILES"], encoding="utf-8") as files_file:
    files = json.load(files_file)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="text/plain", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def serve(self, served):
        self.answer(served.get("status", 200), served["body"].encode(), served.get("type", "application/octet-stream"),
                    served.get("headers"))

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/api/health":
            self.answer(200, b'{"status":"ok"}', "application/json")
        elif path == page_path:
            self.answer(200, page, "text/html; charset=utf-8")
        elif path in files:
            self.serve(files[path])
        elif path == "/":
            self.answer(302, headers={"Location": page_path + "?" + query})
        else:
            self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = urllib.parse.urlsplit(self.path).path
        if path == "/report":
            with open(reports, "ab") as out:
                out.write(body.replace(b"\\n", b" ") + b"\\n")
            self.answer(204)
        elif path in files:
            self.serve(files[path])
        else:
            self.answer(404)


http.server.ThreadingHTTPServer(("127.0.0.1", 8188), Handler).serve_forever()
"""

# The page's side: report(what) posts one report.
REPORT_SCRIPT = """
function report(what) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(what), cache: 'no-store'});
}
"""


def scripted_page(body_script, html=""):
    """A page that reports with report(what) and runs `body_script` once it has loaded."""
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>scripted</title></head><body>"
            + html + "<script>" + REPORT_SCRIPT
            + "window.addEventListener('load', async function () {" + body_script + "});</script></body></html>")


class ScriptedBackend:
    """Puts the scripted back-end with `page` into a stage, and reads its reports."""

    def __init__(self, shell, page, files=None, path="/", query=""):
        """`page` is the page's text, or the path of a file that holds it."""
        self.reports_file = shell.stage.root / "reports.jsonl"
        page_file = shell.stage.root / "scripted_page.html"
        if isinstance(page, str):
            page_file.write_text(page, encoding="utf-8")
        else:
            page_file.write_bytes(page.read_bytes())
        files_file = shell.stage.root / "scripted_files.json"
        files_file.write_text(json.dumps(files or {}), encoding="utf-8")
        shell.stage.direct_backend.write_text(SCRIPTED_BACKEND)
        shell.stage.direct_backend.chmod(0o755)
        shell.env.update({"SCRIPTED_REPORTS": str(self.reports_file), "SCRIPTED_PAGE": str(page_file),
                          "SCRIPTED_FILES": str(files_file), "SCRIPTED_PAGE_PATH": path, "SCRIPTED_QUERY": query})

    def reports(self):
        if not self.reports_file.exists():
            return []
        return [json.loads(line) for line in self.reports_file.read_text(encoding="utf-8").splitlines() if line]
