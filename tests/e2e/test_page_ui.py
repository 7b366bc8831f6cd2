"""What the back-end's pages ask of the window, answered as a user answers it: the page's dialogs
(titled with the application's name, their answers back in the page), downloads through a save
dialog that proposes names every file system takes and never replaces a file without a yes,
printing, and the window's keys. The dialogs are driven with xdotool, over X, as a user's keyboard
would.

With PAGE_UI_SCREENSHOTS set to a folder, each dialog is also saved there as a PNG when it is
first shown (the README's pictures)."""

import json
import os
import subprocess
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import CLOSE_LINE, JOB_CLOSED_LINE, PORT, TITLE, ShellTestCase, killed_line, wait_until
from scripted_backend import REPORT_SCRIPT, ScriptedBackend, scripted_page

SHOTS = os.environ.get("PAGE_UI_SCREENSHOTS")

DIALOGS_SCRIPT = """
  report({step: 'alert'});
  alert('单据已保存');
  report({alerted: true});
  report({confirm_yes: confirm('确定要删除这张出库单吗？')});
  report({confirm_no: confirm('确定要作废这张发票吗？')});
  report({prompt_typed: prompt('请输入数量', '1')});
  report({prompt_cancelled: prompt('请输入备注', '无')});
"""

EXPORT_NAME = "销售报表.csv"
EXPORT_BODY = "日期,金额\\n2026-12-01,1200\\n"
BLOB_NAME = "出库单.txt"
BLOB_BODY = "出库单 0042"

# A key pressed in the window starts a download, as a click on the page's button would.
DOWNLOADS_SCRIPT = """
  report({ready: true});
  document.addEventListener('keydown', function (event) {
    if (event.key === '1') {
      const a = document.createElement('a'); a.href = '/export'; document.body.append(a); a.click();
    }
    if (event.key === '2') {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([%s], {type: 'text/plain'}));
      a.download = %s; document.body.append(a); a.click();
    }
  });
""" % (json.dumps(BLOB_BODY), json.dumps(BLOB_NAME))

# Names an exported report may come with: one too long for any file system (120 Chinese
# characters, 365 bytes), and one whose right-to-left override would show it as "报表exe.pdf".
LONG_NAME = "库" * 120 + ".xlsx"
BIDI_NAME = "报表\u202efdp.exe"

# Each key downloads one of them, as a click on the page's link would; "r" asks the page whether
# it still answers.
NAMES_SCRIPT = """
  report({ready: true});
  document.addEventListener('keydown', function (event) {
    const paths = {'1': '/long', '2': '/bidi'};
    if (paths[event.key]) {
      const a = document.createElement('a'); a.href = paths[event.key]; document.body.append(a); a.click();
    }
    if (event.key === 'r') report({still: location.pathname});
  });
"""

# An export link and a form whose answers are files, and a way to the back-end's own error pages,
# each started by a key as a click would; "r" asks the page whether it is still there.
EXPORTS_HTML = ("<a id='export' href='/export'>导出</a>"
                "<form id='form' method='post' action='/export-by-month'><input name='month' value='12'></form>")
EXPORTS_SCRIPT = """
  report({page: location.pathname});
  document.addEventListener('keydown', function (event) {
    if (event.key === '1') document.getElementById('export').click();
    if (event.key === '2') document.getElementById('form').submit();
    if (event.key === '3') location.href = '/orders/404';
    if (event.key === 'r') report({still: location.pathname});
  });
"""
# The back-end's error page reports that it stands in the window, and the 404 goes on to the 500.
ERROR_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>出错了</title></head><body><h1>没有这张单据</h1>"
              "<script>" + REPORT_SCRIPT + """
report({served: location.pathname}).then(function () {
  if (location.pathname === '/orders/404') location.href = '/orders/500';
});</script></body></html>""")

# The page moves on once, so that the window's history has a page to go back to.
KEYS_SCRIPT = """
  if (!location.search) { setTimeout(function () { location.href = '/?second'; }, 300); return; }
  report({loaded: location.href, width: window.innerWidth, history: history.length});
  document.addEventListener('keydown', function (event) {
    if (event.key === 'w') report({width: window.innerWidth, at: location.href});
  });
  document.getElementById('print').addEventListener('click', function () { window.print(); report({printed: true}); });
"""
# A print button over the whole page: a click anywhere prints, as the page's own button would.
PRINT_BUTTON = "<button id='print' style='position:fixed;inset:0;width:100%;height:100%'>打印</button>"

