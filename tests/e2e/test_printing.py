"""Printing at the counter, with the product's window and the demo back-end's receipt (a pop-up
that prints itself and closes, on an 80 mm page): silently on the printer the installation's
setting names for the page's paper, with no dialog ever on screen; a printer that cannot take the
job named in the user's words, with the system's dialog offered; and with the setting off, the
dialog as ever. The printers are those of a print server of the test's own (print_server.py)."""

import json
import os
import re
import subprocess
import threading
import time

from accessibility import accessible_tree, on_screen
from harness import CLOSE_LINE, JOB_CLOSED_LINE, ShellTestCase, killed_line, wait_until
from print_server import PrintServer

RECEIPT_TITLE = "销售小票"
SETTINGS_FOLDER = "com.marbeck.inventory"


class DialogWatch:
    """Whether a window titled 打印 (the print dialog, or our question) is ever on screen while it
    runs: polled over X11 from a thread of its own."""

    def __init__(self, display):
        self.display = display
        self.seen = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^打印$"],
                                   env={"DISPLAY": self.display}, capture_output=True, text=True).stdout.split()
            self.seen = self.seen or bool(found)
            time.sleep(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        return self.seen


class PrintingTest(ShellTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.printers = PrintServer({"receipt": "idle", "office": "idle", "paused": "paused", "closed": "rejecting"},
                                   default="office")

    @classmethod
    def tearDownClass(cls):
        cls.printers.stop()
        super().tearDownClass()

    def set_printing(self, stage, settings):
        folder = stage.config_home / SETTINGS_FOLDER
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "printing.json").write_text(json.dumps(settings, ensure_ascii=False))

    def session_printing(self, settings):
        return self.session(env=self.printers.environment,
                            before_start=lambda stage: self.set_printing(stage, settings))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env={"DISPLAY": self.xvfb.display}, check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def windows_named(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env={"DISPLAY": self.xvfb.display}, capture_output=True, text=True, timeout=30)
        return found.stdout.split()

    def click_named(self, shell, name):
        """Clicks the object named `name` in the program's windows, found as a screen reader finds it."""
        x, y, width, height = wait_until(lambda: on_screen(self.xvfb.display, shell.pid, name), 20,
                                         interval=0.3, what=f"{name!r} on screen")
        self.xdotool("mousemove", x + width // 2, y + height // 2, "click", "1")

    def print_receipt(self, shell):
        shell.wait_ready()
        shell.wait_viewable()
        self.click_named(shell, "打印小票")

    def question(self, shell):
        """The text of our question about a printer, once it is on screen."""
        def asked():
            tree = accessible_tree(self.xvfb.display, shell.pid) or []
            return next((e["name"] for e in tree if e["role"] == "label" and "不可用：" in e["name"]), None)
        return wait_until(asked, 20, interval=0.3, what="the question about the printer")

    def jobs(self):
        return {name: len(self.printers.documents(name)) for name in ("receipt", "office", "paused", "closed")}

    def close_cleanly(self, shell):
        self.close_expecting(shell, [CLOSE_LINE, killed_line(shell.stage.record.pid()), JOB_CLOSED_LINE])

    def test_a_receipt_prints_silently_on_its_printer_on_its_paper_and_its_pop_up_closes(self):
        before = self.jobs()
        with self.session_printing({"silent": True, "printers": {"receipt": "receipt", "a4": "office"}}) as shell:
            watch = DialogWatch(self.xvfb.display)
            try:
                self.print_receipt(shell)
                wait_until(lambda: len(self.printers.documents("receipt")) == before["receipt"] + 1, 30,
                           what="the receipt's job")
                # print() then close(): the job was handed over first, and the pop-up is gone.
                wait_until(lambda: not self.windows_named(RECEIPT_TITLE), 20, what="the receipt's pop-up to close")
            finally:
                dialog_seen = watch.stop()
            self.assertFalse(dialog_seen, "a print dialog was shown")
            document = self.printers.documents("receipt")[-1]
            self.assertTrue(document.startswith(b"%PDF"))
            # 80 × 150 mm, the page's @page size, in points.
            self.assertEqual(re.findall(rb"/MediaBox\s*\[\s*0 0 (\d+) (\d+)\s*\]", document), [(b"227", b"425")])
            self.assertEqual({k: v - before[k] for k, v in self.jobs().items()},
                             {"receipt": 1, "office": 0, "paused": 0, "closed": 0})
            records = [r.message for r in shell.records(strict=False) if r.message.startswith("静默打印")]
            self.assertEqual(records, ["静默打印: 打印机“receipt”，纸张 80×150 mm，1 份，已交给打印机"])
            self.close_cleanly(shell)

    def test_a_printer_that_cannot_take_the_job_is_named_with_the_reason_and_the_dialog_is_offered(self):
        cases = [
            # printer, the reason said, the answer
            ("nowhere", "找不到该打印机", "取消"),
            ("paused", "打印机已暂停", "取消"),
            ("closed", "打印机不接受新的打印任务", "选择打印机"),
        ]
        before = self.jobs()
        with self.session_printing({}) as shell:
            for printer, reason, answer in cases:
                with self.subTest(printer=printer):
                    # Read at each print: the setting changes under the running program.
                    self.set_printing(shell.stage, {"silent": True, "printer": printer})
                    self.print_receipt(shell)
                    self.assertEqual(self.question(shell), f"打印机“{printer}”不可用：{reason}")
                    self.click_named(shell, answer)
                    if answer == "选择打印机":
                        # The system's print dialog, where the receipt can go elsewhere.
                        wait_until(lambda: any(e["role"] == "dialog" and e["name"] == "打印" for e in
                                               accessible_tree(self.xvfb.display, shell.pid) or []), 20,
                                   interval=0.3, what="the print dialog")
                        self.xdotool("search", "--onlyvisible", "--name", "^打印$", "windowfocus", "--sync", "key",
                                     "Escape")
                    # The print is over either way: the pop-up that waited for it closes.
                    wait_until(lambda: not self.windows_named(RECEIPT_TITLE) and not self.windows_named("^打印$"), 20,
                               what="the pop-up and the question to close")
                    record = f"静默打印: 打印机“{printer}”，纸张 80×150 mm，1 份，失败: {reason}"
                    self.assertIn(record, [r.message for r in shell.records(strict=False)])
            self.assertEqual(self.jobs(), before, "no job was sent anywhere")
            self.close_cleanly(shell)

    def test_with_silent_printing_off_the_page_prints_with_the_dialog(self):
        before = self.jobs()
        with self.session_printing({"silent": False, "printer": "receipt"}) as shell:
            self.print_receipt(shell)
            wait_until(lambda: self.windows_named("^打印$"), 20, what="the print dialog")
            self.assertIn(RECEIPT_TITLE, self.xdotool("getwindowname", self.windows_named(RECEIPT_TITLE)[0]))
            self.xdotool("search", "--onlyvisible", "--name", "^打印$", "windowfocus", "--sync", "key", "Escape")
            wait_until(lambda: not self.windows_named(RECEIPT_TITLE), 20, what="the pop-up to close")
            self.assertEqual(self.jobs(), before)
            self.assertFalse([r for r in shell.records(strict=False) if r.message.startswith("静默打印")])
            self.close_cleanly(shell)
