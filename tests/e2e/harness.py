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
"""

import contextlib
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROBE_PAGE = HERE / "fixture" / "probe.html"

TITLE = "苒垣智能 · 进销存管理系统"
BANNER = "苒垣智能 · 进销存管理系统 v2.0.0 (DeskView) 初始化..."
PORT = 8188
IDENTIFIER = "com.marbeck.inventory"
BACKEND_NAME = "inventory-backend"
SCREEN = (1920, 1080)
NON_UTC_ZONE = "Asia/Shanghai"

# [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
RECORD_RE = re.compile(r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[([A-Z]+)\]\[([^\]]*)\] (.*)$")

# Deadlines: generous, they only show that something did not hang.
START_TIMEOUT = 20.0
EXIT_TIMEOUT = 15.0
GONE_TIMEOUT = 5.0


def program(variable):
    value = os.environ.get(variable)
    if not value:
        raise unittest.SkipTest(f"{variable} is not set (run the suite through ctest)")
    return Path(value)


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls `predicate` until it returns something truthy; returns that. AssertionError on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Log records


class Record:
    __slots__ = ("date", "time", "level", "target", "message", "line")

    def __init__(self, match, line):
        self.date, self.time, self.level, self.target, self.message = match.groups()
        self.line = line

    @property
    def entry(self):
        return (self.level, self.message)

    def __repr__(self):
        return self.line


def parse_log(text, strict=True):
    """Every complete line of `text` as a Record. A line that is not a record is an AssertionError,
    or skipped when not `strict` (while a case is still waiting for lines: the web engine's helper
    processes share the shell's standard output). A last line without its line feed is still being
    written and is left out."""
    records = []
    for line in text.split("\n")[:-1]:
        match = RECORD_RE.match(line)
        if match is not None:
            records.append(Record(match, line))
        elif strict:
            raise AssertionError(f"not a log record: {line!r}")
    return records


def read_text(path):
    try:
        return Path(path).read_bytes().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


# ---------------------------------------------------------------------------------------------
# The X display


class Xvfb:
    """One Xvfb on a display number of its own choosing."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    self._log.seek(0)
                    raise RuntimeError(f"Xvfb ended: {self._log.read().decode(errors='replace')}")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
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

    def __init__(self, display):
        self.tool = str(program("X11_WINDOW"))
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

    def close(self, window):
        result = self._run("close", str(window))
        if result.returncode != 0:
            raise AssertionError(f"x11_window close failed: {result.stderr}")


# ---------------------------------------------------------------------------------------------
# Processes


def _proc_state(pid):
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rfind(")") + 2:].split(" ", 1)[0]


def alive(pid):
    """Running, or at least not yet dead: a zombie counts as gone (this machine's pid 1 may never
    reap the orphans it inherits)."""
    state = _proc_state(pid)
    return state is not None and state != "Z"


def _readlink(path):
    try:
        return os.readlink(path)
    except OSError:
        return ""


def _cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def describe(pid):
    return f"{pid} ({_readlink(f'/proc/{pid}/exe') or '?'}: {_cmdline(pid).strip()})"


def processes_in(folder):
    """Live processes whose executable or command line lies in `folder`."""
    folder = str(folder)
    found = set()
    for pid in _all_pids():
        if pid == os.getpid() or not alive(pid):
            continue
        if folder in _readlink(f"/proc/{pid}/exe") or folder in _cmdline(pid):
            found.add(pid)
    return found


def processes_marked(marker):
    """Live processes that carry `marker` in their environment."""
    needle = f"INVENTORY_E2E_CASE={marker}".encode()
    found = set()
    for pid in _all_pids():
        try:
            environ = Path(f"/proc/{pid}/environ").read_bytes()
        except OSError:
            continue
        if needle in environ.split(b"\0") and alive(pid):
            found.add(pid)
    return found


def port_accepts(port=PORT):
    with socket.socket() as probe:
        probe.settimeout(1.0)
        try:
            probe.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False


# ---------------------------------------------------------------------------------------------
# The demo back-end's record


class BackendRecord:
    def __init__(self, path):
        self.path = Path(path)

    def events(self):
        events = []
        for line in read_text(self.path).splitlines():
            if line.strip():
                events.append(json.loads(line))
        return events

    def of(self, kind):
        return [event for event in self.events() if event.get("event") == kind]

    def start(self):
        starts = self.of("start")
        return starts[0] if starts else None

    def pid(self):
        start = self.start()
        return start["pid"] if start else None

    def requests(self, path=None):
        return [e for e in self.of("request") if path is None or e.get("path") == path]

    def navigated(self):
        return any(e.get("method") == "GET" and e.get("path") == "/" for e in self.of("request"))

    def pids(self):
        """Every process the back-end told us about: itself and its descendants."""
        pids = [e["pid"] for e in self.of("start")]
        for e in self.of("descendants"):
            pids += [e["child"], e["setsid_grandchild"]]
        return pids


