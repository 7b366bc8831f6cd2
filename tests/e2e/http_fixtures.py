"""The tests' own HTTP servers: a recording server, a listener that never answers, and the receiver
of the probe page's reports."""

import contextlib
import http.server
import json
import socket
import threading
import time
import urllib.parse
from pathlib import Path

from e2e_common import PORT, START_TIMEOUT, wait_until

PROBE_PAGE = Path(__file__).resolve().parent / "fixture" / "probe.html"


def allow_port_reuse(sock):
    """Lets a test server bind 8188 while earlier connections to it linger in TIME_WAIT, as the
    demo back-end does (SO_REUSEADDR alone: a port that something listens on stays refused)."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)


class HangingListener:
    """Listens on 127.0.0.1:`port`, accepts every connection, never reads and never answers."""

    def __init__(self, port=PORT):
        self.sock = socket.socket()
        allow_port_reuse(self.sock)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def stop(self):
        with contextlib.suppress(OSError):
            self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        for connection in self.accepted:
            connection.close()


class Server:
    """A threaded HTTP server on 127.0.0.1 (or `host`, such as "::1") that records every request.

    routes: path -> callable(handler) returning (status, content_type, body bytes, extra headers)
    or None to fall through to 404. POST bodies are recorded with the request.
    """

    def __init__(self, port=0, routes=None, host="127.0.0.1"):
        self.host = host
        self.requests = []
        self.routes = routes or {}
        self._lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parsed = urllib.parse.urlsplit(self.path)
                with owner._lock:
                    owner.requests.append({"method": self.command, "path": parsed.path, "query": parsed.query,
                                           "body": body, "time": time.monotonic()})
                route = owner.routes.get(parsed.path)
                answer = route(self, parsed) if route else None
                status, content_type, payload, headers = answer or (404, "text/plain", b"not found", {})
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
                self.send_header("Access-Control-Allow-Origin", "*")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            do_GET = do_POST = do_HEAD = _serve

        class Threaded(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

            def server_bind(self):
                allow_port_reuse(self.socket)
                super().server_bind()

        self.httpd = Threaded((host, port), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://{'[' + self.host + ']' if ':' in self.host else self.host}:{self.port}{path}"

    def requests_to(self, path, method=None):
        with self._lock:
            return [r for r in self.requests if r["path"] == path and (method is None or r["method"] == method)]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def probe_query(calls, report, click=False, gate=None, frame=None, then=None):
    """The query that gives the probe page its orders (see fixture/probe.html)."""
    params = {"calls": json.dumps(calls, ensure_ascii=False), "report": report}
    if frame:
        params["frame"] = frame
    if then:
        params["then"] = then
    if gate:
        params["gate"] = gate
    if click:
        params["click"] = "1"
    return urllib.parse.urlencode(params, quote_via=urllib.parse.quote)


class ProbeReports:
    """Receives the probe page's report, and holds the page back at its gate until released."""

    def __init__(self):
        self.go = threading.Event()
        self.server = Server(routes={"/report": self._report, "/gate": self._gate})

    def _report(self, handler, parsed):
        return (204, "text/plain", b"", {})

    def _gate(self, handler, parsed):
        self.go.wait(60)
        return (200, "application/javascript", b"/* go */", {})

    def query(self, calls, click=False, gate=False, frame=None, then=None):
        """The probe page's query: report here, wait at this server's gate when `gate`, then go on
        to `then` when given."""
        return probe_query(calls, self.server.url("/report"), click, self.server.url("/gate") if gate else None,
                           frame, then)

    def wait_report(self, timeout=START_TIMEOUT, shell=None):
        def posted():
            reports = self.server.requests_to("/report", "POST")
            return reports[0] if reports else None
        try:
            report = wait_until(posted, timeout, what="the probe page's report")
        except AssertionError as failure:
            raise AssertionError(f"{failure}{shell.diagnostics() if shell else ''}") from None
        return json.loads(report["body"].decode("utf-8"))

    def stop(self):
        self.go.set()
        self.server.stop()