# The opener keeps something in the session's storage, and opens its print preview (and, refused,
# another site) when a key is pressed, as a click on its button would.
OPENER_SCRIPT = """
  localStorage.setItem('order', '0042');
  report({opener: location.href});
  document.addEventListener('keydown', function (event) {
    if (event.key === 'x') report({foreign_window: window.open('https://example.invalid/') === null});
    if (event.key === 'o') window.open('/preview', 'preview', 'width=640,height=480');
  });
"""

PREVIEW_PAGE = """<!DOCTYPE html><html><head><meta charset='utf-8'><title>出库单预览</title></head><body>
<h1>出库单 0042</h1>""" + PRINT_BUTTON + """<script>""" + REPORT_SCRIPT + """
report({popup: location.href, opener: window.opener && window.opener.location.href,
        storage: localStorage.getItem('order')});
document.getElementById('print').addEventListener('click', function () { window.print(); report({popup_printed: true}); });
document.addEventListener('keydown', function (event) {
  if (event.key === 'c') window.close();
  // The print preview's usual end: print, then close, as soon as print() returns.
  if (event.key === 'p') { window.print(); window.close(); }
});
</script></body></html>"""

# A page with unsaved changes asks before it is left (the engine asks only once the user has
# interacted with the page: the test clicks it first).
LEAVING_SCRIPT = """
  report({loaded: Date.now()});
  window.addEventListener('beforeunload', function (event) { event.preventDefault(); event.returnValue = ''; });
"""


# A file input over the whole page: a click anywhere opens the chooser, as the page's own button
# would; what was chosen is read back, content and all.
FILE_INPUT = ("<input id='pick' type='file' multiple accept='.csv,.txt' "
              "style='position:fixed;inset:0;width:100%;height:100%;opacity:0.01'>")
FILE_SCRIPT = """
  report({ready: true});
  document.getElementById('pick').addEventListener('change', async function (event) {
    const files = Array.from(event.target.files);
    report({picked: await Promise.all(files.map(async f => ({name: f.name, size: f.size, text: await f.text()})))});
  });
"""


