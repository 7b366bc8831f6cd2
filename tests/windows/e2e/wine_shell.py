"""Runs the Windows shell in a real X window under Wine, on the engine double, with the demo back-end.

Each test stages the shell (the product, or its test variant with one page of its own) with
sidecar/inventory-backend.exe in a folder of its own, clears the shell's per-user folders in the
Wine prefix, starts it through wine-run on the class's display, and reads what it left: the log,
the back-end's output log and record, and the engine double's record of every call the shell made
of the engine. Pages are played by the double: a line in its inbox is a message posted by the
document at a given address, or that document going elsewhere.
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from wine_display import EXIT_TIMEOUT, START_TIMEOUT, WineDisplay, link_chinese_font, set_logical_dpi

WINE_PREFIX = os.environ["INVENTORY_WINE_PREFIX"]
SHELL = os.environ["INVENTORY_WIN_SHELL"]
SHELL_TEST = os.environ["INVENTORY_WIN_SHELL_TEST"]
BACKEND = os.environ["INVENTORY_WIN_BACKEND"]
ENGINE_DOUBLE = os.environ["INVENTORY_ENGINE_DOUBLE_FOLDER"]
PROBE = os.environ["INVENTORY_WIN_WINDOW_PROBE"]
WORK = os.environ["INVENTORY_WIN_WORK"]

IDENTIFIER = "com.marbeck.inventory"
TITLE = "苒垣智能 · 进销存管理系统"
PORT = 8188
PAGE = "http://localhost:8188"
LOCAL_PAGE = "https://deskview.localhost/wintest.html"
CHANNEL = "deskview"
# With PAGE_UI_SCREENSHOTS set to a folder, the dialogs are saved there as PNGs (the README's
# pictures).
SCREENSHOTS = os.environ.get("PAGE_UI_SCREENSHOTS")


def windows_path(path):
    """The Wine name of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def user_folder():
    users = glob.glob(os.path.join(WINE_PREFIX, "drive_c", "users", "*", "AppData"))
    users = [u for u in users if os.path.basename(os.path.dirname(u)) != "Public"]
    if len(users) != 1:
        raise RuntimeError("cannot tell the Wine user's folder: %r" % users)
    return os.path.dirname(users[0])


def wine_user():
    return os.path.basename(user_folder())


def local_app_dir():
    return os.path.join(user_folder(), "AppData", "Local", IDENTIFIER)


def roaming_app_dir():
    return os.path.join(user_folder(), "AppData", "Roaming", IDENTIFIER)


def log_dir():
    return os.path.join(local_app_dir(), "logs")


def data_dir_text():
    """What the shell logs and hands over: the Windows name of RoamingAppData\\com.marbeck.inventory."""
    return "C:\\users\\%s\\AppData\\Roaming\\%s" % (wine_user(), IDENTIFIER)


def local_dir_text():
    return "C:\\users\\%s\\AppData\\Local\\%s" % (wine_user(), IDENTIFIER)


def processes_with(*needles):
    """Unix ids of the live processes whose command line holds every one of `needles` (Wine runs
    each Windows process as a Unix process whose command line names the program's Windows path)."""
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
        if state != b"Z" and all(n.lower() in cmdline for n in needles):
            found.append(int(entry))
    return found


def backend_processes(stage):
    return processes_with(windows_path(os.path.join(stage, "sidecar")).encode(), b"inventory-backend.exe")


def health():
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/api/health" % PORT, timeout=2) as answer:
            return answer.status
    except OSError:
        return None


def notice_button(html, action):
    """The address the button `action` of the notice page `html` leads to (its serial names that
    notice)."""
    found = re.search(r'href="(deskview-notice:[0-9]+/%s)"' % re.escape(action), html)
    if not found:
        raise AssertionError("no %r button on the notice: %s" % (action, html))
    return found.group(1)


def envelope(message_id, message):
    """A page message as the bridge posts it over the engine's channel."""
    return "%s:%d:%s" % (CHANNEL, message_id, json.dumps(message, ensure_ascii=False))


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting until " + what)