# ---------------------------------------------------------------------------------------------
# A staged shell


class Stage:
    """A fresh folder holding a copy of the shell, its back-end in the chosen layout, and a HOME.

    layout: "direct" (sidecar/inventory-backend), "dist" (sidecar/dist/inventory-backend), "both",
    "none" (no back-end at all), "folder" (a folder named sidecar/inventory-backend, and a real
    back-end in dist).
    """

    def __init__(self, shell, layout="direct", data_home=None):
        self.root = Path(os.path.realpath(tempfile.mkdtemp(prefix="inventory-e2e-")))
        self.app_dir = self.root / "app"
        self.sidecar = self.app_dir / "sidecar"
        self.sidecar.mkdir(parents=True)
        self.executable = self.app_dir / Path(shell).name
        shutil.copy2(shell, self.executable)
        backend = program("INVENTORY_BACKEND")
        direct, dist = self.sidecar / BACKEND_NAME, self.sidecar / "dist" / BACKEND_NAME
        if layout in ("direct", "both"):
            shutil.copy2(backend, direct)
        if layout in ("dist", "both", "folder"):
            dist.parent.mkdir()
            shutil.copy2(backend, dist)
        if layout == "folder":
            direct.mkdir()
        if layout not in ("direct", "dist", "both", "none", "folder"):
            raise ValueError(layout)
        self.direct_backend, self.dist_backend = direct, dist

        self.home = self.root / "home"
        # data_home: the XDG data folder below HOME when given (a relative path), else the default.
        self.data_home = self.home / data_home if data_home else self.home / ".local" / "share"
        self.state_home = self.home / ".local" / "state"
        self.config_home = self.home / ".config"
        self.cache_home = self.home / ".cache"
        self.runtime_dir = self.home / "runtime"
        for folder in (self.home, self.data_home, self.state_home, self.config_home, self.cache_home,
                       self.runtime_dir):
            folder.mkdir(parents=True, exist_ok=True)
            folder.chmod(0o700)
        self.data_dir = self.data_home / IDENTIFIER
        self.log_dir = self.state_home / IDENTIFIER / "logs"
        self.log_file = self.log_dir / "MarbeckInventory.log"
        self.backend_log = self.log_dir / "inventory-backend.log"
        self.record = BackendRecord(self.root / "backend-record.jsonl")
        self.marker = uuid.uuid4().hex

    def environment(self, display, mode=None, extra=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            # Time stamps must come out in UTC whatever the machine's zone is.
            "TZ": NON_UTC_ZONE,
            "DEMO_BACKEND_RECORD": str(self.record.path),
            "INVENTORY_E2E_CASE": self.marker,
        }
        if mode:
            env["DEMO_BACKEND_MODE"] = mode
        env.update(extra or {})
        return env

    def leftovers(self):
        """Live processes of this case: by folder, plus every pid the back-end recorded."""
        return processes_in(self.root) | {pid for pid in self.record.pids() if alive(pid)}

    def remove(self):
        if os.environ.get("INVENTORY_E2E_KEEP"):
            return
        shutil.rmtree(self.root, ignore_errors=True)

    # -- what the shell is expected to log ---------------------------------------------------

    def launch_lines(self, pid, program_path=None):
        """The launch half of the set-up hook with a working job, up to the start of the wait."""
        program_path = program_path or self.direct_backend
        return [
            ("INFO", BANNER),
            ("INFO", f"Sidecar 目录: {self.sidecar}"),
            ("INFO", f"数据目录: {self.data_dir}"),
            ("INFO", "✅ JobObject创建成功 (Kill-On-Job-Close)"),
            ("INFO", f"找到打包的 Sidecar exe: {program_path}"),
            ("INFO", f"启动打包 Sidecar: {program_path} --port {PORT} --data-dir {self.data_dir}"),
            ("INFO", f"打包 Sidecar 进程已启动 (PID: {pid})"),
            ("INFO", f"✅ Sidecar 进程已创建 (PID: {pid})"),
            ("INFO", "✅ 后端进程已加入JobObject"),
            ("INFO", f"等待 Sidecar 就绪 (超时 15s)..."),
        ]

    def expected_argv(self):
        return ["--port", str(PORT), "--data-dir", str(self.data_dir), "--no-heartbeat-exit"]


READY_LINES = [
    ("INFO", f"✅ Sidecar 已就绪 (端口 {PORT})"),
    ("INFO", "✅ Sidecar 已就绪，应用完全可用"),
    ("INFO", f"✅ 窗口已导航到 http://localhost:{PORT} 并显示"),
    ("INFO", "✅ 窗口创建完成"),
]
TIMEOUT_LINES = [
    ("ERROR", "❌ Sidecar 启动超时 (15s)"),
    ("ERROR", "❌ Sidecar 健康检查超时！"),
    ("INFO", "✅ 窗口创建完成"),
]
CLOSE_LINE = ("INFO", "窗口关闭，清理 Sidecar 进程...")
JOB_CLOSED_LINE = ("INFO", "JobObject 已关闭")


