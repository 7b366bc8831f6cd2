"""Printing at the counter on the Windows runtime: the real program in a Wine window against the
engine double, with the installation's printing.json in the user's settings folder."""

import json
import os

from wine_shell import PAGE, PROBE, ShellOnDisplay, envelope, health, roaming_app_dir, wait_until

VK_P = ord("P")
PRINT_MESSAGE = "deskview:print"
MM = 25.4
DEFAULT_MARGIN_IN = round(1 / 2.54, 3)  # the engine's own, for a side the page leaves alone
RECEIPT_PAGE = PAGE + "/print/receipt?id=7"


def inches(mm):
    return round(mm / MM, 3)


class Printing(ShellOnDisplay):
    """window.print() and Ctrl+P, as the installation's setting says."""

    def settings(self, **values):
        os.makedirs(roaming_app_dir(), exist_ok=True)
        with open(os.path.join(roaming_app_dir(), "printing.json"), "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False)

    def start_shown(self, **env):
        self.start(env=env)
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        return window

    def page_prints(self, popup=False, source=PAGE):
        """The page's print(), as the program's document script posts it."""
        self.page_does(popup=popup, source=source, message=PRINT_MESSAGE)

    def prints(self, count):
        return wait_until(lambda: len(self.engine_calls("Print")) == count and self.engine_calls("Print"), 30,
                          "%d prints reached the engine" % count)

    def print_records(self):
        return [r for r in self.log_records() if r.startswith("[INFO][deskview] 静默打印: ")]

    def open_popup(self, address=RECEIPT_PAGE):
        self.page_does(new_window=address)
        wait_until(lambda: any(e.get("event") == "navigated" and e["uri"] == address for e in self.engine()), 30,
                   "the pop-up loaded its page")
        self.page_does(popup=True, title="小票 7")
        popup = self.display.probe(PROBE, "小票 7")
        self.assertIsNotNone(popup, "no pop-up window titled by its page")

    def test_silent_prints_go_to_the_printer_of_the_pages_paper_with_its_size_margins_and_copies(self):
        self.settings(silent=True, printer="Office", printers={"receipt": "Receipt-80"}, copies=2)
        main = self.start_shown(DESKVIEW_ENGINE_DOUBLE_PRINTERS="Office|Receipt-80")
        routing = [c for c in self.engine_calls("AddScript") if PRINT_MESSAGE in c["script"]]
        self.assertEqual(len(routing), 1, "the page's print() is routed to the window")
        cases = [
            # the page's @page rules; printer, width and height (mm), margins top, right, bottom, left (mm)
            ({"size": "80mm 200mm", "margin-top": "0px", "margin-left": "3mm"},
             "Receipt-80", (80, 200), (0, None, None, 3)),
            ({"size": "A4"}, "Office", (210, 297), (None,) * 4),
            ({"size": "A5 landscape", "margin-top": "1cm", "margin-right": "1cm", "margin-bottom": "1cm",
              "margin-left": "1cm"}, "Office", (210, 148), (10, 10, 10, 10)),
            # No size of its own: the default printer of the setting, the engine's paper.
            ({}, "Office", None, (None,) * 4),
        ]
        for number, (css, _, _, _) in enumerate(cases, 1):
            self.page_does(page_css=css)
            self.page_prints()
            self.prints(number)
            wait_until(lambda: len(self.engine_events("printed")) == number, 30, "the print was handed over")
        calls = self.engine_calls("Print")
        for call, (css, printer, size, margins) in zip(calls, cases):
            with self.subTest(css=css):
                self.assertEqual(call["printer"], printer)
                self.assertEqual(call["copies"], 2)
                self.assertFalse(call["landscape"], "the page's own width and height, never turned")
                if size:
                    self.assertEqual((call["page_width_in"], call["page_height_in"]), (inches(size[0]), inches(size[1])))
                else:
                    self.assertEqual((call["page_width_in"], call["page_height_in"]), (8.5, 11))
                self.assertEqual(call["margins_in"],
                                 [DEFAULT_MARGIN_IN if m is None else inches(m) for m in margins])
        self.assertEqual([e["status"] for e in self.engine_events("printed")], [0] * len(cases))
        self.assertEqual(self.print_records(), [
            "[INFO][deskview] 静默打印: 打印机“Receipt-80”，纸张 80×200 mm，2 份，已交给打印机",
            "[INFO][deskview] 静默打印: 打印机“Office”，纸张 210×297 mm，2 份，已交给打印机",
            "[INFO][deskview] 静默打印: 打印机“Office”，纸张 210×148 mm，2 份，已交给打印机",
            "[INFO][deskview] 静默打印: 打印机“Office”，纸张 页面未指定，2 份，已交给打印机",
        ])
        # Ctrl+P prints the same way, and the engine's own print does not run.
        self.page_does(key=VK_P, ctrl=True)
        pressed = wait_until(lambda: self.engine_events("key"), 30, "the key was pressed")[0]
        self.assertFalse(pressed["engine_acts"])
        self.prints(len(cases) + 1)
        self.assertEqual(self.engine_events("print_preview"), [], "no dialog, no preview")
        self.assertEqual(self.close_window(main), 0)

    def test_without_the_setting_print_and_ctrl_p_show_the_engines_preview(self):
        main = self.start_shown()
        self.page_prints()
        wait_until(lambda: self.engine_events("print_preview"), 30, "the engine's preview opened")
        self.page_does(key=VK_P, ctrl=True)
        pressed = wait_until(lambda: self.engine_events("key"), 30, "the key was pressed")[0]
        self.assertTrue(pressed["engine_acts"])
        self.assertEqual(self.engine_calls("Print"), [])
        self.assertEqual(self.print_records(), [])
        self.assertEqual(self.close_window(main), 0)

    def test_a_runtime_without_the_hosts_print_keeps_the_preview_and_says_so_once(self):
        self.settings(silent=True)
        main = self.start_shown(DESKVIEW_ENGINE_DOUBLE_NO_PRINT="1")
        self.assertEqual([c for c in self.engine_calls("AddScript") if PRINT_MESSAGE in c["script"]], [])
        self.page_does(key=VK_P, ctrl=True)
        pressed = wait_until(lambda: self.engine_events("key"), 30, "the key was pressed")[0]
        self.assertTrue(pressed["engine_acts"])
        self.open_popup()
        self.page_does(popup=True, key=VK_P, ctrl=True)
        wait_until(lambda: len(self.engine_events("key")) == 2, 30, "the pop-up's key was pressed")
        self.assertTrue(self.engine_events("key")[1]["engine_acts"])
        self.assertEqual(self.engine_calls("Print"), [])
        self.assertEqual(
            [r for r in self.log_records() if "不能静默打印" in r],
            ["[WARN][deskview] WebView2 运行时版本过旧，不能静默打印: 页面的打印仍显示打印对话框"])
        self.assertEqual(self.close_window(main), 0)

    def test_a_receipt_pop_up_that_prints_and_closes_goes_once_the_printer_has_the_job(self):
        self.settings(silent=True, printers={"receipt": "Receipt-80"})
        main = self.start_shown(DESKVIEW_ENGINE_DOUBLE_PRINTERS="Office|Receipt-80",
                                DESKVIEW_ENGINE_DOUBLE_HOLD_PRINTS="1")
        self.open_popup()
        # Its page messages are on for its print() alone; it has no page interface.
        self.assertEqual([c["value"] for c in self.engine_calls("Settings.put_IsWebMessageEnabled")], [True, True])
        # The pop-up gets the routing script alone, none of the main window's.
        self.assertEqual(len(self.engine_calls("AddScript")), 7)
        self.assertEqual(len([c for c in self.engine_calls("AddScript") if PRINT_MESSAGE in c["script"]]), 2)
        # Anything else it posts reaches nothing: no command runs, no answer comes.
        self.page_does(popup=True, source=RECEIPT_PAGE, message=envelope(1, {"cmd": "stop_sidecar"}))
        wait_until(lambda: self.engine_events("message"), 30, "the pop-up's message was posted")
        self.page_does(popup=True, page_css={"size": "80mm 120mm"})
        # print(); close(); twice over: the second print waits for the first.
        self.page_prints(popup=True, source=RECEIPT_PAGE)
        self.prints(1)
        self.page_prints(popup=True, source=RECEIPT_PAGE)
        self.page_does(popup=True, close_window=True)
        wait_until(lambda: self.engine_events("close_requested"), 30, "the page asked to close its window")
        messages = wait_until(lambda: len(self.engine_events("message")) == 3 and self.engine_events("message"), 30,
                              "both prints were posted")
        self.assertTrue(all(m["handlers"] == 1 for m in messages))
        self.assertIsNotNone(self.display.probe(PROBE, "小票 7"), "closed before its print was taken")
        self.assertEqual(len(self.engine_calls("Print")), 1, "a second print while the first is handed over")

        self.page_does(popup=True, print_finished=True)
        self.prints(2)
        self.assertIsNotNone(self.display.probe(PROBE, "小票 7"), "closed before its second print")
        self.page_does(popup=True, print_finished=True)
        wait_until(lambda: self.display.probe(PROBE, "小票 7", timeout=0) is None, 30, "the pop-up closed")

        engine = self.engine()
        order = [line.get("call") or line.get("event") for line in engine
                 if line.get("call") in ("Print", "Close") or line.get("event") == "printed"]
        self.assertEqual(order, ["Print", "printed", "Print", "printed", "Close"])
        calls = self.engine_calls("Print")
        self.assertEqual({c["printer"] for c in calls}, {"Receipt-80"})
        self.assertEqual({(c["page_width_in"], c["page_height_in"]) for c in calls}, {(inches(80), inches(120))})
        self.assertTrue(all(c["popup"] for c in calls))
        self.assertEqual(len(self.print_records()), 2)
        self.assertTrue(self.probe()["visible"], "the main window stays")
        self.assertEqual(self.engine_calls("PostWebMessageAsString"), [])
        self.assertIsNotNone(health(), "the back-end still runs")
        self.assertEqual(self.close_window(main), 0)

    def test_a_printer_that_does_not_take_the_job_is_named_and_retried_or_left_to_the_dialog(self):
        self.settings(silent=True, printer="Kitchen")
        main = self.start_shown(DESKVIEW_ENGINE_DOUBLE_PRINTERS="Office")
        self.page_prints()
        failed = "[INFO][deskview] 静默打印: 打印机“Kitchen”，纸张 页面未指定，1 份，失败: 找不到这台打印机，或它已脱机、暂停或出错"
        # 重试 (Enter) asks the printer again; it still is not there.
        self.answer(main, ["Return"], shot="windows-print-unavailable.png")
        self.prints(2)
        # 选择打印机: the engine's print dialog, where the receipt can go elsewhere.
        self.answer(main, ["Tab", "Return"])
        wait_until(lambda: self.engine_events("print_preview"), 30, "the engine's preview opened")
        self.assertEqual(self.print_records(), [failed, failed])
        self.assertEqual([e["status"] for e in self.engine_events("printed")], [1, 1])
        # 取消 gives the job up, and the window prints again afterwards.
        self.page_prints()
        self.answer(main, ["Escape"])
        self.prints(3)
        self.page_prints()
        self.prints(4)
        self.answer(main, ["Escape"])
        self.assertEqual(len(self.print_records()), 4)
        self.assertEqual(self.close_window(main), 0)