class ShellOnDisplay(unittest.TestCase):
    """One display for the class (at `screen` pixels); a staged shell per test."""

    screen = (1920, 1080)

    @classmethod
    def setUpClass(cls):
        cls.display = WineDisplay(cls.screen)
        cls.addClassCleanup(cls.display.stop)
        # 100 % unless a test says otherwise; this also makes the prefix on a fresh build.
        set_logical_dpi(96)
        link_chinese_font()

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
        self.record = os.path.join(self.stage, "backend.jsonl")
        self.engine_record = os.path.join(self.stage, "engine.jsonl")
        self.inbox = os.path.join(self.stage, "inbox.jsonl")
        open(self.inbox, "w").close()
        self.downloads = os.path.join(self.stage, "downloads")
        os.makedirs(self.downloads)
        self.process = None
        self.addCleanup(self.end_everything)
        if health() is not None:
            self.fail("port %d is taken before the test started" % PORT)

    # -- running the shell ----------------------------------------------------------------------

    def start(self, test_variant=False, backend_mode="", engine_folder=None, engine_failure="", engine_delay_ms=0,
              env=None):
        """Starts the staged shell; `env` adds to (or, with "", clears) the variables below."""
        extra = env or {}
        env = {
            "DEMO_BACKEND_RECORD": windows_path(self.record),
            "DEMO_BACKEND_MODE": backend_mode,
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(engine_folder or ENGINE_DOUBLE),
            "DESKVIEW_ENGINE_DOUBLE_RECORD": windows_path(self.engine_record),
            "DESKVIEW_ENGINE_DOUBLE_INBOX": windows_path(self.inbox),
            # Where the engine proposes downloads: a folder of the test's own.
            "DESKVIEW_ENGINE_DOUBLE_DOWNLOADS": windows_path(self.downloads),
            "DESKVIEW_ENGINE_DOUBLE_FAIL": engine_failure,
            # A slow first start of the engine: the window exists, its web view is on its way.
            "DESKVIEW_ENGINE_DOUBLE_ENVIRONMENT_DELAY_MS": str(engine_delay_ms) if engine_delay_ms else "",
        }
        env.update(extra)
        program = os.path.join(self.stage, os.path.basename(SHELL_TEST if test_variant else SHELL))
        # wine-run becomes the program: this is the shell's own process, and the Unix id Wine
        # puts into its windows' _NET_WM_PID.
        self.process = self.display.start(program, env=env)
        return self.process

    def find_window(self, timeout=START_TIMEOUT):
        window = self.display.x11.find(TITLE, timeout=timeout, pid=self.process.pid)
        self.assertIsNotNone(window, "no X window titled %r" % TITLE)
        return window

    def close_window(self, window):
        """What the title bar's close button does: WM_DELETE_WINDOW from the X side."""
        self.display.x11.close(window)
        return self.process.wait(EXIT_TIMEOUT)

    def probe(self):
        return self.display.probe(PROBE, TITLE)

    def post_quit(self):
        """A quit message in the queue of the shell's window thread."""
        return self.display.tell(PROBE, "--post-quit", TITLE)

    def end_session(self):
        """What Windows does to the shell at log-off: WM_QUERYENDSESSION, then WM_ENDSESSION, to
        each of its top-level windows."""
        return self.display.tell(PROBE, "--end-session", TITLE)

    def engine_events(self, name):
        return [line for line in self.engine() if line.get("event") == name]

    def end_everything(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(EXIT_TIMEOUT)
        # Nothing of a failed test may hold the port for the next one.
        for pid in backend_processes(self.stage):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    # -- what it left ---------------------------------------------------------------------------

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

    def records_at_close(self):
        """The log's records once the shell has closed, but the engine's: the program ends only
        once the engine's browser process has let go of its data, which is said once the window
        is gone, while the shell may still be ending its back-end."""
        records = self.log_records()
        let_go = [i for i, record in enumerate(records) if re.match(
            r"^\[INFO\]\[deskview\] WebView2 浏览器进程 \(PID: \d+\) 已退出，数据文件夹已释放$", record)]
        self.assertEqual(len(let_go), 1, records)
        if "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程..." in records:
            self.assertGreater(let_go[0], records.index("[INFO][app_lib] 窗口关闭，清理 Sidecar 进程..."), records)
        return records[:let_go[0]] + records[let_go[0] + 1:]

    CLEANUP_RECORD = re.compile(r"^\[INFO\]\[app_lib\] (Sidecar 进程已终止 \(PID: \d+\)|JobObject 已关闭)$")

    def assert_backend_ended_with_the_program(self, records):
        """The back-end starts while the engine comes up, before the engine can fail or the user
        decline: a start that ends before any window ends the back-end it launched (its job closed
        and logged among `records`), and none of it runs."""
        if any(r.startswith("[INFO][app_lib] ✅ Sidecar 进程已创建") for r in records):
            self.assertIn("[INFO][app_lib] JobObject 已关闭", records)
        self.assertEqual(backend_processes(self.stage), [])

    def wait_for_log(self, needle, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.log_bytes().decode("utf-8", "replace"):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("the log never said %r; it holds:\n%s" % (needle, self.log_bytes().decode("utf-8", "replace")))

    @staticmethod
    def _json_lines(path):
        try:
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def backend_events(self):
        return self._json_lines(self.record)

    def started_pid(self):
        return [e for e in self.backend_events() if e["event"] == "start"][0]["pid"]

    def engine(self):
        """The engine double's record: every call the shell made of the engine, and every event."""
        return self._json_lines(self.engine_record)

    def engine_calls(self, name):
        return [line for line in self.engine() if line.get("call") == name]

    # -- answering the program's dialogs, as a user's keyboard would -------------------------

    def dialogs(self, main, title=TITLE):
        """The top-level windows titled `title`, other than the main window."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=dict(os.environ, DISPLAY=self.display.xvfb.display),
                               capture_output=True, text=True, timeout=30).stdout.split()
        return [int(w) for w in found if int(w) != main]

    def answer(self, main, keys, shot=None, typed=None, title=TITLE, keep=False, timeout=30):
        """Waits for the dialog titled `title`, keeps a picture of it when asked, and answers it
        from the keyboard: `keys`, then `typed` and Enter when given. With `keep`, the dialog may
        stay (the answer asks something else first)."""
        dialog = wait_until(lambda: self.dialogs(main, title), timeout, "the dialog %r appeared" % title)[0]
        time.sleep(0.5)  # drawn
        env = dict(os.environ, DISPLAY=self.display.xvfb.display)
        if shot and SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            subprocess.run(["import", "-window", str(dialog), os.path.join(SCREENSHOTS, shot)], env=env, check=True,
                           timeout=30)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--delay", "120", *keys], env=env, check=True, timeout=30)
        if typed is not None:
            subprocess.run(["xdotool", "type", "--delay", "60", typed], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        if not keep:
            wait_until(lambda: dialog not in self.dialogs(main, title), 30, "the dialog went")

    # -- playing the page -----------------------------------------------------------------------

    def page_does(self, **line):
        with open(self.inbox, "a", encoding="utf-8") as f:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")

    def post(self, source, messages):
        """Posts `messages` (commands as dicts) from the document at `source`, in order; returns
        the replies' texts, in the same order."""
        first = len(self.engine_calls("PostWebMessageAsString")) + 1
        ids = list(range(first, first + len(messages)))
        for message_id, message in zip(ids, messages):
            self.page_does(source=source, message=envelope(message_id, message))

        def replies():
            found = {}
            for call in self.engine_calls("PostWebMessageAsString"):
                channel, message_id, reply = call["message"].split(":", 2)
                self.assertEqual(channel, CHANNEL)
                found[int(message_id)] = reply
            return found if all(i in found for i in ids) else None

        answered = wait_until(replies, START_TIMEOUT, "the shell answered %d page messages" % len(messages))
        return [answered[i] for i in ids]
