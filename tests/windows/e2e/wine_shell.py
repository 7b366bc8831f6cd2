"""Runs the Windows shell and the demo back-end under Wine for the end-to-end tests.

Each test stages the shell (the product or its test variant) with sidecar/inventory-backend.exe
in a folder of its own, clears the shell's per-user folders in the build's Wine prefix, starts it
through the build's wine-run script and reads what it left: the log, the back-end's output log,
the back-end's record of how it was started and served.
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

WINE_RUN = os.environ["INVENTORY_WINE_RUN"]
WINE_PREFIX = os.environ["INVENTORY_WINE_PREFIX"]
SHELL = os.environ["INVENTORY_WIN_SHELL"]
SHELL_TEST = os.environ["INVENTORY_WIN_SHELL_TEST"]
BACKEND = os.environ["INVENTORY_WIN_BACKEND"]
WORK = os.environ["INVENTORY_WIN_WORK"]

IDENTIFIER = "com.marbeck.inventory"
PORT = 8188


def windows_path(path):
    """The Wine name of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def user_folder():
    users = glob.glob(os.path.join(WINE_PREFIX, "drive_c", "users", "*", "AppData"))
    users = [u for u in users if os.path.basename(os.path.dirname(u)) != "Public"]
    if len(users) != 1:
        raise RuntimeError("cannot tell the Wine user's folder: %r" % users)
    return os.path.dirname(users[0])


def local_app_dir():
    return os.path.join(user_folder(), "AppData", "Local", IDENTIFIER)


def roaming_app_dir():
    return os.path.join(user_folder(), "AppData", "Roaming", IDENTIFIER)


def log_dir():
    return os.path.join(local_app_dir(), "logs")


def backend_processes(stage):
    """Unix ids of the running back-ends started from `stage` (Wine runs each Windows process as a
    Unix process whose command line names the program's Windows path)."""
    needle = windows_path(os.path.join(stage, "sidecar")).lower().encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().lower()
            with open("/proc/%s/stat" % entry, "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue
        if needle in cmdline and b"inventory-backend.exe" in cmdline and state != b"Z":
            found.append(int(entry))
    return found


def health():
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/api/health" % PORT, timeout=2) as answer:
            return answer.status
    except OSError:
        return None


class WineShellTest(unittest.TestCase):
    """A staged shell per test, the Wine user's folders of the shell cleared before it."""

    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.stage = tempfile.mkdtemp(prefix="stage ", dir=WORK)  # a blank in the path on purpose
        self.addCleanup(shutil.rmtree, self.stage, True)
        os.makedirs(os.path.join(self.stage, "sidecar"))
        shutil.copy(SHELL, self.stage)
        shutil.copy(SHELL_TEST, self.stage)
        shutil.copy(BACKEND, os.path.join(self.stage, "sidecar"))
        for folder in (local_app_dir(), roaming_app_dir()):
            shutil.rmtree(folder, ignore_errors=True)
        self.record = os.path.join(self.stage, "record.jsonl")
        self.close_file = os.path.join(self.stage, "close-now")
        self.replies = os.path.join(self.stage, "replies.jsonl")
        self.process = None
        self.addCleanup(self.end_everything)
        if health() is not None:
            self.fail("port %d is taken before the test started" % PORT)

    def start(self, test_variant=True, commands=None, backend_mode=""):
        env = dict(os.environ)
        env["DEMO_BACKEND_RECORD"] = windows_path(self.record)
        env["DEMO_BACKEND_MODE"] = backend_mode
        env["INVENTORY_WINTEST_CLOSE_FILE"] = windows_path(self.close_file)
        env["INVENTORY_WINTEST_REPLIES"] = windows_path(self.replies)
        if commands is not None:
            env["INVENTORY_WINTEST_COMMANDS"] = json.dumps(commands)
        program = os.path.join(self.stage, os.path.basename(SHELL_TEST if test_variant else SHELL))
        self.process = subprocess.Popen([WINE_RUN, program], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return self.process

    def end_everything(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        if self.process is not None and self.process.stdout is not None:
            self.process.stdout.close()
        # Nothing of a failed test may hold the port for the next one.
        for pid in backend_processes(self.stage):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def log_bytes(self, name="MarbeckInventory.log"):
        try:
            with open(os.path.join(log_dir(), name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def log_records(self):
        """The log's records without their time stamps: "[LEVEL][target] message"."""
        text = self.log_bytes().decode("utf-8")  # strict: the log is UTF-8
        return [line.split("]", 2)[2] for line in text.split("\n") if line]

    def wait_for_log(self, needle, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.log_bytes().decode("utf-8", "replace"):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("the log never said %r; it holds:\n%s" % (needle, self.log_bytes().decode("utf-8", "replace")))

    def wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        self.fail("timed out waiting until " + what)

    def request_close(self):
        open(self.close_file, "w").close()
        return self.process.wait(60)

    def record_events(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
