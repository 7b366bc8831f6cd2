"""End-to-end tests of the Windows shell: the real program in a real Wine window on Xvfb, on the
WebView2 engine's double, against the demo back-end."""

import json
import os
import signal
import struct
import subprocess
import unittest

from wine_display import EXIT_TIMEOUT, logical_dpi
from wine_shell import (LOCAL_PAGE, PAGE, PROBE, TITLE, ShellOnDisplay, backend_processes, data_dir_text, health,
                        local_app_dir, local_dir_text, log_dir, notice_button, roaming_app_dir, wait_until,
                        windows_path)

ICON_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "icons", "icon.ico")
COMMANDS = ["app_version", "get_platform_info", "get_sidecar_status", "stop_sidecar", "open_url"]


def ico_image(width):
    """The ARGB pixels, row by row from the top, of the `width`-pixel image in icon.ico."""
    with open(ICON_FILE, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    for index in range(count):
        w, h, _, _, _, bits, _, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        if w != width or bits != 32:
            continue
        pixels = offset + struct.unpack_from("<I", data, offset)[0]  # past the bitmap header
        rows = []
        for row in range(h - 1, -1, -1):  # stored bottom-up
            for column in range(w):
                b, g, r, a = data[pixels + 4 * (row * w + column):pixels + 4 * (row * w + column) + 4]
                rows.append(a << 24 | r << 16 | g << 8 | b)
        return rows
    raise AssertionError("icon.ico has no 32-bit image %d wide" % width)


# Wine 8's TCP tables name no listener's process, so whose the server is cannot be checked there
# and the shell says so once; Windows and Wine 10 name them, and the check passes in silence.
OWNER_UNKNOWN = "[WARN][app_lib] 无法确认端口 8188 上的服务属于本程序: 系统没有报告监听该端口的进程"


def expected_start(stage, pid, owner_unknown):
    sidecar = windows_path(os.path.join(stage, "sidecar"))
    backend = sidecar + "/inventory-backend.exe"
    return [
        "[INFO][app_lib] 苒垣智能 · 进销存管理系统 v2.0.0 (DeskView) 初始化...",
        "[INFO][app_lib] Sidecar 目录: " + sidecar,
        "[INFO][app_lib] 数据目录: " + data_dir_text(),
        "[INFO][app_lib] ✅ JobObject创建成功 (Kill-On-Job-Close)",
        "[INFO][app_lib] 找到打包的 Sidecar exe: " + backend,
        "[INFO][app_lib] 启动打包 Sidecar: %s --port 8188 --data-dir %s" % (backend, data_dir_text()),
        "[INFO][app_lib] 打包 Sidecar 进程已启动 (PID: %d)" % pid,
        "[INFO][app_lib] ✅ Sidecar 进程已创建 (PID: %d)" % pid,
        "[INFO][app_lib] ✅ 后端进程已加入JobObject",
        "[INFO][app_lib] 等待 Sidecar 就绪 (超时 15s)...",
        *([OWNER_UNKNOWN] if owner_unknown else []),
        "[INFO][app_lib] ✅ Sidecar 已就绪 (端口 8188)",
        "[INFO][app_lib] ✅ Sidecar 已就绪，应用完全可用",
        "[INFO][app_lib] ✅ 窗口已导航到 http://localhost:8188 并显示",
        "[INFO][app_lib] ✅ 窗口创建完成",
    ]


class TheWindow(ShellOnDisplay):
    """The product's one window: hidden while the back-end is slow, then shown on its page."""

    def test_hidden_while_the_back_end_is_slow_then_shown_navigated_and_closed_cleanly(self):
        self.start(backend_mode="unhealthy:8")
        window = self.find_window()
        self.assertEqual(self.display.x11.info(window)["map_state"], "unmapped")
        hidden = self.probe()
        self.assertFalse(hidden["visible"])

        self.wait_for_log("✅ 窗口创建完成")
        shown = self.probe()
        info = self.display.x11.info(window)
        self.assertEqual(info["map_state"], "viewable")
        self.assertEqual(info["title"], "苒垣智能 · 进销存管理系统")
        self.assertTrue(shown["visible"])
        # 1400 x 900 at 96 DPI, the whole window centred on the screen (Xvfb has no task bar).
        self.assertEqual(shown["client"], [1400, 900])
        left, top, right, bottom = shown["window"]
        self.assertEqual([info["x"], info["y"], info["width"], info["height"]], [left, top, right - left, bottom - top])
        self.assertEqual(left, (self.screen[0] - (right - left)) // 2)
        self.assertEqual(top, (self.screen[1] - (bottom - top)) // 2)
        # The user cannot make the client area smaller than 1024 x 700; there is no upper limit.
        frame = [right - left - 1400, bottom - top - 900]
        self.assertEqual([shown["min_track"][0] - frame[0], shown["min_track"][1] - frame[1]], [1024, 700])
        self.assertEqual(shown["max_track"], [0, 0])
        # Icon group 32512, pixel for pixel (Wine would give a window without one its own).
        self.assertEqual(self.display.x11.icon(window, 32), ico_image(32))
        self.assertEqual(self.display.x11.icon(window, 16), ico_image(16))

        records = self.log_records()
        self.assertEqual(records, expected_start(self.stage, self.started_pid(), OWNER_UNKNOWN in records))

        # The engine's record: its data folder, every script before the first document and in the
        # framework's order, the blank page first, the back-end's page after the first 200, the
        # web view covering the client area.
        engine = self.engine()
        creation = self.engine_calls("CreateEnvironment")
        self.assertEqual(len(creation), 1)
        self.assertEqual(creation[0]["user_data_folder"], local_dir_text() + "\\EBWebView")
        self.assertEqual(creation[0]["runtime_type"], 1, "a fixed-version folder")
        self.assertEqual(creation[0]["target_version"], "86.0.616.0")
        # The engine's own texts (menus, dialogs, print preview) in Chinese whatever the system's
        # language; no status bar showing link addresses.
        self.assertEqual(creation[0]["language"], "zh-CN")
        self.assertEqual([c["value"] for c in self.engine_calls("Settings.put_IsStatusBarEnabled")], [False])
        scripts = [c["script"] for c in self.engine_calls("AddScript")]
        self.assertEqual(len(scripts), 6, "the bridge, the four facilities' scripts, the page's print() routed")
        self.assertIn("__DESKVIEW__", scripts[0])
        for script, facility in zip(scripts[1:], ["log", "process", "shell", "store"]):
            self.assertIn("root.%s) return" % facility, script)
        self.assertIn("window.print = () => post('deskview:print')", scripts[5])
        navigations = [line for line in engine if line.get("event") == "navigated"]
        self.assertEqual([n["uri"] for n in navigations], ["about:blank", PAGE])
        self.assertTrue(all(n["scripts"] == 6 for n in navigations))
        self.assertEqual([c["script"] for c in self.engine_calls("ExecuteScript")],
                         ["window.location.href = 'http://localhost:8188'"])
        # ...and that only once the back-end answered (the log above says it was ready first).
        self.assertTrue(any(e["event"] == "request" and e["path"] == "/api/health" for e in self.backend_events()))
        bounds = self.engine_calls("put_Bounds")[-1]
        self.assertEqual([bounds["right"] - bounds["left"], bounds["bottom"] - bounds["top"]], shown["client"])
        self.assertEqual(self.engine_calls("put_IsVisible")[-1]["visible"], True)
        self.assertEqual(self.engine_calls("MoveFocus")[-1]["reason"], 0)
        self.assertEqual(health(), 200)

        pid = self.started_pid()
        self.assertEqual(self.close_window(window), 0)
        self.assertEqual(self.records_at_close()[-3:], [
            "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
        ])
        self.assertEqual(self.engine_calls("Close")[-1].get("error"), None)
        # On Windows taskkill /F /T has ended the tree by now. Wine's taskkill refuses /T and ends
        # nothing; there the job, closed right after, is what ends the back-end.
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")
        self.assertIsNone(health())

    def test_a_close_during_the_wait_ends_the_back_end_and_the_program(self):
        # The loop is served while the shell waits for its back-end: the close is handled at once.
        self.start(backend_mode="unhealthy:12")
        window = self.find_window()
        self.wait_for_log("等待 Sidecar 就绪 (超时 15s)...")
        wait_until(lambda: [e for e in self.backend_events() if e["event"] == "start"], 30, "the back-end to run")
        pid = self.started_pid()
        self.assertEqual(self.close_window(window), 0)
        records = self.records_at_close()
        waiting = records.index("[INFO][app_lib] 等待 Sidecar 就绪 (超时 15s)...")
        self.assertEqual(records[waiting + 1:], [
            "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
            "[INFO][app_lib] ✅ 窗口创建完成",
        ], "neither ready nor timed out: the wait ended with the close")
        self.assertEqual(self.engine_calls("ExecuteScript"), [], "never navigated")
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")

    def test_a_back_end_that_dies_while_the_page_is_shown_is_started_again(self):
        # The shell watches the back-end's process handle: its end, which nobody asked for, is
        # logged with its exit code and answered by a new start and the page again.
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        first = self.started_pid()
        for pid in backend_processes(self.stage):
            os.kill(pid, signal.SIGKILL)
        self.wait_for_log("✅ Sidecar 已重新启动，窗口已返回 " + PAGE)
        records = self.log_records()
        died = [r for r in records if r.startswith("[ERROR][app_lib] ❌ Sidecar 意外退出 (退出码 ")]
        self.assertEqual(len(died), 1, records)
        self.assertIn("[WARN][app_lib] 正在重新启动 Sidecar (5 分钟内第 1 次)...", records)
        starts = [e for e in self.backend_events() if e["event"] == "start"]
        self.assertEqual(len(starts), 2)
        self.assertNotEqual(starts[1]["pid"], first)
        self.assertEqual(health(), 200)
        # Meanwhile the window said what was going on, and is back on the page (the line above is
        # logged as the load is asked for; the engine records it once it is done).
        notices = [line for line in self.engine() if line.get("event") == "navigated" and "html" in line]
        self.assertIn("正在重新启动", notices[0]["html"])

        def back_on_the_page():
            engine = self.engine()
            return any(line.get("event") == "navigated" and line["uri"].startswith(PAGE)
                       for line in engine[engine.index(notices[0]):])

        wait_until(back_on_the_page, 30, "the window to be back on the page")
        self.assertEqual(self.close_window(window), 0)
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")

    def test_the_back_end_gets_its_five_arguments_and_its_working_folder(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        start = [e for e in self.backend_events() if e["event"] == "start"][0]
        self.assertEqual(start["argv"], ["--port", "8188", "--data-dir", data_dir_text(), "--no-heartbeat-exit"])
        self.assertEqual(start["cwd"], windows_path(os.path.join(self.stage, "sidecar")))
        self.assertTrue(os.path.isdir(roaming_app_dir()), "the data folder is made before the start")
        # The back-end's output went through the drained pipes into its own log.
        with open(os.path.join(log_dir(), "inventory-backend.log"), "rb") as f:
            self.assertIn("正在监听 http://127.0.0.1:8188".encode(), f.read())
        self.assertEqual(self.close_window(window), 0)

    def test_the_shell_ended_by_force_ends_the_back_end_through_the_job(self):
        self.start()
        self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.assertEqual(len(backend_processes(self.stage)), 1)
        # No clean-up code runs: the system closes the job handle, and the job ends the back-end.
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end ended with the job")
        wait_until(lambda: health() is None, 30, "the port was free again")

    def test_what_the_back_end_starts_at_once_ends_with_the_shell_ended_by_force(self):
        # The back-end starts a child and a grandchild whose parent is gone as soon as it runs; it
        # runs only once it is in the job, so the job holds all three.
        self.start(backend_mode="grandchild")
        self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        wait_until(lambda: [e for e in self.backend_events() if e["event"] == "descendants"], 30,
                   "the back-end to record its descendants")
        self.assertEqual(len(backend_processes(self.stage)), 3, "the back-end, its child and its grandchild")
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        wait_until(lambda: not backend_processes(self.stage), 30, "the whole tree ended with the job")

    def test_a_missing_back_end_is_explained_and_its_quit_button_ends_the_program(self):
        os.remove(os.path.join(self.stage, "sidecar", "inventory-backend.exe"))
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        records = self.log_records()
        self.assertIn("[ERROR][app_lib] ❌ Sidecar 启动失败: 未找到打包的 inventory-backend.exe", records)
        self.assertIn("[WARN][app_lib] 应用将继续启动，但后端功能不可用", records)
        self.assertEqual(self.display.x11.info(window)["map_state"], "viewable")
        # The blank first document, then the shell's explanation, which stands at about:blank too.
        navigated = [line for line in self.engine() if line.get("event") == "navigated"]
        self.assertEqual([line["uri"] for line in navigated], ["about:blank", "about:blank"])
        self.assertIn("没有找到后台服务", navigated[1]["html"])
        self.assertIn(windows_path(os.path.join(self.stage, "sidecar")), navigated[1]["html"])
        self.assertEqual(self.engine_calls("ExecuteScript"), [], "not navigated")
        # Its 退出 button: the address is never loaded, and the window closes as its close button would.
        quit_button = notice_button(navigated[1]["html"], "quit")
        self.page_does(navigate=quit_button)
        self.assertEqual(self.process.wait(30), 0)
        cancelled = [line for line in self.engine() if line.get("event") == "navigation_cancelled"]
        self.assertEqual([line["uri"] for line in cancelled], [quit_button])
        self.assertEqual(self.records_at_close()[-2:], ["[INFO][app_lib] 用户选择退出",
                                                       "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程..."])


class AtADpi(ShellOnDisplay):
    """A start with the display at `dpi`: the shell's window, and what Windows says of it."""

    def started_at_dpi(self, dpi):
        with logical_dpi(dpi):
            self.start()
            window = self.find_window()
            self.wait_for_log("✅ 窗口创建完成")
            return window, self.probe()


class TheWindowAt150Percent(AtADpi):
    # The same logical desktop as 1920 x 1080 at 100 %.
    screen = (2880, 1620)

    def test_the_first_client_area_and_the_minimum_scale_with_the_display(self):
        window, shown = self.started_at_dpi(144)
        # Wine answers another process's GetDpiForWindow from its own record (96); the monitor's is right.
        self.assertEqual(shown["monitor_dpi"], 144)
        self.assertEqual(shown["client"], [2100, 1350])
        left, top, right, bottom = shown["window"]
        frame = [right - left - 2100, bottom - top - 1350]
        self.assertEqual([shown["min_track"][0] - frame[0], shown["min_track"][1] - frame[1]], [1536, 1050])
        self.assertEqual(left, (self.screen[0] - (right - left)) // 2)
        self.assertEqual(top, (self.screen[1] - (bottom - top)) // 2)
        bounds = self.engine_calls("put_Bounds")[-1]
        self.assertEqual([bounds["right"] - bounds["left"], bounds["bottom"] - bounds["top"]], [2100, 1350])
        self.assertEqual(self.close_window(window), 0)


class TheWindowOnASmallScreenAt150Percent(AtADpi):
    # The common laptop: 1920 x 1080 at 150 %, where the declared 1400 x 900 (2100 x 1350 device
    # pixels) and even the minimum's height do not fit.
    screen = (1920, 1080)

    def test_the_window_and_its_minimum_are_fitted_to_the_work_area(self):
        window, shown = self.started_at_dpi(144)
        self.assertEqual(shown["monitor_dpi"], 144)
        left, top, right, bottom = shown["window"]
        # Xvfb has no task bar: the work area is the whole screen, and the window fills it.
        self.assertEqual([left, top, right, bottom], [0, 0, *self.screen])
        frame = [right - left - shown["client"][0], bottom - top - shown["client"][1]]
        self.assertGreater(frame[1], 0, "a title bar")
        # The minimum as declared where it fits (its width), down to the work area where not.
        self.assertEqual(shown["min_track"], [1536 + frame[0], min(1050 + frame[1], self.screen[1])])
        self.assertEqual(shown["min_track"][1], self.screen[1], "the minimum's height was cut down")
        bounds = self.engine_calls("put_Bounds")[-1]
        self.assertEqual([bounds["right"] - bounds["left"], bounds["bottom"] - bounds["top"]], shown["client"])
        self.assertEqual(self.close_window(window), 0)


class Placement(ShellOnDisplay):
    """The window comes back where the user left it, as the system keeps it: moved and resized,
    maximised, and onto the screen when what was saved lies off it."""

    PLACED = [100, 80, 1300, 880]

    def placement_file(self):
        return os.path.join(local_app_dir(), "window-placement.json")

    def run_shell(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        return window, wait_until(lambda: (lambda p: p if p and p["visible"] else None)(self.probe()), 30,
                                  "the window to be shown")

    def test_moved_resized_and_maximised_windows_come_back_so(self):
        window, first = self.run_shell()
        self.assertFalse(os.path.exists(self.placement_file()), "nothing is saved before the first close")
        self.assertEqual(self.display.tell_args(PROBE, ["--place", TITLE] + [str(v) for v in self.PLACED]),
                         {"done": True})
        wait_until(lambda: self.probe()["window"] == self.PLACED, 10, "the window to take its new place")
        self.assertEqual(self.close_window(window), 0)
        self.assertTrue(os.path.exists(self.placement_file()))

        window, again = self.run_shell()
        self.assertEqual(again["window"], self.PLACED, "back where it was left")
        self.assertFalse(again["maximized"])
        self.assertEqual(self.display.tell_args(PROBE, ["--maximize", TITLE]), {"done": True})
        wait_until(lambda: self.probe()["maximized"], 10, "the window to be maximised")
        self.assertEqual(self.close_window(window), 0)
        with open(self.placement_file(), encoding="utf-8") as f:
            self.assertTrue(json.load(f)["windows"]["main"]["maximized"])

        window, maximised = self.run_shell()
        self.assertTrue(maximised["maximized"], "maximised again")
        # Wine 8 reports a maximised window's own rectangle as its normal one (GetWindowPlacement),
        # so that un-maximising returns to the normal bounds is checked on Linux and on a real
        # Windows (the README's manual checks), not here.
        self.assertEqual(self.close_window(window), 0)

    def test_a_place_off_the_screen_is_brought_onto_it(self):
        window, _ = self.run_shell()
        self.assertEqual(self.close_window(window), 0)
        with open(self.placement_file(), encoding="utf-8") as f:
            saved = json.load(f)

        def move_off(value):
            if isinstance(value, dict):
                if {"x", "y", "width", "height"} <= value.keys() and "name" not in value:
                    value["x"], value["y"] = 5000, 3000
                for inner in value.values():
                    move_off(inner)
            elif isinstance(value, list):
                for inner in value:
                    move_off(inner)

        text = json.dumps(saved)
        move_off(saved)
        self.assertNotEqual(json.dumps(saved), text, "the file names a place to move")
        with open(self.placement_file(), "w", encoding="utf-8") as f:
            json.dump(saved, f)

        window, shown = self.run_shell()
        left, top, right, bottom = shown["window"]
        self.assertGreaterEqual(left, 0)
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(right, self.screen[0])
        self.assertLessEqual(bottom, self.screen[1])
        self.assertEqual(self.close_window(window), 0)


class WithoutAnEngine(ShellOnDisplay):
    """No engine, or one that refuses: the build fails, the user is told, and nothing starts."""

    def test_the_build_fails_with_a_message_box_and_no_back_end(self):
        # The advice to install the engine only where there is none to use.
        cases = [
            ("no runtime in the named folder", {"engine_folder": os.path.join(self.stage, "no runtime")},
             "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER 指定的文件夹中没有 WebView2 运行时", True),
            ("the environment fails", {"engine_failure": "environment"}, "WebView2 运行时创建环境失败", False),
            ("the web view fails", {"engine_failure": "controller"}, "WebView2 运行时创建网页视图失败", False),
        ]
        for what, options, reason, install in cases:
            with self.subTest(what):
                for folder in (os.path.dirname(log_dir()), roaming_app_dir()):
                    os.makedirs(folder, exist_ok=True)
                if os.path.exists(os.path.join(log_dir(), "MarbeckInventory.log")):
                    os.remove(os.path.join(log_dir(), "MarbeckInventory.log"))
                self.start(**options)
                # The message box carries the program's title (a hidden window of the program may
                # have carried it a moment before); closing it lets the program end.
                def message_box():
                    window = self.display.x11.find(TITLE, timeout=1, pid=self.process.pid)
                    info = self.display.x11.info(window) if window else None
                    return window if info and info["map_state"] == "viewable" else None

                box = wait_until(message_box, 60, "the message box was shown")
                self.assertIsNone(self.process.poll(), "the program waits for the user to read the message")
                self.assertNotEqual(self.close_window(box), 0)
                fatal = [r for r in self.log_records() if "error while running deskview application: " in r]
                self.assertEqual(len(fatal), 1, self.log_records())
                self.assertTrue(fatal[0].startswith("[ERROR][app_lib] error while running deskview application: "))
                self.assertIn(reason, fatal[0])
                self.assertEqual("https://developer.microsoft.com/microsoft-edge/webview2/" in fatal[0], install)
                self.assertEqual("请安装" in fatal[0], install)
                records = self.log_records()
                if install:
                    # No engine at all is found before anything is started.
                    self.assertFalse(any("Sidecar" in r for r in records), "the start-up never began")
                    self.assertEqual(self.backend_events(), [], "no back-end was started")
                    self.assertEqual(backend_processes(self.stage), [])
                else:
                    # The engine fails only once asked, while the back-end was coming up: the
                    # back-end is ended before the message.
                    self.assertFalse(any("窗口创建完成" in r for r in records), "the start-up never reached a window")
                    self.assert_backend_ended_with_the_program(records[:records.index(fatal[0])])

class Pages(ShellOnDisplay):
    """Which pages reach the commands: the framework's own page does, the back-end's and the blank
    page do not, and no page opens a second web view."""

    def test_a_local_page_reaches_the_commands_and_stop_sidecar_keeps_the_record_straight(self):
        self.start(test_variant=True)
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        replies = self.post(LOCAL_PAGE, [{"cmd": "app_version"}, {"cmd": "get_sidecar_status"},
                                         {"cmd": "stop_sidecar"}, {"cmd": "get_sidecar_status"},
                                         {"cmd": "stop_sidecar"}])
        self.assertEqual(replies, [
            '{"ok":true,"value":"2.0.1"}',
            '{"ok":true,"value":{"running":true,"port":8188,"version":"2.0.0"}}',
            '{"ok":true,"value":"Sidecar 已停止"}',
            '{"ok":true,"value":{"running":false,"port":8188,"version":"2.0.0"}}',
            '{"ok":true,"value":"Sidecar 未运行"}',
        ])
        # The gate read the sender's address from the message itself.
        self.assertTrue(self.engine_calls("WebMessageReceivedEventArgs.get_Source"))
        # "Stopped" means stopped while the shell runs on: Wine's taskkill refuses /T and ends
        # nothing, and then the shell ends the back-end itself.
        wait_until(lambda: not backend_processes(self.stage), 10, "the back-end was gone")
        self.assertIsNone(self.process.poll(), "the shell runs on")
        self.assertIsNone(health())
        self.assertEqual(self.close_window(window), 0)
        self.assertEqual(self.records_at_close()[-2:], ["[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
                                                       "[INFO][app_lib] JobObject 已关闭"])
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")

    def test_stop_sidecar_ends_the_back_end_and_the_child_it_started(self):
        self.start(test_variant=True, backend_mode="grandchild")
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        wait_until(lambda: len(backend_processes(self.stage)) == 3, 30, "the back-end and its descendants")
        self.assertEqual(self.post(LOCAL_PAGE, [{"cmd": "stop_sidecar"}]), ['{"ok":true,"value":"Sidecar 已停止"}'])
        # The child is found by its parent's id. The grandchild's parent had already gone, so no
        # tree kill can find it (taskkill /T neither): it runs until the job closes with the shell.
        wait_until(lambda: len(backend_processes(self.stage)) == 1, 10, "only the grandchild to be left")
        self.assertEqual(self.close_window(window), 0)
        wait_until(lambda: not backend_processes(self.stage), 30, "the grandchild ended with the job")

    def test_the_back_end_page_and_the_blank_page_are_refused_every_command(self):
        self.start(test_variant=True)
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        names = COMMANDS + ["log:log", "shell:open", "process:exit"]
        for source in (PAGE + "/", "about:blank", "https://deskview.localhost/missing.html"):
            with self.subTest(source):
                replies = self.post(source, [{"cmd": name, "args": {"url": "https://example.com/"}}
                                             for name in names])
                self.assertEqual(replies, ['{"ok":false,"error":"Command %s not allowed by ACL"}' % name
                                           for name in names])
        self.assertEqual(health(), 200, "stop_sidecar from a foreign page changed nothing")
        self.assertIsNone(self.process.poll())
        self.assertEqual(self.close_window(window), 0)

    def test_local_pages_are_served_from_the_table_and_nothing_else_under_their_origin(self):
        self.start(test_variant=True)
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.page_does(navigate=LOCAL_PAGE + "?from=test")
        self.page_does(navigate="https://deskview.localhost/missing.html")

        def served():
            found = [line for line in self.engine() if line.get("event") == "resource"]
            return found if len(found) == 2 else None

        page, missing = wait_until(served, 30, "both requests were answered")
        self.assertEqual([page["status"], page["headers"], page["content"]],
                         [200, "Content-Type: text/html", "<!doctype html><title>wintest</title>"])
        self.assertEqual([missing["status"], missing["content"]], [404, ""])
        filters = self.engine_calls("AddWebResourceRequestedFilter")
        self.assertEqual([(f["uri"], f["context"]) for f in filters], [("https://deskview.localhost/*", 0)])
        self.assertEqual(self.close_window(window), 0)

    def test_the_pages_frames_are_held_to_the_apps_addresses(self):
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        cases = [
            ("https://example.com/ad", True),
            ("deskview-notice:retry", True),       # the notice's buttons are nobody's to embed
            (PAGE + "/report/frame", False),
            ("about:blank", False),
            ("data:text/html,<p>0042</p>", False),  # written by the page itself
        ]
        for uri, _ in cases:
            self.page_does(frame_navigate=uri)
        frames = wait_until(lambda: len(self.engine_events("frame_navigation")) == len(cases) and
                            self.engine_events("frame_navigation"), 30, "every frame was decided")
        self.assertEqual([(f["uri"], f["cancelled"]) for f in frames], cases)
        self.assertEqual(frames[0]["handlers"], 1)
        self.assertIn("[WARN][app_lib] 窗口不会离开应用，已阻止打开: https://example.com/ad", self.log_records())
        self.assertEqual(self.close_window(main), 0)

    def test_a_page_cannot_take_the_window_out_of_the_app(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        elsewhere = ["https://example.invalid/report", "mailto:sales@example.invalid", "https://example.invalid/report"]
        # And back to the empty page that held the window while it started (the mouse's back
        # button): refused too, though it is the framework's own and not worth a log line.
        for uri in elsewhere + ["about:blank", PAGE + "/orders"]:
            self.page_does(navigate=uri)

        def settled():
            events = [(line["event"], line["uri"]) for line in self.engine()
                      if line.get("event") in ("navigation_cancelled", "navigated")]
            return events if ("navigated", PAGE + "/orders") in events else None

        events = wait_until(settled, 30, "the page's navigations were decided")
        self.assertEqual([uri for event, uri in events if event == "navigation_cancelled"], elsewhere + ["about:blank"])
        self.assertNotIn(("navigated", "https://example.invalid/report"), events)
        refused = [r for r in self.log_records() if "窗口不会离开应用" in r]
        self.assertEqual(refused, ["[WARN][app_lib] 窗口不会离开应用，已阻止打开: " + uri
                                   for uri in dict.fromkeys(elsewhere)])
        self.assertLessEqual(sum("无法确认端口" in r for r in self.log_records()), 1, "said once, not on every load")
        self.assertEqual(self.close_window(window), 0)

    def test_window_open_of_the_back_end_opens_a_popup_of_ours_and_of_elsewhere_nothing(self):
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        requests = lambda: self.engine_events("new_window")  # noqa: E731

        # Another site: nothing opens, and the log says what was refused.
        self.page_does(new_window="https://example.com/")
        refused = wait_until(requests, 30, "the new-window request was answered")[0]
        self.assertEqual([refused["handled"], refused["new_window"]], [True, False])
        self.assertIn("[WARN][app_lib] 窗口不会离开应用，已阻止打开: https://example.com/", self.log_records())
        self.assertEqual(len(self.engine_calls("CreateController")), 1)

        # The framework's own pages are served to the main window's web view alone: in a pop-up
        # they would be asked of the network.
        self.page_does(new_window=LOCAL_PAGE)
        local = wait_until(lambda: len(requests()) == 2 and requests()[1], 30, "the local page's request was answered")
        self.assertEqual([local["handled"], local["new_window"]], [True, False])
        self.assertEqual(len(self.engine_calls("CreateController")), 1)

        # The back-end's print page: a window of ours, made from the same environment and given to
        # the engine as the new window, which loads the page into it.
        self.page_does(new_window=PAGE + "/print/delivery?id=7")
        opened = wait_until(lambda: len(requests()) == 3 and requests()[2], 30, "the pop-up was answered")
        self.assertEqual([opened["handled"], opened["new_window"]], [True, True])
        self.assertEqual(len(self.engine_calls("CreateController")), 2)
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 1, "the opener's environment, its cookies")
        wait_until(lambda: any(e.get("event") == "navigated" and e["uri"] == PAGE + "/print/delivery?id=7"
                               for e in self.engine()), 30, "the pop-up loaded its page")
        # No page interface in it: none of the opener's scripts, only the one that routes its
        # print() to the window, the one message it may post.
        self.assertEqual([c["value"] for c in self.engine_calls("Settings.put_IsWebMessageEnabled")], [True, True])
        self.assertEqual([c["value"] for c in self.engine_calls("Settings.put_AreDefaultScriptDialogsEnabled")],
                         [False, False])
        scripts = [c["script"] for c in self.engine_calls("AddScript")]
        self.assertEqual(len(scripts), 7)
        self.assertEqual(scripts[6], scripts[5], "the print routing script alone")

        # Titled by its page, owned by the main window, centred on it, four fifths of its size.
        self.page_does(popup=True, title="送货单 7")
        popup = self.display.probe(PROBE, "送货单 7")
        self.assertIsNotNone(popup, "no pop-up window titled by its page")
        shown = self.probe()
        self.assertTrue(popup["visible"])
        self.assertEqual(popup["owner"], shown["hwnd"])
        self.assertEqual(popup["client"], [1400 * 4 // 5, 900 * 4 // 5])
        centre = lambda r: ((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)  # noqa: E731
        for mine, theirs in zip(centre(popup["window"]), centre(shown["window"])):
            self.assertLessEqual(abs(mine - theirs), 1)

        # Its page goes nowhere else either, nor do its frames, and window.close() closes it, not
        # the main window.
        self.page_does(popup=True, navigate="https://example.com/elsewhere")
        wait_until(lambda: any(e.get("event") == "navigation_cancelled" and e["uri"] == "https://example.com/elsewhere"
                               for e in self.engine()), 30, "the pop-up's navigation was decided")
        self.page_does(popup=True, frame_navigate="https://example.com/frame")
        self.page_does(popup=True, frame_navigate=PAGE + "/print/lines?id=7")
        frames = wait_until(lambda: len(self.engine_events("frame_navigation")) == 2 and
                            self.engine_events("frame_navigation"), 30, "the pop-up's frames were decided")
        self.assertEqual([f["cancelled"] for f in frames], [True, False])
        self.page_does(popup=True, close_window=True)
        wait_until(lambda: self.display.probe(PROBE, "送货单 7", timeout=0) is None, 30, "the pop-up closed")
        self.assertTrue(self.probe()["visible"])
        self.assertEqual(len(self.engine_calls("Close")), 1, "the pop-up's web view closed with its window")

        # A pop-up still open goes with the main window, and the program ends as always.
        self.page_does(new_window=PAGE + "/print/delivery?id=8")
        wait_until(lambda: len(self.engine_events("popup_opened")) == 2, 30, "the second pop-up opened")
        self.assertEqual(self.close_window(main), 0)

# Virtual keys.
VK_F3, VK_F4, VK_F5, VK_F7, VK_LEFT, VK_RIGHT, VK_BROWSER_BACK = 0x72, 0x73, 0x74, 0x76, 0x25, 0x27, 0xA6


class PageUi(ShellOnDisplay):
    """What the window does with the engine's keys and a page's dialogs."""

    def press(self, cases):
        """Presses each (key, ctrl, shift, alt, ...) of `cases`; what the engine recorded of each."""
        for key, ctrl, shift, alt, *_ in cases:
            self.page_does(key=key, ctrl=ctrl, shift=shift, alt=alt)
        pressed = wait_until(lambda: len(self.engine_events("key")) == len(cases) and self.engine_events("key"), 30,
                             "every key was pressed")
        self.assertTrue(all(k["handlers"] == 1 for k in pressed))
        self.assertEqual([(k["key"], k["ctrl"], k["shift"], k["alt"]) for k in pressed],
                         [tuple(case[:4]) for case in cases])
        return pressed

    def test_the_engines_history_find_save_and_caret_keys_are_off_and_every_key_still_reaches_the_page(self):
        # The engine's action alone is turned off: a page's own Ctrl+S or Ctrl+F handler runs, as
        # on the other runtime, while the engine's save or find bar does not.
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        cases = [
            # key, ctrl, shift, alt, turned off
            (VK_LEFT, False, False, True, True),        # back
            (VK_RIGHT, False, False, True, True),       # forward
            (VK_BROWSER_BACK, False, False, False, True),
            (ord("F"), True, False, False, True),       # find
            (ord("G"), True, True, False, True),        # find previous
            (VK_F3, False, False, False, True),
            (ord("S"), True, False, False, True),       # save the page
            (VK_F7, False, False, False, True),         # caret browsing
            (VK_F5, False, False, False, False),        # reload
            (ord("R"), True, False, False, False),
            (ord("P"), True, False, False, False),      # print
            (ord("C"), True, False, False, False),      # copy, the page's
            (VK_LEFT, False, False, False, False),      # the page's
            (VK_LEFT, True, False, True, False),
            (ord("F"), True, False, True, False),
        ]
        pressed = self.press(cases)
        self.assertEqual([(k["engine_acts"], k["page_receives"]) for k in pressed],
                         [(not turned_off, True) for *_, turned_off in cases])
        self.assertEqual([c["value"] for c in self.engine_calls(
            "AcceleratorKeyPressedEventArgs.put_IsBrowserAcceleratorKeyEnabled")],
            [False] * sum(1 for *_, turned_off in cases if turned_off))
        self.assertEqual(self.engine_calls("AcceleratorKeyPressedEventArgs.put_Handled"), [])
        self.assertEqual(self.close_window(window), 0)

    def test_a_runtime_too_old_to_turn_off_the_engines_action_alone_has_the_key_stopped(self):
        # Before the key arguments' second interface, only Handled keeps the engine from acting,
        # and it keeps the key from the page as well: the engine's save still never runs.
        self.start(env={"DESKVIEW_ENGINE_DOUBLE_OLD_KEY_ARGS": "1"})
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        cases = [
            # key, ctrl, shift, alt, engine acts, page receives
            (ord("S"), True, False, False, False, False),
            (ord("F"), True, False, False, False, False),
            (VK_F5, False, False, False, True, True),
        ]
        pressed = self.press(cases)
        self.assertEqual([(k["engine_acts"], k["page_receives"]) for k in pressed],
                         [tuple(case[4:]) for case in cases])
        self.assertEqual(self.close_window(window), 0)

    def test_the_context_menu_has_no_entry_that_opens_a_window_and_inspect_only_with_the_developer_tools(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        devtools = [c["value"] for c in self.engine_calls("Settings.put_AreDevToolsEnabled")]
        self.assertEqual(len(devtools), 1)
        inspect = ["-", "inspectElement"] if devtools[0] else []
        cases = [
            # the engine's menu, the menu shown
            (["back", "forward", "reload", "-", "saveAs", "print", "-", "inspectElement"],
             ["back", "forward", "reload", "-", "saveAs", "print"] + inspect),
            (["openLinkInNewWindow", "saveLinkAs", "copyLinkLocation", "-", "copy"],
             ["saveLinkAs", "copyLinkLocation", "-", "copy"]),
            (["cut", "copy", "paste", "-", "openLinkInNewWindow", "-", "selectAll"],
             ["cut", "copy", "paste", "-", "selectAll"]),
            # Nothing left: no menu at all rather than an empty one.
            (["openLinkInNewWindow", "-", "inspectElement"], ["inspectElement"] if devtools[0] else []),
        ]
        for menu, _ in cases:
            self.page_does(context_menu=menu)
        shown = wait_until(lambda: len(self.engine_events("context_menu")) == len(cases) and
                           self.engine_events("context_menu"), 30, "every menu was asked for")
        self.assertEqual([m["shown"] for m in shown], [expected for _, expected in cases])
        self.assertTrue(all(m["handlers"] == 1 for m in shown))
        self.assertEqual(self.close_window(window), 0)

    def test_a_pages_dialogs_are_ours_titled_with_the_product_and_return_the_users_answer(self):
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.assertEqual([c["value"] for c in self.engine_calls("Settings.put_AreDefaultScriptDialogsEnabled")],
                         [False])
        answered = lambda count: len(self.engine_events("script_dialog_answered")) == count  # noqa: E731

        # prompt: the proposed text selected, replaced by what is typed, Enter is OK.
        self.page_does(script_dialog=2, message="请输入出库数量", default="1")
        self.answer(main, ["ctrl+a"], shot="windows-dialog-prompt.png", typed="12")
        wait_until(lambda: answered(1), 30, "the prompt's answer")
        # confirm: Esc is Cancel; then Enter is OK.
        self.page_does(script_dialog=1, message="确定要删除这张单据吗？")
        self.answer(main, ["Escape"], shot="windows-dialog-confirm.png")
        wait_until(lambda: answered(2), 30, "the confirm's answer")
        self.page_does(script_dialog=1, message="确定要删除这张单据吗？")
        self.answer(main, ["Return"])
        wait_until(lambda: answered(3), 30, "the second confirm's answer")
        # alert: however it is closed, it was seen.
        self.page_does(script_dialog=0, message="保存成功")
        self.answer(main, ["Escape"])
        wait_until(lambda: answered(4), 30, "the alert's answer")

        got = [(a["kind"], a["accepted"], a["result"]) for a in self.engine_events("script_dialog_answered")]
        self.assertEqual(got, [(2, True, "12"), (1, False, ""), (1, True, ""), (0, True, "")])
        # Every answer went through the deferral, and the main window is still there.
        self.assertEqual(len(self.engine_calls("Deferral.Complete")), 4)
        self.assertEqual(self.close_window(main), 0)


    def test_a_question_stays_answerable_while_the_back_end_is_restarted_and_nothing_runs_inside_it(self):
        # The question is modeless: the supervisor's work (the back-end's end, its restart, the
        # notice, the page again) runs from the one loop while the page waits, and the page has
        # its answer once, when the user gives it.
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.page_does(script_dialog=1, message="确定要删除这张单据吗？")
        dialog = wait_until(lambda: self.dialogs(main), 30, "the question appeared")[0]
        for pid in backend_processes(self.stage):
            os.kill(pid, signal.SIGKILL)
        self.wait_for_log("✅ Sidecar 已重新启动，窗口已返回 " + PAGE)

        def back_on_the_page():
            engine = self.engine()
            notices = [i for i, line in enumerate(engine) if line.get("event") == "navigated" and "html" in line]
            return notices and any(line.get("event") == "navigated" and line["uri"].startswith(PAGE)
                                   for line in engine[notices[0]:])

        wait_until(back_on_the_page, 30, "the notice, then the page again")
        self.assertIn(dialog, self.dialogs(main), "the question is still open")
        self.assertEqual(self.engine_events("script_dialog_answered"), [])
        self.answer(main, ["Return"])
        wait_until(lambda: self.engine_events("script_dialog_answered"), 30, "the page had its answer")

        engine = self.engine()
        asked = engine.index(self.engine_events("script_dialog")[0])
        answered = [line for line in engine if line.get("event") == "script_dialog_answered"]
        self.assertEqual([(a["kind"], a["accepted"]) for a in answered], [(1, True)])
        self.assertEqual(len(self.engine_calls("Deferral.Complete")), 1)
        # Every document came from the program's own loop, at the depth of the stack the page
        # before the question came from: the notice and the page again, while the question was
        # open, were not delivered by a loop inside the question.
        during = [line for line in engine[asked:engine.index(answered[0])] if line.get("event") == "navigated"]
        self.assertGreaterEqual(len(during), 2, "the notice and the page came while the question was open")
        self.assertEqual({line["dispatch_stack"] for line in self.engine_events("navigated")},
                         {self.engine_events("navigated")[0]["dispatch_stack"]})
        self.assertEqual(self.close_window(main), 0)

    def end_the_session_with_a_dialog_open(self, title, **opens):
        """Starts the shell, has the page open a dialog titled `title`, ends the session: the
        program ends with 0, the back-end with it. The log's records."""
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        pid = self.started_pid()
        self.page_does(**opens)
        wait_until(lambda: self.dialogs(main, title), 30, "the dialog appeared")
        self.assertEqual(self.end_session()["allowed"], True)
        self.assertEqual(self.process.wait(EXIT_TIMEOUT), 0)
        records = self.log_records()
        closed = records.index("[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...")
        self.assertEqual(records[closed + 1:closed + 3], [
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
        ])
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")
        self.assertIsNone(health())
        return records[closed:]

    def test_the_session_ending_while_a_question_is_open_ends_the_program_and_cancels_the_question(self):
        # Our question goes with its window, answered once, as cancelled.
        closing = self.end_the_session_with_a_dialog_open(TITLE, script_dialog=1, message="确定要删除这张单据吗？")
        # The close lines, then only the engine's browser process letting go of its data.
        self.assertEqual(len(closing), 4, closing)
        self.assertIn("已退出，数据文件夹已释放", closing[3])
        self.assertEqual([a["accepted"] for a in self.engine_events("script_dialog_answered")], [False])
        self.assertEqual(len(self.engine_calls("Deferral.Complete")), 1)

    def test_the_session_ending_while_the_save_dialog_is_open_ends_the_program_and_cancels_the_download(self):
        # The system's save dialog runs a modal loop of its own, and the session's end runs inside
        # it (the runtime's one documented exception): the window closes, the back-end and the
        # program end all the same; the dialog goes with its window, and the download it asked
        # for is cancelled (logged once, when the dialog has returned).
        closing = self.end_the_session_with_a_dialog_open("保存文件", download=PAGE + "/export/sales", name="月报.csv",
                                                          bytes=5)
        # Right after the close lines; what the wait for the engine's browser process says after
        # it is that wait's own business (test_browser_process).
        self.assertEqual(closing[3], "[INFO][deskview] 下载 月报.csv (大小未知): 已取消")
        self.assertEqual(len([r for r in closing if "下载 " in r]), 1)
        self.assertEqual([d["cancel"] for d in self.engine_events("download")], [True])
        self.assertEqual(len(self.engine_calls("Deferral.Complete")), 1)
        self.assertEqual(os.listdir(self.downloads), [])

    def test_a_download_that_ends_after_its_page_went_elsewhere_is_still_logged_once(self):
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.page_does(download=PAGE + "/export/sales", name="销售报表.csv", bytes=31, finish_after_navigation=True)
        self.answer(main, ["Return"], title="保存文件")
        wait_until(lambda: self.engine_events("download"), 30, "the download was answered")
        self.page_does(navigate=PAGE + "/orders")
        written = wait_until(lambda: self.engine_events("download_written"), 30, "the download ended")
        self.assertEqual(written[0]["completed"], True)
        self.assertEqual(self.engine_events("navigated")[-1]["uri"], PAGE + "/orders", "the page had gone")
        expected = "[INFO][deskview] 下载 销售报表.csv (31 字节): 已保存到 %s\\销售报表.csv" % windows_path(self.downloads)
        records = lambda: [r for r in self.log_records() if "][deskview] 下载 " in r]  # noqa: E731
        wait_until(records, 30, "the download was logged")
        self.assertEqual(self.close_window(main), 0)
        self.assertEqual(records(), [expected])

    def test_downloads_are_saved_where_the_user_says_and_never_over_a_file_without_a_yes(self):
        self.start()
        main = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        downloads = lambda: self.engine_events("download")  # noqa: E731
        records = lambda: [r for r in self.log_records() if "][deskview] 下载 " in r]  # noqa: E731
        saved = lambda name, size: os.path.isfile(os.path.join(self.downloads, name)) and \
            os.path.getsize(os.path.join(self.downloads, name)) == size  # noqa: E731

        # A Chinese name, twice: the proposed name each time, the first copy kept.
        for count, expected in [(1, "销售报表.csv"), (2, "销售报表 (2).csv")]:
            self.page_does(download=PAGE + "/export/sales", name="销售报表.csv", bytes=31)
            self.answer(main, ["Return"], title="保存文件", shot="windows-download-save.png" if count == 1 else None)
            wait_until(lambda: len(records()) == count, 30, "download %d was logged" % count)
            self.assertTrue(saved(expected, 31), expected)
        self.assertTrue(saved("销售报表.csv", 31))
        self.assertTrue(all(d["handled"] and not d["cancel"] for d in downloads()), "no download bar of the engine's")

        # An existing file chosen: replaced only after a yes. Enter keeps it (back to the save
        # dialog, where Escape cancels the download); the yes replaces it.
        self.page_does(download=PAGE + "/export/stock", name="stock.csv", bytes=10)
        self.answer(main, ["Return"], title="保存文件")
        wait_until(lambda: saved("stock.csv", 10), 30, "the first stock.csv")
        self.page_does(download=PAGE + "/export/stock", name="stock.csv", bytes=20)
        self.answer(main, ["ctrl+a", "BackSpace"], title="保存文件", typed="stock.csv", keep=True)
        self.answer(main, ["Return"], shot="windows-download-replace.png")
        self.answer(main, ["Escape"], title="保存文件")
        wait_until(lambda: len(downloads()) == 4, 30, "the download was answered")
        self.assertTrue(downloads()[3]["cancel"])
        self.assertTrue(saved("stock.csv", 10), "kept without a yes")
        self.page_does(download=PAGE + "/export/stock", name="stock.csv", bytes=20)
        self.answer(main, ["ctrl+a", "BackSpace"], title="保存文件", typed="stock.csv", keep=True)
        self.answer(main, ["shift+Tab", "Return"])
        wait_until(lambda: saved("stock.csv", 20), 30, "stock.csv replaced after the yes")

        folder = windows_path(self.downloads)
        self.assertEqual(records(), [
            "[INFO][deskview] 下载 销售报表.csv (31 字节): 已保存到 %s\\销售报表.csv" % folder,
            "[INFO][deskview] 下载 销售报表.csv (31 字节): 已保存到 %s\\销售报表 (2).csv" % folder,
            "[INFO][deskview] 下载 stock.csv (10 字节): 已保存到 %s\\stock.csv" % folder,
            "[INFO][deskview] 下载 stock.csv (大小未知): 已取消",
            "[INFO][deskview] 下载 stock.csv (20 字节): 已保存到 %s\\stock.csv" % folder,
        ])
        self.assertEqual(self.close_window(main), 0)


class Keyboard(ShellOnDisplay):
    """Where the keyboard is: in the page once it has loaded and whenever the window comes to the
    front, as a screen reader needs it to read the page; and Alt+F4 closes wherever it is."""

    def focus_moved_after(self, is_mark):
        """Whether the shell moved the focus into the web view after the last record `is_mark`
        takes (the double records a document before it tells the program it is loaded)."""
        engine = self.engine()
        marks = [i for i, line in enumerate(engine) if is_mark(line)]
        return bool(marks) and any(line.get("call") == "MoveFocus" for line in engine[marks[-1]:])

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display.xvfb.display), check=True,
                       timeout=30)

    def test_the_page_has_the_keyboard_once_loaded_and_again_whenever_the_window_comes_back(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        # The window was shown and focused before its page came: the page gets the keyboard once
        # it is there.
        wait_until(lambda: self.focus_moved_after(lambda line: line.get("event") == "navigated" and line["uri"] == PAGE),
                   30, "the focus moved into the loaded page")
        for turn in range(2):
            # The user turns to another program, and comes back by a click on the title bar (Xvfb
            # has no window manager for Alt+Tab; the window is activated either way).
            moves = len(self.engine_calls("MoveFocus"))
            self.display.x11.unfocus()
            wait_until(lambda: not self.probe()["foreground"], 30, "the window was left")
            self.xdotool("mousemove", "--window", str(window), "300", "12", "click", "1")
            wait_until(lambda: self.probe()["foreground"], 30, "the window was in front again")
            wait_until(lambda: len(self.engine_calls("MoveFocus")) > moves, 30,
                       "the focus moved into the page on coming back (turn %d)" % turn)
        self.assertEqual({c["reason"] for c in self.engine_calls("MoveFocus")}, {0}, "programmatic")
        self.assertEqual([c for c in self.engine_calls("MoveFocus") if c.get("error")], [])
        self.assertEqual(self.close_window(window), 0)

    def test_a_notice_and_the_page_after_a_back_end_restart_get_the_keyboard(self):
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        for pid in backend_processes(self.stage):
            os.kill(pid, signal.SIGKILL)
        self.wait_for_log("✅ Sidecar 已重新启动，窗口已返回 " + PAGE)

        def notice_then_page():
            engine = self.engine()
            notice = [i for i, line in enumerate(engine) if line.get("event") == "navigated" and "html" in line]
            page = [i for i, line in enumerate(engine)
                    if notice and i > notice[0] and line.get("event") == "navigated" and line["uri"] == PAGE]
            return (notice[0], page[0]) if page else None

        notice, page = wait_until(notice_then_page, 30, "the notice, then the page again")
        engine = self.engine()
        # The notice had the keyboard once it stood, before the shell went back to the page (whose
        # return brings the window forward as well), and the page has it again.
        back = next(i for i in range(notice, page) if engine[i].get("call") in ("Navigate", "ExecuteScript"))
        self.assertTrue(any(line.get("call") == "MoveFocus" for line in engine[notice:back]), "the notice")
        wait_until(lambda: self.focus_moved_after(lambda line: line.get("event") == "navigated" and line["uri"] == PAGE),
                   30, "the focus moved into the page again")
        self.assertEqual(self.close_window(window), 0)
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")

    def closed_by(self, press):
        """Starts the shell, has `press` press Alt+F4 in its window: the close hook's lines, exit 0,
        no back-end left."""
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        pid = self.started_pid()
        press(window)
        self.assertEqual(self.process.wait(EXIT_TIMEOUT), 0)
        self.assertEqual(self.records_at_close()[-3:], [
            "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
        ])
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")

    def test_alt_f4_with_the_keyboard_in_the_page_closes_the_window_through_the_close_hook(self):
        # With the keyboard in the page the key goes to the engine, which raises its key event and
        # nothing else (the double as the engine): the window hears of it only from the shell.
        self.closed_by(lambda window: self.page_does(key=VK_F4, alt=True))
        key = self.engine_events("key")
        self.assertEqual(len(key), 1)
        # Taken by the shell: neither the engine nor the page acts on it as well.
        self.assertEqual((key[0]["handled"], key[0]["engine_acts"], key[0]["page_receives"]), (True, False, False))

    def test_alt_f4_with_the_keyboard_in_the_window_itself_closes_it_the_same_way(self):
        # The system's own way: the window's default handling makes it the close command.
        def press(window):
            self.xdotool("windowfocus", "--sync", str(window))
            self.xdotool("key", "alt+F4")

        self.closed_by(press)


class LogRollOver(ShellOnDisplay):
    def test_a_record_that_would_pass_the_limit_starts_the_file_afresh(self):
        os.makedirs(log_dir(), exist_ok=True)
        filler = b"x" * 79 + b"\n"
        with open(os.path.join(log_dir(), "MarbeckInventory.log"), "wb") as f:
            f.write(filler * 499)  # 39920 bytes: the first record of the run passes 40000
        self.start()
        window = self.find_window()
        self.wait_for_log("✅ 窗口创建完成")
        self.assertEqual(self.close_window(window), 0)
        raw = self.log_bytes()
        self.assertNotIn(b"xxxx", raw)
        self.assertNotIn(b"\r", raw, "line feeds only")
        self.assertLess(len(raw), 40000)
        self.assertEqual(self.log_records()[0], "[INFO][app_lib] 苒垣智能 · 进销存管理系统 v2.0.0 (DeskView) 初始化...")


if __name__ == "__main__":
    unittest.main()
