"""The kill-on-close job failing at each of its three steps (through the test shell's fault seam):
the launch goes on without a job, the window is navigated, and a close request still kills the
back-end but has no job to close."""

import unittest

from harness import BANNER, CLOSE_LINE, PORT, READY_LINES, ShellTestCase, alive, killed_line, wait_until


class JobFaultTest(ShellTestCase):
    shell_program = "INVENTORY_SHELL_E2E"

    def expected_lines(self, stage, pid, fault):
        program = stage.direct_backend
        job_line = {
            # The fixed line, then the system's reason (the seam fails as a locked-down system would).
            "create": [("ERROR", "创建JobObject失败"), ("WARN", "原因: Operation not permitted")],
            "configure": [("ERROR", "设置JobObject信息失败"), ("WARN", "原因: Operation not permitted")],
            "assign": [("INFO", "✅ JobObject创建成功 (Kill-On-Job-Close)")],
        }[fault]
        assign_line = [("ERROR", "将进程加入JobObject失败")] if fault == "assign" else []
        return ([("INFO", BANNER),
                 ("INFO", f"Sidecar 目录: {stage.sidecar}"),
                 ("INFO", f"数据目录: {stage.data_dir}")]
                + job_line
                + [("INFO", f"找到打包的 Sidecar exe: {program}"),
                   ("INFO", f"启动打包 Sidecar: {program} --port {PORT} --data-dir {stage.data_dir}"),
                   ("INFO", f"打包 Sidecar 进程已启动 (PID: {pid})")]
                + stage.own_pid_lines(pid)
                + [("INFO", f"✅ Sidecar 进程已创建 (PID: {pid})")]
                + assign_line
                + [("INFO", "等待 Sidecar 就绪 (超时 15s)...")]
                + READY_LINES)

    def test_launch_goes_on_without_a_job(self):
        for fault in ("create", "configure", "assign"):
            with self.subTest(fault=fault), self.session(env={"INVENTORY_E2E_JOB_FAULT": fault}) as shell:
                shell.wait_ready()
                pid = shell.stage.record.pid()
                self.assertLines(shell, self.expected_lines(shell.stage, pid, fault))
                shell.wait_viewable()
                wait_until(shell.stage.record.navigated, 10, what="the window to load the back-end's page")
                self.assertTrue(alive(pid))

                before = len(shell.lines())
                self.assertEqual(shell.close(), 0, shell.diagnostics())
                # The kill, but no job to close.
                self.assertEqual(shell.lines()[before:], [CLOSE_LINE, killed_line(pid)])
                self.assertFalse(alive(pid), "the tree kill left the back-end running")
                shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
