"""End-to-end tests of the Windows shell and the engine's browser process, on the engine double:
a start while an earlier browser process still holds the data folder (retried, then asked about),
a close that waits (bounded) for the browser process to give the folder back, and the engine
looked for again when the browser process is lost.

The double's browser process stays DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS after its last web
view closed, holding the data folder through a lock file there (double-browser.lock, "never" for
one that outlives the program); DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE=N makes the next N web view
creations find the folder in use."""

import os
import shutil

from wine_display import EXIT_TIMEOUT, START_TIMEOUT, run_wine
from wine_shell import (ENGINE_DOUBLE, PAGE, TITLE, ShellOnDisplay, local_app_dir, wait_until,
                        windows_path)

READY = "✅ 窗口创建完成"
IN_USE = "0x800700AA"
RETRIED = "WebView2 数据文件夹仍被上一次打开的窗口占用"
ASKED = "询问用户"
QUIT_QUIETLY = "[INFO][deskview] 上一次打开的窗口仍在关闭，已按用户的选择退出，程序未启动"
BROWSER_EXITED = "已退出，数据文件夹已释放"
NOT_WAITED = "[WARN][deskview] WebView2 浏览器进程在 5 秒内没有退出，不再等待"
INSTALL_ADVICE = "请安装"
STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
CLIENTS_KEY = "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + STABLE
STATE_KEY = "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\" + STABLE


def folder_lock():
    return os.path.join(local_app_dir(), "EBWebView", "double-browser.lock")


class BrowserProcessTestCase(ShellOnDisplay):
    def setUp(self):
        super().setUp()
        self.others = []  # earlier starts of a test that starts more than one
        self.addCleanup(self.end_others)

    def end_others(self):
        for process in self.others:
            if process.poll() is None:
                process.kill()
                process.wait(EXIT_TIMEOUT)

    def start_again(self, **options):
        """A further start; the one before stays in `others`."""
        self.others.append(self.process)
        return self.start(**options)

    def in_use_answers(self):
        return [c for c in self.engine_events("controller_created") if c["result"] == IN_USE]

    def log_text(self):
        return "\n".join(self.log_records())


class StartWhileTheFolderIsHeld(BrowserProcessTestCase):
    """The engine's "in use" answer at a start: retried from a new environment, never the advice
    to install an engine that is there."""

    def test_in_use_answers_are_retried_and_the_page_comes(self):
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE": "2"})
        window = self.find_window()
        self.wait_for_log(READY)
        self.assertEqual([c["result"] for c in self.engine_events("controller_created")],
                         [IN_USE, IN_USE, "0x00000000"])
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 3, "a new environment for each try")
        self.assertEqual(len([r for r in self.log_records() if RETRIED in r]), 2, self.log_records())
        self.assertNotIn(INSTALL_ADVICE, self.log_text())
        self.assertEqual(self.dialogs(window), [], "asked although the retries were enough")
        self.assertEqual(self.close_window(window), 0)

    def test_a_start_while_the_last_ones_browser_process_still_holds_the_folder(self):
        # The first one's browser process outlives it: the close waits for it, in vain, a few
        # seconds; meanwhile a new start is a new instance (the first let go of it) whose web
        # view finds the folder in use until that browser process is gone.
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS": "never"})
        window = self.find_window()
        self.wait_for_log(READY)
        first = self.process
        self.display.x11.close(window)
        wait_until(lambda: os.path.exists(folder_lock()), 30, "the browser process held the folder")
        second = self.start_again()
        wait_until(self.in_use_answers, START_TIMEOUT, "the second start found the folder in use")
        self.assertIsNone(second.poll())
        os.remove(folder_lock())  # the browser process has ended
        shown = "[INFO][app_lib] ✅ 窗口已导航到 %s 并显示" % PAGE
        wait_until(lambda: self.log_records().count(shown) == 2, START_TIMEOUT, "the second start showed the page")
        self.assertEqual(first.wait(EXIT_TIMEOUT), 0)
        log = self.log_records()
        self.assertIn(NOT_WAITED, log)
        self.assertTrue(any(RETRIED in r for r in log), log)
        self.assertNotIn(INSTALL_ADVICE, self.log_text())
        self.assertNotIn("程序已在运行", "\n".join(second.lines.rest()), "the second start was turned away")
        self.assertEqual(self.close_window(self.find_window()), 0)

    def test_when_it_lasts_the_user_is_asked_and_retry_brings_the_page(self):
        # The first try and every retry find the folder in use.
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE": "6"})
        # The window is still hidden: the question stands alone. Return is 重试.
        self.answer(None, ["Return"], shot="windows-busy-question.png", timeout=60)
        self.wait_for_log(READY)
        log = self.log_records()
        asked = [i for i, r in enumerate(log) if ASKED in r]
        self.assertEqual(len(asked), 1, log)
        self.assertIn("[INFO][deskview] 用户选择重试，再次创建 WebView2 环境", log[asked[0]:])
        self.assertEqual(len(self.in_use_answers()), 6)
        self.assertNotIn(INSTALL_ADVICE, self.log_text())
        self.assertEqual(self.close_window(self.find_window()), 0)

    def test_exit_on_the_question_ends_the_program_quietly(self):
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE": "6"})
        self.answer(None, ["Escape"], timeout=60)
        self.assertEqual(self.process.wait(EXIT_TIMEOUT), 0)
        log = self.log_records()
        self.assertEqual([r for r in log if "退出" in r], [QUIT_QUIETLY])
        self.assertNotIn("error while running deskview application", self.log_text())
        self.assertNotIn(INSTALL_ADVICE, self.log_text())
        self.assertFalse(any("窗口创建完成" in r for r in log), "the start-up never reached a window")
        # What follows the quit is only the end of the back-end that started meanwhile.
        self.assertTrue(all(self.CLEANUP_RECORD.match(r) for r in log[log.index(QUIT_QUIETLY) + 1:]), log)
        self.assert_backend_ended_with_the_program(log)
        wait_until(lambda: not self.dialogs(None), 30, "no window of it was left")


