"""End-to-end tests of the web view's life in the Windows shell, on the WebView2 engine's double:
how it is made (by the engine's completions, with the loop serving whatever else arrives), what
the shell does when a load fails or an engine process goes away, and how it ends with the user's
session."""

import os
import unittest

from wine_display import EXIT_TIMEOUT
from wine_shell import PAGE, PROBE, ShellOnDisplay, backend_processes, health, notice_button, wait_until

READY = "✅ 窗口创建完成"
CLOSE_LINES = "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程..."
# Long enough for anything a test does meanwhile; the program must never wait it out.
SLOW_ENGINE_MS = 25000


def position(lines, **wanted):
    """Index of the first record line that has every key/value of `wanted`."""
    for index, line in enumerate(lines):
        if all(line.get(key) == value for key, value in wanted.items()):
            return index
    raise AssertionError("no line with %r" % (wanted,))


class Creation(ShellOnDisplay):
    """The web view is made by a chain of the engine's completions; nothing waits for them."""

    def test_the_chain_runs_in_order_and_ends_with_the_first_document(self):
        self.start()
        window = self.find_window()
        self.wait_for_log(READY)
        engine = self.engine()
        order = [
            position(engine, call="CreateEnvironment"),
            position(engine, event="environment_created"),
            position(engine, call="CreateController"),
            position(engine, event="controller_created"),
            position(engine, call="Settings.put_IsBuiltInErrorPageEnabled", value=False),
            position(engine, call="add_NavigationStarting"),
            position(engine, call="add_ProcessFailed"),
            position(engine, call="AddScript"),
            max(i for i, line in enumerate(engine) if line.get("event") == "script_added"),
            position(engine, call="Navigate", uri="about:blank"),
            position(engine, event="navigated", uri="about:blank"),
        ]
        self.assertEqual(order, sorted(order), "out of order: %r" % order)
        self.assertEqual(len(self.engine_events("script_added")), len(self.engine_calls("AddScript")))
        self.assertEqual(self.close_window(window), 0)

    def test_a_close_while_the_engine_starts_ends_the_program_without_a_word_of_webview2(self):
        self.start(engine_delay_ms=SLOW_ENGINE_MS)
        window = self.find_window()
        wait_until(lambda: self.engine_calls("CreateEnvironment"), 30, "the engine was asked for its environment")
        self.assertEqual(self.engine_events("environment_created"), [])
        self.assertEqual(self.close_window(window), 0)
        log = "\n".join(self.log_records())
        self.assertNotIn("WebView2", log, "no false word of a missing engine")
        self.assertNotIn("error while running deskview application", log)
        self.assertEqual(self.engine_calls("CreateController"), [])
        wait_until(lambda: not backend_processes(self.stage), 30, "no back-end was left")

    def test_a_close_while_the_web_view_is_made_ends_the_program_without_a_word_of_webview2(self):
        # The engine gives the web view up with E_ABORT from inside DestroyWindow, before the
        # window itself hears that it goes.
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_CONTROLLER_DELAY_MS": str(SLOW_ENGINE_MS)})
        window = self.find_window()
        wait_until(lambda: self.engine_calls("CreateController"), 30, "the web view was asked for")
        self.assertEqual(self.close_window(window), 0)
        self.assertEqual([e["result"] for e in self.engine_events("controller_created")], ["0x80004004"])
        log = "\n".join(self.log_records())
        self.assertNotIn("WebView2", log, "no false word of a missing engine")
        self.assertNotIn("error while running deskview application", log)
        wait_until(lambda: not backend_processes(self.stage), 30, "no back-end was left")

    def test_a_quit_message_while_the_engine_starts_ends_the_program(self):
        self.start(engine_delay_ms=SLOW_ENGINE_MS)
        self.find_window()
        wait_until(lambda: self.engine_calls("CreateEnvironment"), 30, "the engine was asked for its environment")
        self.assertEqual(self.post_quit(), {"posted": True})
        self.assertEqual(self.process.wait(EXIT_TIMEOUT), 0)
        log = "\n".join(self.log_records())
        self.assertNotIn("WebView2", log)
        self.assertNotIn("error while running deskview application", log)
        self.assertEqual(self.engine_events("environment_created"), [])
        wait_until(lambda: not backend_processes(self.stage), 30, "no back-end was left")

    def test_a_second_start_while_the_engine_starts_is_answered(self):
        first = self.start(engine_delay_ms=SLOW_ENGINE_MS)
        window = self.find_window()
        wait_until(lambda: self.engine_calls("CreateEnvironment"), 30, "the engine was asked for its environment")
        second = self.start(engine_delay_ms=SLOW_ENGINE_MS)
        # The first one's loop serves the request at once (a busy one would leave it unanswered,
        # and the second would say so), long before the engine answers.
        self.assertEqual(second.wait(EXIT_TIMEOUT), 0)
        said = [line for line in second.lines.rest() if "程序已在运行" in line]
        self.assertEqual(len(said), 1, second.lines.seen)
        self.assertIn("✅ 程序已在运行，已将其窗口带到前台", said[0])
        self.assertEqual(self.engine_events("environment_created"), [], "the engine had not answered yet")
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 1, "the second start made no engine")
        self.process = first
        self.assertIsNone(first.poll())
        self.assertEqual(self.close_window(window), 0)


