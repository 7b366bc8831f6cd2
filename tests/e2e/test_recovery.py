"""What the real program does when the back-end or the engine fails after, or while, it starts: a
back-end that ends in use is restarted and the window comes back; one that keeps ending is given
up with an explanation; start-up failures explain themselves in the window (never a blank page),
and their buttons work; a crashed page process is reloaded; SIGTERM, SIGHUP and SIGINT end the
program as its close button does."""

import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (CLOSE_LINE, JOB_CLOSED_LINE, ShellTestCase, alive, killed_line, wait_until)

RESTART_LINE = "正在重新启动 Sidecar"
GAVE_UP_LINE = "❌ Sidecar 在 5 分钟内意外退出 4 次，不再自动重新启动"


def starts(shell):
    """Pids of the back-ends started so far, in order."""
    return [event["pid"] for event in shell.stage.record.of("start")]


def page_requests(shell):
    return [r for r in shell.stage.record.requests("/") if r.get("method") == "GET"]


def pages_loaded(shell):
    """How often a page has finished loading (the demo back-end's load-beacon mode)."""
    return len(shell.stage.record.requests("/api/loaded"))


def children_named(parent, name):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                command = comm.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and command.startswith(name):
            found.append(int(entry))
    return found


class RecoveryTest(ShellTestCase):

    def screenshot_colours(self):
        """How many colours the screen shows: a blank window shows one or two."""
        with tempfile.TemporaryDirectory() as folder:
            shot = Path(folder) / "screen.png"
            env = dict(os.environ, DISPLAY=self.xvfb.display)
            subprocess.run(["import", "-window", "root", str(shot)], env=env, check=True, timeout=30)
            result = subprocess.run(["convert", str(shot), "-format", "%k", "info:"], capture_output=True, text=True,
                                    check=True, timeout=30)
            return int(result.stdout.strip())

    def press(self, shell, *keys):
        """Types `keys` into the shell's window, as the user would."""
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        window = str(shell.window if shell.window is not None else shell.find_window())
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--delay", "100", *keys], env=env, check=True, timeout=30)

    def wait_notice(self, shell, line, timeout=30):
        """The explanation is on screen once its log line is there and the window shows more than a blank."""
        shell.wait_for_line(line, timeout)
        shell.wait_viewable()
        wait_until(lambda: self.screenshot_colours() > 20, 10, interval=0.3, what="the explanation to be drawn")

    def test_a_backend_killed_in_use_is_restarted_and_the_page_comes_back(self):
        with self.session(mode="load-beacon") as shell:
            shell.wait_ready()
            wait_until(lambda: pages_loaded(shell) == 1, 15, what="the back-end's page")
            first = starts(shell)[0]
            os.kill(first, signal.SIGKILL)
            wait_until(lambda: len(starts(shell)) == 2, 15, what="a second back-end")
            second = starts(shell)[1]
            wait_until(lambda: pages_loaded(shell) == 2, 20, what="the page to be loaded from the new back-end")
            # Back where it was: the page's own address, not merely the back-end's.
            wait_until(lambda: shell.count("✅ Sidecar 已重新启动，窗口已返回 http://localhost:8188/") == 1, 10,
                       what="the restart's closing line")
            lines = [text for _, text in shell.lines()]
            self.assertIn("❌ Sidecar 意外退出 (信号 9 (SIGKILL))", lines, shell.diagnostics())
            self.assertIn("正在重新启动 Sidecar (5 分钟内第 1 次)...", lines, shell.diagnostics())
            self.assertFalse(alive(first))
            self.close_expecting(shell, [CLOSE_LINE, killed_line(second), JOB_CLOSED_LINE])

    def test_a_backend_that_keeps_ending_is_given_up_and_retry_starts_it_again(self):
        with self.session() as shell:
            shell.wait_ready()
            for kill in range(4):
                wait_until(lambda: len(page_requests(shell)) == kill + 1, 30, what=f"the page ({kill + 1})")
                os.kill(starts(shell)[-1], signal.SIGKILL)
            self.wait_notice(shell, GAVE_UP_LINE)
            self.assertEqual(shell.count("正在重新启动 Sidecar (5 分钟内第 3 次)..."), 1, shell.diagnostics())
            self.assertEqual(len(starts(shell)), 4, "no fifth start on its own")
            self.press(shell, "Return")  # 重试, the first button, has the focus
            wait_until(lambda: len(page_requests(shell)) == 5, 30, what="the page after 重试")
            self.close_expecting(shell, [CLOSE_LINE, killed_line(starts(shell)[-1]), JOB_CLOSED_LINE])

    def test_start_up_failures_show_their_explanation_and_its_buttons_work(self):
        cases = [
            dict(name="no back-end", layout="none", mode=None, line="应用将继续启动，但后端功能不可用"),
            dict(name="exits during the wait", layout="direct", mode="exit:3",
                 line="❌ Sidecar 在就绪前退出 (退出码 3)"),
        ]
        for case in cases:
            with self.subTest(case["name"]), self.session(layout=case["layout"], mode=case["mode"]) as shell:
                self.wait_notice(shell, case["line"], timeout=10)
                shell.wait_ready(timeout=5)
                # Quick: the wait ended at once, not with its 15 s budget.
                self.assertLess(time.monotonic() - shell.started_at, 10.0, shell.diagnostics())
                self.assertEqual(page_requests(shell), [])
                before = len(shell.lines())
                self.press(shell, "Tab", "Return")  # 退出, the second button
                self.assertEqual(shell.wait_exit(), 0, shell.diagnostics())
                # A back-end that ended by itself is not claimed stopped; its job still closes.
                tail = [("INFO", "用户选择退出"), CLOSE_LINE] + ([JOB_CLOSED_LINE] if case["mode"] else [])
                self.assertEqual(shell.lines()[before:], tail, shell.diagnostics())
                shell.wait_gone()

    def test_retry_after_a_missing_backend_shows_the_page(self):
        with self.session(layout="none") as shell:
            self.wait_notice(shell, "应用将继续启动，但后端功能不可用")
            shell.stage.place_backend()
            self.press(shell, "Return")
            wait_until(lambda: page_requests(shell), 20, what="the back-end's page after 重试")
            self.close_expecting(shell, [CLOSE_LINE, killed_line(starts(shell)[-1]), JOB_CLOSED_LINE])

    def test_a_late_load_failure_leaves_the_supervisors_notice_whose_retry_restarts_the_backend(self):
        # The start-up finds no back-end: the supervisor's 重试/退出 notice stands in the window.
        # The test shell then has that document start a load of the back-end's page, which nothing
        # serves: its failure arrives while the notice is shown.
        late = "http://localhost:8188/late"
        with self.session(layout="none", shell_program="INVENTORY_SHELL_E2E",
                          env={"INVENTORY_E2E_LATE_LOAD": late}) as shell:
            self.wait_notice(shell, "应用将继续启动，但后端功能不可用")

            def kept():
                return [text for _, text in shell.lines(strict=False)
                        if text.startswith(f"页面加载失败: {late} (") and text.endswith("窗口继续显示后台服务的说明")]
            wait_until(kept, 30, what="the late load's failure")
            # Never the framework's 页面无法打开, whose 重试 would only load the page again.
            self.assertEqual([r.message for r in shell.records(False) if r.message.startswith("❌ 页面加载失败")], [],
                             shell.diagnostics())
            self.assertEqual(starts(shell), [])
            # The notice's 重试 (the focused first button) starts the back-end, which the framework's
            # notice for a failed load never does.
            shell.stage.place_backend()
            self.press(shell, "Return")
            wait_until(lambda: page_requests(shell), 20, what="the back-end's page after 重试")
            lines = [text for _, text in shell.lines()]
            self.assertIn("用户选择重试，重新启动 Sidecar...", lines, shell.diagnostics())
            self.assertEqual(len(kept()), 1, shell.diagnostics())
            self.close_expecting(shell, [CLOSE_LINE, killed_line(starts(shell)[-1]), JOB_CLOSED_LINE])

    def test_a_crashed_page_process_is_reloaded(self):
        with self.session(mode="load-beacon") as shell:
            shell.wait_ready()
            wait_until(lambda: pages_loaded(shell) == 1, 15, what="the back-end's page")
            pages = wait_until(lambda: children_named(shell.pid, "WebKitWebProces"), 10, what="the page process")
            for pid in pages:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: pages_loaded(shell) == 2, 20, what="the page to be loaded again")
            self.assertIn("页面进程意外结束", shell.stdout(), shell.diagnostics())
            self.close_expecting(shell, [CLOSE_LINE, killed_line(starts(shell)[0]), JOB_CLOSED_LINE])

    def test_termination_signals_end_the_program_as_a_close_does(self):
        # In use: the back-end's page has loaded. (The back-end is ready long before the engine
        # when it binds at once; a group signal that reaches the engine's helpers while the engine
        # is still launching them ends the engine, and with it the program, with an error of the
        # engine's own.)
        in_use = "load-beacon"
        cases = [
            dict(name="SIGTERM in use", sig=signal.SIGTERM, mode=in_use),
            dict(name="SIGHUP in use", sig=signal.SIGHUP, mode=in_use),
            dict(name="SIGINT in use", sig=signal.SIGINT, mode=in_use),
            # Ctrl+C in a terminal: the whole foreground process group is signalled. The back-end
            # leads a group and session of its own, so only the shell hears it and ends the tree
            # itself: no end of the back-end is seen as unexpected, and nothing is restarted.
            dict(name="SIGINT to the process group", sig=signal.SIGINT, mode=in_use, group=True),
            dict(name="SIGTERM during the wait", sig=signal.SIGTERM, mode="unhealthy:30"),
        ]
        for case in cases:
            with self.subTest(case["name"]), self.session(mode=case["mode"]) as shell:
                if case["mode"] != in_use:
                    shell.wait_for_line("等待 Sidecar 就绪 (超时 15s)...")
                else:
                    shell.wait_ready()
                    wait_until(lambda: pages_loaded(shell) >= 1, 20, what="the back-end's page to load")
                pid = wait_until(lambda: starts(shell) and starts(shell)[0], 10, what="the back-end")
                before = len(shell.lines())
                if case.get("group"):
                    self.assertEqual((os.getsid(pid), os.getpgid(pid)), (pid, pid),
                                     "the back-end leads a session and group of its own")
                    os.killpg(os.getpgid(shell.pid), case["sig"])
                else:
                    shell.kill(case["sig"])
                self.assertEqual(shell.wait_exit(), 0, shell.diagnostics())
                tail = [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE]
                if case["mode"] != in_use:
                    tail.append(("INFO", "✅ 窗口创建完成"))
                self.assertEqual(shell.lines()[before:], tail, shell.diagnostics())
                self.assertFalse(alive(pid))
                shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