def killed_line(pid):
    return ("INFO", f"Sidecar 进程已终止 (PID: {pid})")


# ---------------------------------------------------------------------------------------------
# The running shell


class Shell:
    def __init__(self, stage, display, x11, mode=None, env=None):
        self.stage = stage
        self.x11 = x11
        self.env = stage.environment(display, mode, env)
        self.stdout_path = stage.root / "shell.stdout"
        self.stderr_path = stage.root / "shell.stderr"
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


# ---------------------------------------------------------------------------------------------
# Small HTTP servers of the tests' own


def allow_port_reuse(sock):
    """Lets a test server bind 8188 while earlier connections to it linger in TIME_WAIT.

    The demo back-end's HTTP library binds with SO_REUSEPORT alone, so the TIME_WAIT sockets it
    leaves behind block every later bind that does not set SO_REUSEPORT too. Consequence: the
    shell's own back-end, whose library also sets it, could bind beside a test server; cases with
    a test server on 8188 therefore keep their back-end from binding (bind-delay)."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)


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
    """A threaded HTTP server on 127.0.0.1 that records every request.

    routes: path -> callable(handler) returning (status, content_type, body bytes, extra headers)
    or None to fall through to 404. POST bodies are recorded with the request.
    """

    def __init__(self, port=0, routes=None):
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

            def server_bind(self):
                allow_port_reuse(self.socket)
                super().server_bind()

        self.httpd = Threaded(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def requests_to(self, path, method=None):
        with self._lock:
            return [r for r in self.requests if r["path"] == path and (method is None or r["method"] == method)]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def probe_query(calls, report, click=False, gate=None):
    """The query that gives the probe page its orders (see fixture/probe.html)."""
    params = {"calls": json.dumps(calls, ensure_ascii=False), "report": report}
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

    def query(self, calls, click=False, gate=False):
        """The probe page's query: report here, and wait at this server's gate when `gate`."""
        return probe_query(calls, self.server.url("/report"), click, self.server.url("/gate") if gate else None)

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


def outcome_map(report):
    """cmd -> list of outcomes, in call order."""
    found = {}
    for outcome in report["outcomes"]:
        found.setdefault(outcome["cmd"], []).append(outcome)
    return found


# ---------------------------------------------------------------------------------------------
# URL handlers registered in a case's own HOME


RECORDER_SCRIPT = """#!/bin/sh
# Records how it was started: the argument count, then each argument, NUL-terminated.
out="{out}"
printf '%s\\0' "$#" >> "$out"
for argument in "$@"; do printf '%s\\0' "$argument" >> "$out"; done
"""


class UrlRecorder:
    """A desktop entry in the case's XDG_DATA_HOME that handles the given URL schemes by writing
    its arguments to a file, made the default for them in the case's mimeapps.list."""

    def __init__(self, stage, schemes):
        self.output = stage.root / "opened-urls"
        script = stage.root / "url-recorder"
        script.write_text(RECORDER_SCRIPT.format(out=self.output))
        script.chmod(0o755)
        applications = stage.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in schemes)
        (applications / "e2e-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=E2E URL recorder\n"
            f"Exec={script} %u\nMimeType={mime_types}\nNoDisplay=true\n")
        (stage.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=e2e-recorder.desktop\n" for s in schemes))
        # GIO finds the entry by scanning the folder itself: no mimeinfo.cache is needed.

    def invocations(self):
        """Each start of the recorder as its list of arguments."""
        try:
            fields = self.output.read_bytes().split(b"\0")[:-1]
        except FileNotFoundError:
            return []
        calls, at = [], 0
        while at < len(fields):
            count = int(fields[at])
            calls.append([f.decode("utf-8") for f in fields[at + 1:at + 1 + count]])
            at += 1 + count
        return calls


# ---------------------------------------------------------------------------------------------
# The test case base


class ShellTestCase(unittest.TestCase):
    """One Xvfb per test class; every case runs in a session that cleans up after itself."""

    shell_program = "INVENTORY_SHELL"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.xvfb = Xvfb()
        cls.x11 = X11(cls.xvfb.display)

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
                start=True, port_owner=None):
        """A staged, started shell; everything it started is ended afterwards, whatever happens.

        before_start(stage) prepares the stage; port_owner() starts whatever is to hold 8188 before
        the shell starts (an object with stop()), once the port was found free."""
        self.assert_port_free()
        stage = Stage(program(shell_program or self.shell_program), layout, data_home)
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

    def assertLines(self, shell, expected):
        self.assertEqual(shell.lines(), expected, shell.diagnostics())

    def assertNoLeftovers(self, shell, timeout=GONE_TIMEOUT):
        return shell.wait_gone(timeout)
