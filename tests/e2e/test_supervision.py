"""Supervision of the back-end by the real program: the readiness wait and what the window shows
after it, a server that already answers, launch failures, where the back-end is looked for, and
the exact command line it gets."""

import os
import time
import unittest

from harness import (BANNER, CLOSE_LINE, JOB_CLOSED_LINE, PORT, READY_LINES, TIMEOUT_LINES, HangingListener, Server,
                     ShellTestCase, alive, killed_line, wait_until)

WAIT_LINE = "等待 Sidecar 就绪 (超时 15s)..."
TIMED_OUT_LINE = "❌ Sidecar 启动超时 (15s)"
# How long a case gives a navigation that must not happen the chance to show up anyway.
NO_NAVIGATION_GRACE = 1.5


class SupervisionTest(ShellTestCase):

    def assert_window(self, shell, navigated):
        """Viewable; navigated (the back-end's page was requested) and focused, or blank and not focused."""
        info = shell.wait_viewable()
        if navigated:
            wait_until(shell.stage.record.navigated, 10, what="the window to request http://localhost:8188/")
            wait_until(lambda: shell.window_info()["focused"], 5, what="the navigated window to have the focus")
        else:
            time.sleep(NO_NAVIGATION_GRACE)
            self.assertFalse(shell.stage.record.navigated(), "the blank window was navigated")
            self.assertFalse(info["focused"], "the blank window was focused")

    def close_and_check(self, shell, expected_tail, backend_pid=None):
        """Close request: exit code 0, the clean-up lines, and nothing of the case left running."""
        before = len(shell.lines())
        self.assertEqual(shell.close(), 0, shell.diagnostics())
        self.assertEqual(shell.lines()[before:], expected_tail, shell.diagnostics())
        if backend_pid is not None:
            self.assertFalse(alive(backend_pid))
        shell.wait_gone()

    def test_readiness_outcomes(self):
        cases = [
            dict(name="ready at once", mode=None, ready=True),
            dict(name="503 for 3 s, then 200", mode="unhealthy:3", ready=True, not_before=3.0),
            dict(name="204 forever", mode="no-content", ready=False),
            dict(name="nothing listens", mode="bind-delay:30", ready=False),
            # Accepts and never answers: the wait must still end with its budget. The listener is
            # the test's own, standing in for the demo's "hang" mode, which cannot bind 8188 while
            # connections of an earlier demo back-end linger in TIME_WAIT.
            dict(name="never answers", mode="bind-delay:30", ready=False, hanging_listener=True),
        ]
        for case in cases:
            owner = HangingListener if case.get("hanging_listener") else None
            with self.subTest(case["name"]), self.session(mode=case["mode"], port_owner=owner) as shell:
                record = shell.stage.record
                pid = wait_until(record.pid, 10, what="the back-end's start")
                started = time.monotonic()
                waiting = shell.wait_for_line(WAIT_LINE)
                if "not_before" in case:
                    navigated = wait_until(lambda: record.navigated() and time.monotonic(), 15,
                                           what="the window to request http://localhost:8188/")
                    self.assertGreaterEqual(navigated - started, case["not_before"] - 0.2,
                                            "navigated while the health check still answered 503")
                    health = len(record.requests("/api/health"))
                    # 503s first, one attempt about every 500 ms, then the 200.
                    self.assertGreaterEqual(health, 2)
                    self.assertLessEqual(health, 9, "the attempts are not paced")
                done = shell.wait_ready(timeout=30)
                expected = shell.stage.launch_lines(pid) + (READY_LINES if case["ready"] else TIMEOUT_LINES)
                self.assertLines(shell, expected)
                self.assert_window(shell, navigated=case["ready"])
                if not case["ready"]:
                    elapsed = done - waiting
                    self.assertGreaterEqual(elapsed, 14.0, "gave up before the 15-second budget")
                    self.assertLess(elapsed, 20.0, "the wait did not end with its budget")
                    self.assertTrue(alive(pid), "the back-end is left running after the timeout")
                if case.get("hanging_listener"):
                    self.assertTrue(shell.port_owner.accepted, "the shell never reached the hanging listener")
                self.close_and_check(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE], pid)

    def test_another_programs_server_is_never_shown(self):
        """Something else answers 200 on 127.0.0.1:8188 (before the shell starts), or listens on
        [::1]:8188 where the engine may try localhost first, beside a healthy back-end: the window
        is not sent there; the log and the window name the program that holds the port."""
        page = b"<!DOCTYPE html><html><body>not ours</body></html>"
        routes = {
            "/api/health": lambda handler, parsed: (200, "application/json", b'{"status":"ok"}', {}),
            "/": lambda handler, parsed: (200, "text/html; charset=utf-8", page, {}),
        }
        cases = [
            # The shell's own back-end stays alive without binding, so only the test's server answers.
            dict(name="127.0.0.1 answers first", mode="bind-delay:60", owner=lambda: Server(PORT, routes)),
            dict(name="[::1] beside a healthy back-end", mode=None,
                 owner=lambda: Server(PORT, routes, host="::1")),
        ]
        for case in cases:
            with self.subTest(case["name"]), self.session(mode=case["mode"], port_owner=case["owner"]) as shell:
                server = shell.port_owner
                pid = wait_until(shell.stage.record.pid, 10, what="the back-end's start")
                shell.wait_ready()
                lines = shell.lines()
                self.assertEqual(lines[:len(shell.stage.launch_lines(pid))], shell.stage.launch_lines(pid))
                refused = [text for level, text in lines if level == "ERROR" and text.startswith("❌ 端口 8188 被其他程序占用 (")]
                self.assertEqual(len(refused), 1, shell.diagnostics())
                self.assertIn(f"PID {os.getpid()})", refused[0], "the holder is named")
                self.assertNotIn(READY_LINES[1], lines, "the foreign server was taken for the back-end")
                self.assertEqual(lines[-1], ("INFO", "✅ 窗口创建完成"))
                shell.wait_viewable()
                time.sleep(NO_NAVIGATION_GRACE)
                self.assertEqual(server.requests_to("/", "GET"), [], "the window loaded the other program's page")
                self.assertFalse(shell.stage.record.navigated(), "the window was navigated")
                self.assertTrue(alive(pid), "our own back-end is not killed for it")
                self.close_and_check(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE], pid)

    def test_where_the_backend_is_found(self):
        """The two places, which one wins, and what a failed start looks like."""
        cases = [
            dict(name="missing", layout="none", outcome="missing"),
            dict(name="only in dist", layout="dist", outcome="dist"),
            dict(name="both", layout="both", outcome="direct"),
            # A folder in the first place is taken, fails to start, and dist is not tried.
            dict(name="folder in the way", layout="folder", outcome="start fails"),
        ]
        for case in cases:
            with self.subTest(case["name"]), self.session(layout=case["layout"]) as shell:
                stage = shell.stage
                shell.wait_ready()
                head = [("INFO", BANNER), ("INFO", f"Sidecar 目录: {stage.sidecar}"),
                        ("INFO", f"数据目录: {stage.data_dir}"), ("INFO", "✅ JobObject创建成功 (Kill-On-Job-Close)")]
                warning = ("WARN", "应用将继续启动，但后端功能不可用")
                if case["outcome"] in ("missing", "start fails"):
                    if case["outcome"] == "missing":
                        failure = [("ERROR", "❌ Sidecar 启动失败: 未找到打包的 inventory-backend")]
                    else:
                        lines = shell.lines()
                        prefix = "❌ Sidecar 启动失败: 启动打包 Sidecar 失败: "
                        reason = lines[6][1][len(prefix):] if lines[6][1].startswith(prefix) else ""
                        self.assertTrue(reason, f"no reason after {prefix!r}: {lines[6]}")
                        failure = [("INFO", f"找到打包的 Sidecar exe: {stage.direct_backend}"),
                                   ("INFO", f"启动打包 Sidecar: {stage.direct_backend} --port {PORT} "
                                            f"--data-dir {stage.data_dir}"),
                                   ("ERROR", prefix + reason)]
                    self.assertLines(shell, head + failure + [warning, ("INFO", "✅ 窗口创建完成")])
                    self.assert_window(shell, navigated=False)
                    self.assertIsNone(stage.record.start(), "a back-end process was started")
                    self.close_and_check(shell, [CLOSE_LINE])
                    continue

                program = stage.dist_backend if case["outcome"] == "dist" else stage.direct_backend
                pid = stage.record.pid()
                self.assertEqual(len(stage.record.of("start")), 1, "exactly one back-end was started")
                self.assertLines(shell, stage.launch_lines(pid, program) + READY_LINES)
                self.assertEqual(os.readlink(f"/proc/{pid}/exe"), str(program))
                self.assertEqual(stage.record.start()["cwd"], str(stage.sidecar),
                                 "the working folder is always the sidecar folder")
                self.assert_window(shell, navigated=True)
                self.close_and_check(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE], pid)

    def test_data_folder_with_blanks_and_chinese_is_one_argument(self):
        with self.session(data_home="用户 数据/my data") as shell:
            shell.wait_ready()
            stage = shell.stage
            start = stage.record.start()
            self.assertEqual(start["argv"], stage.expected_argv())
            self.assertEqual(start["argv"][3], str(stage.home / "用户 数据" / "my data" / "com.marbeck.inventory"))
            self.assertTrue(stage.data_dir.is_dir(), "the data folder is made before the start")
            self.assertLines(shell, stage.launch_lines(start["pid"]) + READY_LINES)
            self.close_and_check(shell, [CLOSE_LINE, killed_line(start["pid"]), JOB_CLOSED_LINE], start["pid"])

    def test_an_install_folder_whose_name_is_not_utf8(self):
        """The back-end is found and started through the folder's own name; only the log's text
        shows U+FFFD in place of the byte."""
        with self.session(app_folder="app\udcff") as shell:  # the byte 0xFF, which no UTF-8 text holds
            shell.wait_ready()
            stage = shell.stage
            pid = stage.record.pid()
            self.assertIsNotNone(pid, "no back-end was started\n" + shell.diagnostics())
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), str(stage.direct_backend))
            self.assertEqual(os.fsencode(os.readlink(f"/proc/{pid}/cwd")), os.fsencode(str(stage.sidecar)))
            self.assertIn("app\ufffd", shell.lines()[1][1])
            self.assertLines(shell, stage.launch_lines(pid) + READY_LINES)
            self.assert_window(shell, navigated=True)
            self.close_and_check(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE], pid)


if __name__ == "__main__":
    unittest.main()
