"""A case's own folder: a copy of the shell with its back-end in the chosen layout, a fresh HOME,
the demo back-end's record, and URL handlers registered in that HOME."""

import json
import os
import shutil
import tempfile
import uuid
from pathlib import Path

from e2e_common import BACKEND_NAME, BANNER, IDENTIFIER, NON_UTC_ZONE, PORT, program, read_text
from processes import alive, outside_pid, processes_in
from x_display import session_environment

JOB_GUARD_NAME = "job-guard"


def shown(path):
    """A path as the log shows it: its bytes as UTF-8, each byte that is none as U+FFFD."""
    return os.fsencode(str(path)).decode("utf-8", "replace")


class BackendRecord:
    """The demo back-end's record, with every pid in it in our numbers ("pid", "child",
    "setsid_grandchild"; the back-end's own number for itself stays as "own_pid"). Each line is
    read once and kept: a pid is only ours to find while its process runs."""

    PID_FIELDS = ("pid", "child", "setsid_grandchild")

    def __init__(self, path):
        self.path = Path(path)
        self._read = []

    def events(self):
        lines = [line for line in read_text(self.path).splitlines() if line.strip()]
        for line in lines[len(self._read):]:
            event = json.loads(line)
            namespace = event.get("pid_namespace")
            if "pid" in event:
                event["own_pid"] = event["pid"]
            for field in self.PID_FIELDS:
                if field in event:
                    event[field] = outside_pid(event[field], namespace)
            self._read.append(event)
        return list(self._read)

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
        return [pid for pid in pids if pid is not None]


class Stage:
    """A fresh folder holding a copy of the shell, its back-end in the chosen layout, and a HOME.

    layout: "direct" (sidecar/inventory-backend), "dist" (sidecar/dist/inventory-backend), "both",
    "none" (no back-end at all), "folder" (a folder named sidecar/inventory-backend, and a real
    back-end in dist).
    """

    def __init__(self, shell, layout="direct", data_home=None, app_folder="app"):
        self.root = Path(os.path.realpath(tempfile.mkdtemp(prefix="inventory-e2e-")))
        # app_folder: the install folder's name; bytes that are no UTF-8 come as surrogate escapes.
        self.app_folder = app_folder
        self.lay_program(shell, layout)
        self._make_home(data_home)

    def lay_program(self, shell, layout):
        """Puts the program and its back-end into the stage: sets executable, sidecar and the two
        back-end paths."""
        self.app_dir = self.root / self.app_folder
        self.sidecar = self.app_dir / "sidecar"
        self.sidecar.mkdir(parents=True)
        self.executable = self.app_dir / Path(shell).name
        shutil.copy2(shell, self.executable)
        # The job's guard program lives beside the executable, in the build tree as when staged.
        guard = Path(shell).with_name(JOB_GUARD_NAME)
        if guard.exists():
            shutil.copy2(guard, self.app_dir / JOB_GUARD_NAME)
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

    def place_backend(self):
        """Puts the back-end where a stage without one lacks it (sidecar/inventory-backend)."""
        shutil.copy2(program("INVENTORY_BACKEND"), self.direct_backend)

    def _make_home(self, data_home):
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
            **session_environment(display),
            "GDK_BACKEND": "x11",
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

    def own_pid_lines(self, pid):
        """The record of the number the back-end `pid` goes by in its own PID namespace, when that
        differs from ours."""
        own = [e["own_pid"] for e in self.record.of("start") if e["pid"] == pid]
        return [("INFO", f"Sidecar 在其 PID 命名空间内的 PID: {own[0]}")] if own and own[0] != pid else []

    def launch_lines(self, pid, program_path=None):
        """The launch half of the set-up hook with a working job, up to the start of the wait."""
        program_path = shown(program_path or self.direct_backend)
        return [
            ("INFO", BANNER),
            ("INFO", f"Sidecar 目录: {shown(self.sidecar)}"),
            ("INFO", f"数据目录: {shown(self.data_dir)}"),
            ("INFO", "✅ JobObject创建成功 (Kill-On-Job-Close)"),
            ("INFO", f"找到打包的 Sidecar exe: {program_path}"),
            ("INFO", f"启动打包 Sidecar: {program_path} --port {PORT} --data-dir {shown(self.data_dir)}"),
            ("INFO", f"打包 Sidecar 进程已启动 (PID: {pid})"),
            *self.own_pid_lines(pid),
            ("INFO", f"✅ Sidecar 进程已创建 (PID: {pid})"),
            ("INFO", "✅ 后端进程已加入JobObject"),
            ("INFO", f"等待 Sidecar 就绪 (超时 15s)..."),
        ]

    def expected_argv(self):
        return ["--port", str(PORT), "--data-dir", str(self.data_dir), "--no-heartbeat-exit"]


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