class EngineTrouble(ShellOnDisplay):
    """Failed loads and lost engine processes: never the engine's page, never a dead window."""

    def shown_page(self):
        """Starts the shell and waits until it shows the back-end's page."""
        self.start()
        window = self.find_window()
        self.wait_for_log(READY)
        wait_until(lambda: [n for n in self.engine_events("navigated") if n["uri"] == PAGE], 30,
                   "the back-end's page was loaded")
        return window

    def notices(self):
        return [n for n in self.engine_events("navigated") if "html" in n]

    def test_a_failed_load_shows_the_shells_notice_and_no_engine_page(self):
        window = self.shown_page()
        self.page_does(fail_next_navigation=12)  # the connection refused
        self.page_does(navigate=PAGE + "/orders")
        failed = wait_until(lambda: self.engine_events("navigation_failed"), 30, "the load failed")
        self.assertEqual(failed[0]["error_page"], False, "the engine's own error page was left on")
        notice = wait_until(self.notices, 30, "the shell's notice was shown")[0]
        self.assertEqual(notice["uri"], "about:blank")
        self.assertIn("重试", notice["html"])
        self.assertEqual(self.close_window(window), 0)

    def test_the_notices_buttons_reach_the_shell_only_while_their_own_notice_is_shown(self):
        window = self.shown_page()
        # On the back-end's page a button's address does nothing but be refused.
        navigates_before = len(self.engine_calls("Navigate")) + len(self.engine_calls("ExecuteScript"))
        self.page_does(navigate="deskview-notice:1/retry")
        wait_until(lambda: len(self.engine_events("navigation_cancelled")) == 1, 30, "the address was refused")
        self.page_does(fail_next_navigation=12)
        self.page_does(navigate=PAGE + "/orders")
        first = notice_button(wait_until(self.notices, 30, "the shell's notice was shown")[-1]["html"], "retry")
        self.assertEqual(len(self.engine_calls("Navigate")) + len(self.engine_calls("ExecuteScript")), navigates_before,
                         "the refused button did something")
        # On the notice its button loads the page again.
        self.page_does(navigate=first)
        wait_until(lambda: len(self.engine_events("navigation_cancelled")) == 2, 30, "the button was pressed")
        wait_until(lambda: [n for n in self.engine_events("navigated")[-1:] if n["uri"] == PAGE + "/orders"], 30,
                   "the page was loaded again")
        # A second notice: the first one's button, pressed late, reaches nothing; its own does.
        self.page_does(fail_next_navigation=12)
        self.page_does(navigate=PAGE + "/stock")
        second = notice_button(wait_until(lambda: len(self.notices()) == 2 and self.notices(), 30,
                                          "the second notice was shown")[-1]["html"], "retry")
        self.assertNotEqual(second, first)
        navigates_before = len(self.engine_calls("Navigate"))
        self.page_does(navigate=first)
        wait_until(lambda: len(self.engine_events("navigation_cancelled")) == 3, 30, "the old button was pressed")
        self.page_does(navigate=second)
        wait_until(lambda: len(self.engine_events("navigation_cancelled")) == 4, 30, "the new button was pressed")
        wait_until(lambda: [n for n in self.engine_events("navigated")[-1:] if n["uri"] == PAGE + "/stock"], 30,
                   "the page was loaded again")
        self.assertEqual([c["uri"] for c in self.engine_calls("Navigate")[navigates_before:]], [PAGE + "/stock"],
                         "only the shown notice's button loaded anything")
        self.assertEqual(self.close_window(window), 0)

    def test_a_link_whose_answer_is_a_file_keeps_the_page_and_asks_where_to_save_it(self):
        window = self.shown_page()
        # The engine ends the navigation as aborted with no HTTP status, then starts the download.
        self.page_does(navigate=PAGE + "/export/sales", attachment="销售报表.csv", bytes=31)
        self.answer(window, ["Return"], title="保存文件")
        wait_until(lambda: os.path.isfile(os.path.join(self.downloads, "销售报表.csv")), 30, "the file was saved")
        self.assertEqual(len(self.engine_events("navigation_became_download")), 1)
        self.assertEqual(self.engine_events("navigated")[-1]["uri"], PAGE, "the page stayed")
        self.assertEqual(self.notices(), [])
        self.assertFalse([r for r in self.log_records() if "页面加载失败" in r or "无法载入" in r])
        self.assertEqual(self.close_window(window), 0)

    def test_the_back_ends_error_pages_are_shown_as_served_and_only_unreachable_is_explained(self):
        window = self.shown_page()
        for status in (404, 500):
            self.page_does(navigate=PAGE + "/orders/%d" % status, http_status=status)
        # Then a server that cannot be reached: the one failure the shell explains. Its notice
        # comes after anything the error pages could have brought.
        self.page_does(fail_next_navigation=12)
        self.page_does(navigate=PAGE + "/stock")
        wait_until(self.notices, 30, "the shell's notice was shown")
        served = [(n["uri"], n.get("http_status")) for n in self.engine_events("navigated") if "html" not in n]
        self.assertEqual(served[-2:], [(PAGE + "/orders/404", 404), (PAGE + "/orders/500", 500)])
        self.assertEqual(len(self.notices()), 1)
        failures = [r for r in self.log_records() if "页面加载失败" in r]
        self.assertEqual(len(failures), 1, failures)
        self.assertIn(PAGE + "/stock", failures[0])
        self.assertEqual(self.close_window(window), 0)

    def test_the_engines_helper_processes_are_logged_as_what_they_are_and_nothing_more(self):
        window = self.shown_page()
        kinds = [(3, "框架的页面进程"), (4, "实用工具进程"), (5, "沙盒辅助进程"), (6, "GPU 进程"), (7, "插件进程"),
                 (8, "插件代理进程"), (9, "未知进程")]
        for kind, _ in kinds:
            self.page_does(process_failed=kind, reason=3, exit_code=5, description="helper")
        expected = ["[WARN][deskview] WebView2 %s已退出 (窗口 main; 原因 3, 退出码 5, helper)" % name for _, name in kinds]
        wait_until(lambda: [r for r in self.log_records() if "已退出 (窗口 main" in r] == expected, 30,
                   "each was logged as what it is")
        self.assertEqual(self.engine_calls("Reload"), [])
        self.assertEqual(len(self.engine_calls("CreateController")), 1)
        self.assertEqual(self.notices(), [])
        self.assertEqual(self.close_window(window), 0)

    def test_a_page_process_lost_twice_is_reloaded_once_then_explained(self):
        window = self.shown_page()
        self.page_does(process_failed=1, reason=3, exit_code=-1073741819)
        wait_until(lambda: self.engine_calls("Reload"), 30, "the page was loaded again")
        self.page_does(process_failed=1, reason=3, exit_code=-1073741819)
        notice = wait_until(self.notices, 30, "the shell's notice was shown")[0]
        self.assertIn("页面意外停止", notice["html"])
        self.assertEqual(len(self.engine_calls("Reload")), 1)
        self.assertEqual(self.close_window(window), 0)

    def test_a_page_that_stops_responding_is_asked_about_once_it_persists(self):
        window = self.shown_page()
        # The engine says so at once and again every half second here, while the page is stuck.
        self.page_does(hang=True, every_ms=500)
        # Enter waits (a reload loses what the page holds); the question comes back while it goes on.
        self.answer(window, ["Return"], shot="windows-unresponsive.png")
        self.wait_for_log("等待窗口 main 的页面恢复响应")
        self.answer(window, ["shift+Tab", "Return"])
        self.wait_for_log("重新加载没有响应的页面 " + PAGE)
        wait_until(lambda: self.engine_events("responsive"), 30, "the reload ended the hang")
        self.assertEqual(len(self.engine_calls("Reload")), 1)
        reports = [r for r in self.log_records() if r == "[WARN][deskview] 窗口 main 的页面没有响应 (%s)" % PAGE]
        self.assertGreaterEqual(len(reports), 2 + 3, "asked only once the reports went on")
        self.assertEqual(self.notices(), [])
        self.assertEqual(self.close_window(window), 0)

    def test_a_lost_page_process_is_loaded_again(self):
        window = self.shown_page()
        loaded = len(self.engine_events("navigated"))
        self.page_does(process_failed=1)
        wait_until(lambda: self.engine_events("process_failed"), 30, "the page process was lost")
        wait_until(lambda: len(self.engine_events("navigated")) > loaded, 30, "the page was loaded again")
        self.assertEqual(self.engine_events("navigated")[-1]["uri"], PAGE)
        self.assertIsNone(self.process.poll())
        self.assertEqual(self.close_window(window), 0)

    def test_a_lost_browser_process_makes_the_web_view_again_on_the_same_page(self):
        window = self.shown_page()
        own_scripts = len(self.engine_calls("AddScript"))
        # A pop-up of the page goes with the browser process; the page that opened it starts afresh.
        self.page_does(new_window=PAGE + "/print/delivery?id=7")
        wait_until(lambda: self.engine_events("popup_opened"), 30, "the pop-up opened")
        self.page_does(popup=True, title="送货单 7")
        self.assertIsNotNone(self.display.probe(PROBE, "送货单 7"), "no pop-up window")
        scripts = len(self.engine_calls("AddScript"))
        controllers = len(self.engine_calls("CreateController"))
        self.page_does(process_failed=0)
        wait_until(lambda: len(self.engine_calls("CreateController")) == controllers + 1, 30,
                   "the window's web view was made again")
        self.wait_for_log("的网页视图已重新创建，已重新载入 " + PAGE)
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 2, "a new environment for the new web view")
        self.assertEqual(len(self.engine_calls("AddScript")), scripts + own_scripts, "every script of the window again")
        self.assertEqual(self.engine_events("navigated")[-1]["uri"], PAGE)
        self.assertIn("[WARN][deskview] WebView2 浏览器进程已退出，正在重新创建 WebView2 环境", self.log_records())
        self.assertEqual(self.display.x11.info(window)["map_state"], "viewable")
        self.assertIsNone(self.display.probe(PROBE, "送货单 7", timeout=0), "the pop-up was closed")
        self.assertEqual(self.close_window(window), 0)


class SessionEnd(ShellOnDisplay):
    def test_the_end_of_the_session_closes_as_the_close_button_does(self):
        self.start()
        self.find_window()
        self.wait_for_log(READY)
        pid = self.started_pid()
        answer = self.end_session()
        self.assertEqual(answer["allowed"], True)
        self.assertGreaterEqual(answer["windows"], 2, "the window and the runtime's own")
        self.assertEqual(self.process.wait(EXIT_TIMEOUT), 0)
        self.assertEqual(self.records_at_close()[-3:], [
            CLOSE_LINES,
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
        ])
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")
        self.assertIsNone(health())


if __name__ == "__main__":
    unittest.main()
