"""The back-end never outlives the shell: a close request ends its whole tree (also a grandchild
that left the session), so does the shell's own death by SIGKILL, and a back-end that floods its
output is never blocked by it."""

import sys
import unittest

from harness import (CLOSE_LINE, JOB_CLOSED_LINE, READY_LINES, START_TIMEOUT, TITLE, ShellTestCase, alive,
                     killed_line, port_accepts, read_text, wait_until)

LIMIT = 40000
WAITING = "等待 Sidecar 就绪 (超时 15s)..."
DONE_LINE = ("INFO", "✅ 窗口创建完成")


class ShutdownTest(ShellTestCase):

    def start_with_descendants(self, shell):
        """Waits until the shell is ready with a back-end that left a child and a setsid grandchild."""
        shell.wait_ready()
        record = shell.stage.record
        descendants = record.of("descendants")
        self.assertEqual(len(descendants), 1, shell.diagnostics())
        tree = [record.pid(), descendants[0]["child"], descendants[0]["setsid_grandchild"]]
        self.assertTrue(all(alive(pid) for pid in tree), f"not all of {tree} run")
        self.assertLines(shell, shell.stage.launch_lines(tree[0]) + READY_LINES)
        shell.wait_viewable()
        return tree

    def assert_all_gone(self, shell, tree, how):
        took = shell.wait_gone()
        print(f"\n  [{how}] every process of the case gone {took:.3f}s after the shell ended", file=sys.stderr)
        self.assertFalse([pid for pid in tree if alive(pid)])
        self.assertFalse(port_accepts(), "port 8188 still answers")
        self.assertIsNone(self.x11.find(TITLE, 0, pid=shell.pid), "the window outlived the shell")

    def test_close_request_ends_the_whole_tree(self):
        with self.session(mode="grandchild") as shell:
            tree = self.start_with_descendants(shell)
            before = len(shell.lines())
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            self.assertEqual(shell.lines()[before:], [CLOSE_LINE, killed_line(tree[0]), JOB_CLOSED_LINE])
            self.assert_all_gone(shell, tree, "close request")

    def test_close_request_during_the_wait_ends_the_whole_tree_and_the_program(self):
        """The loop is served while the shell waits for its back-end: a close then is handled as
        after the wait, and the wait ends with it."""
        with self.session(mode="unhealthy:10,grandchild") as shell:
            shell.wait_for_line(WAITING)
            record = shell.stage.record
            descendants = wait_until(lambda: record.of("descendants"), START_TIMEOUT, what="the back-end's descendants")
            tree = [record.pid(), descendants[0]["child"], descendants[0]["setsid_grandchild"]]
            self.assertEqual(self.x11.info(shell.find_window())["map_state"], "unmapped")
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            lines = shell.lines()
            waiting = lines.index(("INFO", WAITING))
            self.assertEqual(lines[waiting + 1:], [CLOSE_LINE, killed_line(tree[0]), JOB_CLOSED_LINE, DONE_LINE],
                             "neither ready nor timed out: the wait ended with the close")
            self.assert_all_gone(shell, tree, "close request during the wait")

    def test_sigkill_of_the_shell_ends_the_whole_tree(self):
        with self.session(mode="grandchild") as shell:
            tree = self.start_with_descendants(shell)
            before = len(shell.lines())
            shell.kill()
            shell.wait_exit()
            self.assertEqual(shell.lines()[before:], [], "a killed shell logs nothing more")
            self.assert_all_gone(shell, tree, "SIGKILL of the shell")

    def test_close_after_the_backend_exited_by_itself(self):
        """A back-end that keeps exiting by itself is started again until the shell gives up; the
        close then stops nothing (it never claims to have stopped one that ended on its own) and
        still closes the job."""
        with self.session(mode="exit-after:1") as shell:
            shell.wait_ready()
            record = shell.stage.record
            shell.wait_for_line("❌ Sidecar 在 5 分钟内意外退出 4 次，不再自动重新启动", timeout=60)
            pids = [event["pid"] for event in record.of("start")]
            self.assertEqual(len(pids), 4, shell.diagnostics())
            wait_until(lambda: not any(alive(pid) for pid in pids), 10, what="every back-end to have ended")
            before = len(shell.lines())
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            self.assertEqual(shell.lines()[before:], [CLOSE_LINE, JOB_CLOSED_LINE], shell.diagnostics())
            shell.wait_gone()

    def test_flooding_backend_is_not_blocked(self):
        """20 MiB to each of standard output and standard error before binding: the back-end still
        gets to serve, and its output lands in its own size-limited log."""
        with self.session(mode="flood:20") as shell:
            shell.wait_ready(timeout=60)
            pid = shell.stage.record.pid()
            self.assertLines(shell, shell.stage.launch_lines(pid) + READY_LINES)
            wait_until(shell.stage.record.navigated, 10, what="the window to load the back-end's page")
            backend_log = shell.stage.backend_log
            self.assertTrue(backend_log.is_file())
            # Which of the two pipes is read last is the scheduler's choice, and the size limit then
            # keeps only the newest 40000 bytes; but some line the back-end wrote after the flood
            # (its listening line on one stream, its request lines on the other) must be there.
            after_flood = ("正在监听 http://127.0.0.1:8188", '"GET /api/health" 200', '"GET /" 200')
            try:
                wait_until(lambda: any(line in read_text(backend_log) for line in after_flood), 10,
                           what="a line the back-end wrote after the flood, in its log")
            except AssertionError as failure:
                self.fail(f"{failure}; the log ends with:\n{read_text(backend_log)[-700:]}")
            self.assertIn("flood std", read_text(backend_log))
            self.assertLessEqual(backend_log.stat().st_size, LIMIT)
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            self.assertLessEqual(backend_log.stat().st_size, LIMIT)
            self.assertLessEqual(shell.stage.log_file.stat().st_size, LIMIT)
            shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