class CloseWaitsForTheBrowserProcess(BrowserProcessTestCase):
    """On close the program ends once the engine's browser process has given the data folder
    back, or after a few seconds; an engine that cannot tell ends it at once."""

    def close_and_read(self, **options):
        self.start(**options)
        window = self.find_window()
        self.wait_for_log(READY)
        self.assertEqual(self.close_window(window), 0)
        return self.log_records()

    def test_the_program_ends_after_the_browser_process_has_exited(self):
        log = self.close_and_read(env={"DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS": "1500"})
        self.assertIn(BROWSER_EXITED, log[-1])
        self.assertLess(log.index("[INFO][app_lib] JobObject 已关闭"), len(log) - 1)
        engine = self.engine()
        lingers = [i for i, line in enumerate(engine) if line.get("event") == "browser_process_lingers"]
        exited = [i for i, line in enumerate(engine) if line.get("event") == "browser_process_exited"]
        self.assertEqual(len(lingers), 1)
        self.assertEqual([engine[i]["handlers"] for i in exited], [1], "the program heard it, still running")
        self.assertLess(lingers[0], exited[0])
        self.assertFalse(os.path.exists(folder_lock()))

    def test_the_program_ends_all_the_same_when_the_browser_process_stays(self):
        log = self.close_and_read(env={"DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS": "never"})
        self.assertEqual(log[-1], NOT_WAITED)
        self.assertEqual(self.engine_events("browser_process_exited"), [])

    def test_an_engine_that_cannot_tell_ends_the_program_at_once(self):
        log = self.close_and_read(env={"DESKVIEW_ENGINE_DOUBLE_OLD_ENVIRONMENT": "1"})
        self.assertEqual(log[-1], "[INFO][app_lib] JobObject 已关闭")
        self.assertEqual(self.engine_calls("add_BrowserProcessExited"), [])


class EngineFoundAgain(BrowserProcessTestCase):
    """After an update the version loaded at the start may be gone: when the browser process is
    lost, the engine is looked for again, through its registration."""

    def register(self, folder):
        for key, name, value in ((CLIENTS_KEY, "pv", "121.0.2277.83"), (STATE_KEY, "EBWebView", windows_path(folder))):
            status, out, err = run_wine(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                                        self.display.xvfb.display)
            self.assertEqual(status, 0, out + err)

    def forget_registration(self):
        for key in (CLIENTS_KEY, STATE_KEY):
            run_wine(["reg", "delete", key, "/f"], self.display.xvfb.display)

    def test_a_lost_browser_process_loads_the_engine_the_registration_names_now(self):
        copies = {}
        for name in ("A", "B"):
            copies[name] = os.path.join(self.stage, "runtime " + name)
            shutil.copytree(ENGINE_DOUBLE, copies[name])
        self.addCleanup(self.forget_registration)
        self.register(copies["A"])
        self.start(env={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": ""})
        window = self.find_window()
        self.wait_for_log("✅ 窗口已导航到 " + PAGE)
        modules = lambda: [c["module"].lower() for c in self.engine_calls("CreateEnvironment")]  # noqa: E731
        dll = "\\ebwebview\\x64\\embeddedbrowserwebview.dll"
        self.assertEqual(modules(), [windows_path(copies["A"]).lower() + dll])
        self.assertEqual(self.engine_calls("CreateEnvironment")[0]["runtime_type"], 0, "an installed runtime")

        self.register(copies["B"])  # updated meanwhile; A might as well be gone
        self.page_does(process_failed=0)
        try:
            wait_until(lambda: len(modules()) == 2, START_TIMEOUT, "a new environment was asked for")
        except AssertionError as timed_out:
            raise AssertionError("%s; the log holds %r" % (timed_out, self.log_records())) from None
        self.assertEqual(modules()[1], windows_path(copies["B"]).lower() + dll)
        self.wait_for_log("的网页视图已重新创建，已重新载入 " + PAGE)
        self.assertEqual(len(modules()), 2, "one browser process lost, one new environment")
        changed = [r for r in self.log_records() if r.startswith("[INFO][deskview] WebView2 运行时已改用 ")]
        self.assertEqual(len(changed), 1, self.log_records())
        self.assertIn("runtime B", changed[0])
        self.assertEqual(self.close_window(window), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