class PageUiTest(ShellTestCase):

    def xdotool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        return subprocess.run(["xdotool", *args], env=env, check=check, timeout=30, capture_output=True, text=True)

    def windows_named(self, name):
        found = self.xdotool("search", "--onlyvisible", "--name", name, check=False).stdout.split()
        return [int(window) for window in found]

    def dialog(self, shell, name, what):
        """The one visible window named `name` that is not the main window."""
        main = shell.find_window()
        return wait_until(lambda: next((w for w in self.windows_named(name) if w != main), None), 20,
                          what=f"{what} ({name})")

    def gone(self, window, what):
        wait_until(lambda: window not in self.windows_named("."), 10, what=f"{what} to close")

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", str(window))
        self.xdotool("key", "--delay", "120", *keys)

    def type_text(self, window, text):
        self.xdotool("windowfocus", "--sync", str(window))
        self.xdotool("type", "--delay", "60", text)

    def shoot(self, window, name):
        if not SHOTS:
            return
        time.sleep(0.8)  # drawn
        Path(SHOTS).mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        subprocess.run(["import", "-window", str(window), str(Path(SHOTS) / f"{name}.png")], env=env, check=True,
                       timeout=30)

    def answer(self, shell, what, name=TITLE, shot=None, text=None, keys=("Return",)):
        window = self.dialog(shell, name, what)
        if shot:
            self.shoot(window, shot)
        if text is not None:
            self.keys(window, "ctrl+a")
            self.type_text(window, text)
        self.keys(window, *keys)
        self.gone(window, what)

    def click(self, window):
        """A click in the middle of `window`."""
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window)).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        self.xdotool("mousemove", "--window", str(window), str(int(size["WIDTH"]) // 2), str(int(size["HEIGHT"]) // 2),
                     "click", "1")

    def click_last_button(self, window):
        """Clicks the last button of a dialog, in its bottom right corner (the one that says yes)."""
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window)).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        self.xdotool("mousemove", "--window", str(window), str(width - 45), str(height - 24), "click", "1")

    def print_to_file(self, dialog, output, what):
        """Prints from the print dialog to `output`, the file printer's, and waits for the whole file."""
        time.sleep(0.5)
        self.xdotool("mousemove", "--window", str(dialog), "80", "86", "click", "1")  # "Print to File"
        self.click_last_button(dialog)
        self.gone(dialog, "the print dialog")
        wait_until(lambda: output.exists() and output.read_bytes().startswith(b"%PDF") and b"%%EOF" in
                   output.read_bytes(), 20, what=what)

    def downloads_lines(self, shell):
        return [r.message for r in shell.records(strict=False) if r.target == "deskview" and r.message.startswith("下载 ")]

    def close_cleanly(self, shell):
        pid = shell.stage.record.pid()
        self.close_expecting(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE])

    def test_alert_confirm_and_prompt_are_answered_in_our_dialog(self):
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(DIALOGS_SCRIPT))
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            # Each dialog carries the application's name as its title, not the page's address.
            self.answer(shell, "the alert", shot="dialog-alert")
            self.answer(shell, "the first confirm", shot="dialog-confirm")
            self.answer(shell, "the second confirm", keys=("Escape",))
            self.answer(shell, "the first prompt", shot="dialog-prompt", text="42")
            self.answer(shell, "the second prompt", keys=("Escape",))
            reports = wait_until(lambda: len(backend.reports()) >= 6 and backend.reports(), 20,
                                 what="the page's answers")
            self.assertEqual(reports[1:], [{"alerted": True}, {"confirm_yes": True}, {"confirm_no": False},
                                           {"prompt_typed": "42"}, {"prompt_cancelled": None}])
            self.assertEqual(self.windows_named("JavaScript"), [], "no dialog of the engine's own")
            self.close_cleanly(shell)

    def test_leaving_a_page_with_unsaved_changes_asks_first(self):
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(LEAVING_SCRIPT, "<textarea style='width:100%;height:600px'></textarea>"))
            shell.start()
            shell.wait_ready()
            wait_until(backend.reports, 30, what="the page")
            main = shell.find_window()
            self.click(main)
            self.type_text(main, "未保存")
            # Staying: the page is not loaded again.
            self.keys(main, "F5")
            self.answer(shell, "the question before leaving", shot="dialog-leave", keys=("Escape",))
            time.sleep(1.0)
            self.assertEqual(len(backend.reports()), 1, "the page was left after 留下")
            # Leaving: it is.
            self.keys(main, "F5")
            question = self.dialog(shell, TITLE, "the question before leaving again")
            self.click_last_button(question)
            wait_until(lambda: len(backend.reports()) == 2, 10, what="the page loaded again after 离开")
            self.close_cleanly(shell)

    def test_a_file_chosen_in_the_chooser_reaches_the_page(self):
        with self.session(start=False) as shell:
            chosen = shell.stage.root / "stock-in.csv"
            chosen.write_text("单号,数量\n0042,12\n", encoding="utf-8")
            backend = ScriptedBackend(shell, scripted_page(FILE_SCRIPT, FILE_INPUT))
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            main = shell.find_window()
            self.click(main)
            # The system's chooser; its name follows the system's language.
            chooser = wait_until(lambda: next((w for w in self.windows_named(".") if w != main), None), 20,
                                 what="the file chooser")
            self.keys(chooser, "ctrl+l")
            self.type_text(chooser, str(chosen))
            # The location's completion may take the first Enter; the next one opens the file.
            for _ in range(3):
                self.keys(chooser, "Return")
                try:
                    wait_until(lambda: chooser not in self.windows_named("."), 3, what="the file chooser to close")
                    break
                except AssertionError:
                    continue
            self.gone(chooser, "the file chooser")
            picked = wait_until(lambda: [r for r in backend.reports() if "picked" in r], 20, what="the page's files")
            self.assertEqual(picked, [{"picked": [{"name": "stock-in.csv", "size": len(chosen.read_bytes()),
                                                   "text": "单号,数量\n0042,12\n"}]}])
            self.close_cleanly(shell)

    def test_downloads_ask_where_and_never_replace_a_file_without_a_yes(self):
        files = {"/export": {"type": "text/csv", "body": EXPORT_BODY.replace("\\n", "\n"), "headers": {
            "Content-Disposition": "attachment; filename*=UTF-8''" + urllib.parse.quote(EXPORT_NAME)}}}
        with self.session(start=False) as shell:
            downloads = shell.stage.home / "下载"
            downloads.mkdir()
            (shell.stage.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/下载"\n', encoding="utf-8")
            first = downloads / EXPORT_NAME
            first.write_text("first copy", encoding="utf-8")
            backend = ScriptedBackend(shell, scripted_page(DOWNLOADS_SCRIPT), files)
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            main = shell.find_window()
            body = EXPORT_BODY.replace("\\n", "\n")

            # The file is there already: the name offered is another one, and saving keeps both.
            self.keys(main, "1")
            self.answer(shell, "the save dialog", name="保存文件", shot="download-save")
            second = downloads / "销售报表 (2).csv"
            wait_until(second.exists, 10, what="the second copy")
            wait_until(lambda: second.read_text(encoding="utf-8") == body, 10, what="the second copy's content")
            self.assertEqual(first.read_text(encoding="utf-8"), "first copy", "the first copy was touched")

            # Choosing the existing name asks first; no, then cancelling the dialog, writes nothing.
            self.keys(main, "1")
            chooser = self.dialog(shell, "保存文件", "the save dialog again")
            self.keys(chooser, "ctrl+a")
            self.type_text(chooser, EXPORT_NAME)
            self.keys(chooser, "Return")
            self.answer(shell, "the question about the existing file", shot="download-replace",
                        keys=("Escape",))
            self.assertIn(chooser, self.windows_named("保存文件"), "a no leaves the user in the save dialog")
            self.keys(chooser, "Escape")
            self.gone(chooser, "the save dialog")
            wait_until(lambda: any(line.endswith("已取消") for line in self.downloads_lines(shell)), 10,
                       what="the cancelled download's record")
            self.assertEqual(first.read_text(encoding="utf-8"), "first copy", "a cancelled download replaced the file")
            self.assertEqual(sorted(p.name for p in downloads.iterdir()), sorted([EXPORT_NAME, "销售报表 (2).csv"]))

            # A Blob made by the page, saved under the name the page gave it.
            self.keys(main, "2")
            self.answer(shell, "the save dialog for the Blob", name="保存文件")
            blob = downloads / BLOB_NAME
            wait_until(lambda: blob.exists() and blob.read_text(encoding="utf-8") == BLOB_BODY, 10,
                       what="the Blob's file")

            # The existing name again, and this time the user says yes: the file is replaced.
            self.keys(main, "1")
            chooser = self.dialog(shell, "保存文件", "the save dialog once more")
            self.keys(chooser, "ctrl+a")
            self.type_text(chooser, EXPORT_NAME)
            self.keys(chooser, "Return")
            question = self.dialog(shell, TITLE, "the question about the existing file")
            self.click_last_button(question)
            self.gone(chooser, "the save dialog")
            wait_until(lambda: first.read_text(encoding="utf-8") == body, 10, what="the file replaced after the yes")

            lines = wait_until(lambda: len(self.downloads_lines(shell)) >= 4 and self.downloads_lines(shell), 10,
                               what="a record per download")
            size = len(body.encode())
            self.assertEqual(lines, [
                f"下载 {EXPORT_NAME} ({size} 字节): 已保存到 {second}",
                f"下载 {EXPORT_NAME} ({size} 字节): 已取消",
                f"下载 {BLOB_NAME} ({len(BLOB_BODY.encode())} 字节): 已保存到 {blob}",
                f"下载 {EXPORT_NAME} ({size} 字节): 已保存到 {first}",
            ])
            self.close_cleanly(shell)

    def test_names_too_long_or_with_reordering_characters_are_offered_as_the_file_system_takes_them(self):
        def attachment(name):
            return {"type": "application/octet-stream", "body": "报表",
                    "headers": {"Content-Disposition": "attachment; filename*=UTF-8''" + urllib.parse.quote(name)}}

        files = {"/long": attachment(LONG_NAME), "/bidi": attachment(BIDI_NAME)}
        with self.session(start=False) as shell:
            downloads = shell.stage.home / "下载"
            downloads.mkdir()
            (shell.stage.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/下载"\n', encoding="utf-8")
            backend = ScriptedBackend(shell, scripted_page(NAMES_SCRIPT), files)
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            main = shell.find_window()

            # The save dialog comes (before, the window hung looking for a free name), and what it
            # proposes is saved.
            self.keys(main, "1")
            self.answer(shell, "the save dialog for the long name", name="保存文件")
            saved = wait_until(lambda: [p for p in downloads.iterdir() if p.suffix == ".xlsx"], 10,
                               what="the long-named file")
            self.assertEqual(len(saved), 1)
            long_saved = saved[0]
            # Cut between characters, the extension kept, with room left for " (100)" (and for the
            # engine's ".wkdownload", or the file would not be there).
            self.assertTrue(LONG_NAME.startswith(long_saved.stem), long_saved.name)
            self.assertLessEqual(len(long_saved.name.encode()) + len(" (100)"), 255)
            self.assertGreater(len(long_saved.stem), 60, "cut far more than needed")

            # WebKitGTK itself hands the override over as "_"; where an engine does not, our rules
            # remove it. Either way it never reaches the file's name.
            self.keys(main, "2")
            self.answer(shell, "the save dialog for the name with an override", name="保存文件")
            bidi_saved = wait_until(lambda: next((p for p in downloads.iterdir() if p.suffix == ".exe"), None), 10,
                                    what="the file named without its override")
            self.assertIn(bidi_saved.name, ["报表_fdp.exe", "报表fdp.exe"])
            self.assertEqual(sorted(p.name for p in downloads.iterdir()), sorted([long_saved.name, bidi_saved.name]))

            # The window still answers its page and the user.
            self.keys(main, "r")
            wait_until(lambda: {"still": "/"} in backend.reports(), 10, what="the page answering")
            size = len("报表".encode())
            lines = wait_until(lambda: len(self.downloads_lines(shell)) >= 2 and self.downloads_lines(shell), 10,
                               what="a record per download")
            self.assertEqual(lines, [f"下载 {long_saved.name} ({size} 字节): 已保存到 {long_saved}",
                                     f"下载 {bidi_saved.name} ({size} 字节): 已保存到 {bidi_saved}"])
            self.close_cleanly(shell)

    def test_an_answer_that_is_a_file_keeps_the_page_and_error_pages_are_shown_as_served(self):
        export = {"type": "text/csv", "body": EXPORT_BODY.replace("\\n", "\n"),
                  "headers": {"Content-Disposition": "attachment; filename=export.csv"}}
        error_page = {"type": "text/html; charset=utf-8", "body": ERROR_PAGE}
        files = {"/export": export, "/export-by-month": export,
                 "/orders/404": dict(error_page, status=404), "/orders/500": dict(error_page, status=500)}
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(EXPORTS_SCRIPT, EXPORTS_HTML), files)
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            main = shell.find_window()
            # A link and a form post whose answers are files: the save dialog, and the page stays.
            for key in ("1", "2"):
                self.keys(main, key)
                self.answer(shell, "the save dialog", name="保存文件", keys=("Escape",))
            self.keys(main, "r")
            wait_until(lambda: {"still": "/"} in backend.reports(), 10, what="the page still there")
            # The back-end's own error pages stand in the window as it served them.
            self.keys(main, "3")
            wait_until(lambda: {"served": "/orders/500"} in backend.reports(), 30, what="both error pages")
            self.assertIn({"served": "/orders/404"}, backend.reports())
            failures = [r.message for r in shell.records(strict=False) if "页面加载失败" in r.message]
            self.assertEqual(failures, [], "no notice for a download or a page the server answered")
            self.close_cleanly(shell)

    def test_a_close_request_while_the_context_menu_is_open_closes_the_menu_and_the_window(self):
        # GTK gives a close request to nobody while a menu holds the grab: from the taskbar or at
        # logout the window would stay. The menu goes, then the window, as with no menu.
        with self.session() as shell:
            shell.wait_ready()
            main = shell.find_window()
            wait_until(shell.stage.record.navigated, 30, what="the back-end's page")
            before = set(self.windows_named("."))
            self.xdotool("mousemove", "--window", str(main), "300", "300", "click", "3")
            wait_until(lambda: set(self.windows_named(".")) - before, 10, what="the context menu")
            self.close_cleanly(shell)

    def test_keys_reload_print_and_never_go_back_or_zoom(self):
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(KEYS_SCRIPT, PRINT_BUTTON))
            shell.start()
            shell.wait_ready()
            loads = lambda: [r for r in backend.reports() if "loaded" in r]  # noqa: E731
            wait_until(loads, 30, what="the page")
            main = shell.find_window()
            width = loads()[0]["width"]
            # There is somewhere to go back to.
            self.assertGreater(loads()[0]["history"], 1, "nothing to go back to: the back keys would prove nothing")

            self.keys(main, "F5")
            wait_until(lambda: len(loads()) == 2, 15, what="F5's reload")
            self.keys(main, "ctrl+r")
            wait_until(lambda: len(loads()) == 3, 15, what="Ctrl+R's reload")

            # The back keys and button do nothing; the zoom keys are off.
            self.keys(main, "alt+Left", "BackSpace", "XF86Back", "ctrl+plus", "ctrl+minus", "ctrl+minus")
            self.xdotool("mousemove", "--window", str(main), "300", "300", "click", "8")
            self.xdotool("keydown", "ctrl")
            self.xdotool("click", "--repeat", "3", "5")
            self.xdotool("keyup", "ctrl")
            self.keys(main, "w")
            home = f"http://localhost:{PORT}/?second"
            measured = wait_until(lambda: [r for r in backend.reports() if "at" in r], 15, what="the page's width")
            self.assertEqual(measured, [{"width": width, "at": home}], "the page was left or zoomed")
            self.assertEqual(len(loads()), 3)

            # Ctrl+P and the page's own print() both open the print dialog, and nothing waits for it:
            # cancelled, nothing is printed; printed to a file, the page is in it.
            output = shell.stage.root / "output.pdf"  # the file printer's default, in the working folder
            self.keys(main, "ctrl+p")
            self.answer(shell, "the print dialog", name="打印", shot="print", keys=("Escape",))
            self.click(main)
            dialog = self.dialog(shell, "打印", "the print dialog of window.print()")
            wait_until(lambda: {"printed": True} in backend.reports(), 10, what="print() to return")
            self.assertFalse(output.exists(), "a cancelled print dialog printed")
            self.print_to_file(dialog, output, "the printed file")
            self.close_cleanly(shell)

    def test_a_same_origin_pop_up_opens_prints_and_closes_and_another_site_opens_nothing(self):
        files = {"/preview": {"type": "text/html; charset=utf-8", "body": PREVIEW_PAGE, "headers": {}}}
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(OPENER_SCRIPT), files)
            shell.start()
            shell.wait_ready()
            wait_until(lambda: backend.reports(), 30, what="the page")
            main = shell.find_window()
            home = f"http://localhost:{PORT}/"

            self.keys(main, "x")
            wait_until(lambda: {"foreign_window": True} in backend.reports(), 10, what="the refused pop-up")
            self.assertEqual(self.windows_named("example"), [])

            self.keys(main, "o")
            popup = self.dialog(shell, "出库单预览", "the pop-up titled by its page")
            report = wait_until(lambda: next((r for r in backend.reports() if "popup" in r), None), 10,
                                what="the pop-up's page")
            self.assertEqual(report, {"popup": home + "preview", "opener": home, "storage": "0042"})
            # Centred on the window that opened it.
            outer, inner = self.x11.info(main), self.x11.info(popup)
            self.assertEqual((inner["x"] + inner["width"] // 2, inner["y"] + inner["height"] // 2),
                             (outer["x"] + outer["width"] // 2, outer["y"] + outer["height"] // 2))
            self.shoot(popup, "popup")

            self.click(popup)
            self.answer(shell, "the pop-up's print dialog", name="打印", keys=("Escape",))
            wait_until(lambda: {"popup_printed": True} in backend.reports(), 10, what="the pop-up's print()")

            self.keys(popup, "c")
            self.gone(popup, "the pop-up closed by its page")
            self.assertIn(main, self.windows_named("."), "the main window went with it")

            # A pop-up that prints and closes at once closes once its print dialog is answered.
            output = shell.stage.root / "output.pdf"  # the file printer's default, in the working folder
            self.keys(main, "o")
            popup = self.dialog(shell, "出库单预览", "the pop-up again")
            self.keys(popup, "p")
            dialog = self.dialog(shell, "打印", "the print dialog of print-then-close")
            self.assertIn(popup, self.windows_named("出库单预览"), "the pop-up closed under its print dialog")
            self.print_to_file(dialog, output, "the pop-up's page printed")
            self.gone(popup, "the pop-up, printed")
            self.assertIn(main, self.windows_named("."), "the main window went with it")
            self.close_cleanly(shell)


if __name__ == "__main__":
    unittest.main()
