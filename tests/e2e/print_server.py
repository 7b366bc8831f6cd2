"""A print server of the test's own: cupsd with its configuration, spool and printers in a
folder of its own, listening only on a socket there (no system printer is touched, nothing
listens on a port). Each printer is a raw queue that prints to /dev/null; the server keeps every
job's document as it was sent (the PDF the engine made), and its log says which printer took which
job. A program is pointed at it by CUPS_SERVER."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from e2e_common import wait_until


class PrintServer:
    """`printers`: name → "idle" (taking jobs), "paused" (stopped, taking jobs) or "rejecting"
    (idle, not taking jobs). `default` names the default printer, if any."""

    def __init__(self, printers, default=None):
        self.root = Path(tempfile.mkdtemp(prefix="inventory-cups-"))
        self.socket = self.root / "cups.sock"
        for folder in ("spool", "spool/tmp", "cache", "state", "logs", "ppd"):
            (self.root / folder).mkdir(parents=True)
        (self.root / "cupsd.conf").write_text(
            f"Listen {self.socket}\n"
            "LogLevel info\n"
            "PreserveJobFiles Yes\n"
            "Browsing No\n"
            "DefaultAuthType None\n"
            "WebInterface No\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n")
        (self.root / "cups-files.conf").write_text(
            f"ServerRoot {self.root}\n"
            f"RequestRoot {self.root / 'spool'}\n"
            f"TempDir {self.root / 'spool/tmp'}\n"
            f"CacheDir {self.root / 'cache'}\n"
            f"StateDir {self.root / 'state'}\n"
            f"ErrorLog {self.root / 'logs/error_log'}\n"
            f"AccessLog {self.root / 'logs/access_log'}\n"
            f"PageLog {self.root / 'logs/page_log'}\n"
            "FileDevice Yes\n"
            "Sandboxing Relaxed\n")
        entries = []
        for name, state in printers.items():
            tag = "DefaultPrinter" if name == default else "Printer"
            entries.append(
                f"<{tag} {name}>\n"
                f"Info {name}\n"
                "DeviceURI file:/dev/null\n"
                f"State {'Stopped' if state == 'paused' else 'Idle'}\n"
                f"Accepting {'No' if state == 'rejecting' else 'Yes'}\n"
                "Shared No\n"
                f"</{tag}>\n")
        (self.root / "printers.conf").write_text("".join(entries))
        self._log = open(self.root / "logs/cupsd.out", "wb")
        self.process = subprocess.Popen(
            ["cupsd", "-f", "-c", str(self.root / "cupsd.conf"), "-s", str(self.root / "cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log, start_new_session=True)
        try:
            wait_until(lambda: self.socket.exists() or self.process.poll() is not None, 20, interval=0.05,
                       what="cupsd's socket")
            if self.process.poll() is not None:
                raise RuntimeError(f"cupsd ended: {self.diagnostics()}")
        except BaseException:
            self.stop()
            raise

    @property
    def environment(self):
        return {"CUPS_SERVER": str(self.socket)}

    def documents(self, printer):
        """What each job that `printer` took so far sent, in order, once the job is done."""
        log = self.root / "logs" / "error_log"
        text = log.read_text(errors="replace") if log.exists() else ""
        queued = re.findall(r'\[Job (\d+)\] Queued on "([^"]+)"', text)
        done = set(re.findall(r"\[Job (\d+)\] Job completed", text))
        return [(self.root / "spool" / f"d{int(job):05d}-001").read_bytes()
                for job, name in queued if name == printer and job in done]

    def diagnostics(self):
        logs = []
        for name in ("cupsd.out", "error_log"):
            path = self.root / "logs" / name
            if path.exists():
                logs.append(f"--- {name} ---\n{path.read_text(errors='replace')[-3000:]}")
        return "\n".join(logs)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)
