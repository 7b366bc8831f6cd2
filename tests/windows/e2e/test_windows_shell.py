"""End-to-end tests of the Windows shell under Wine, against the demo back-end."""

import os
import signal
import unittest

from wine_shell import (PORT, WineShellTest, backend_processes, health, log_dir, roaming_app_dir,
                        windows_path)


def data_dir_text():
    # What the shell logs and hands over: the Windows name of RoamingAppData\com.marbeck.inventory.
    user = os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(roaming_app_dir()))))
    return "C:\\users\\%s\\AppData\\Roaming\\com.marbeck.inventory" % user


class StartUp(WineShellTest):
    def expected_start(self, pid):
        sidecar = windows_path(os.path.join(self.stage, "sidecar"))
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
            "[INFO][app_lib] ✅ Sidecar 已就绪 (端口 8188)",
            "[INFO][app_lib] ✅ Sidecar 已就绪，应用完全可用",
            "[INFO][app_lib] ✅ 窗口已导航到 http://localhost:8188 并显示",
            "[INFO][app_lib] ✅ 窗口创建完成",
        ]

    def started_pid(self):
        return [e for e in self.record_events() if e["event"] == "start"][0]["pid"]

    def test_the_product_logs_the_start_up_sequence_and_its_end_by_force_ends_the_back_end(self):
        self.start(test_variant=False)
        self.wait_for_log("✅ 窗口创建完成")
        self.assertEqual(self.log_records(), self.expected_start(self.started_pid()))
        raw = self.log_bytes()
        self.assertNotIn(b"\r", raw, "line feeds only")
        self.assertTrue(raw.endswith(b"\n"))
        self.assertEqual(health(), 200)
        self.assertEqual(len(backend_processes(self.stage)), 1)

        # The shell's process ends by force (no clean-up code runs): the system closes its job
        # handle, and the kill-on-close job ends the back-end.
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        self.wait_until(lambda: not backend_processes(self.stage), 30, "the back-end ended with the job")
        self.wait_until(lambda: health() is None, 30, "the port was free again")

    def test_the_back_end_gets_its_five_arguments_and_its_working_folder(self):
        self.start()
        self.wait_for_log("✅ 窗口创建完成")
        start = [e for e in self.record_events() if e["event"] == "start"][0]
        self.assertEqual(start["argv"], ["--port", "8188", "--data-dir", data_dir_text(), "--no-heartbeat-exit"])
        self.assertEqual(start["cwd"], windows_path(os.path.join(self.stage, "sidecar")))
        self.assertTrue(os.path.isdir(roaming_app_dir()), "the data folder is made before the start")
        # The back-end's output went through the drained pipes into its own log.
        with open(os.path.join(log_dir(), "inventory-backend.log"), "rb") as f:
            self.assertIn("正在监听 http://127.0.0.1:8188".encode(), f.read())
        self.assertEqual(self.request_close(), 0)

    def test_a_close_request_kills_the_back_end_and_closes_the_job(self):
        self.start()
        self.wait_for_log("✅ 窗口创建完成")
        pid = self.started_pid()
        self.assertEqual(self.request_close(), 0)
        self.assertEqual(self.log_records()[-3:], [
            "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
            "[INFO][app_lib] Sidecar 进程已终止 (PID: %d)" % pid,
            "[INFO][app_lib] JobObject 已关闭",
        ])
        # On Windows taskkill /F /T has ended the tree by now. Wine's taskkill refuses /T and ends
        # nothing; there the job, closed right after, is what ends the back-end. Either way it is
        # gone once the shell has exited.
        self.wait_until(lambda: not backend_processes(self.stage), 30, "the back-end was gone")
        self.assertIsNone(health())

    def test_what_the_back_end_starts_at_once_ends_with_the_shell_ended_by_force(self):
        # The back-end starts a child and a grandchild whose parent is gone as soon as it runs; it
        # runs only once it is in the job, so the job holds all three.
        self.start(test_variant=False, backend_mode="grandchild")
        self.wait_for_log("✅ 窗口创建完成")
        self.wait_until(lambda: [e for e in self.record_events() if e["event"] == "descendants"], 30,
                        "the back-end to record its descendants")
        self.assertEqual(len(backend_processes(self.stage)), 3, "the back-end, its child and its grandchild")
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        self.wait_until(lambda: not backend_processes(self.stage), 30, "the whole tree ended with the job")

    def test_a_missing_back_end_leaves_the_shell_running_without_it(self):
        os.remove(os.path.join(self.stage, "sidecar", "inventory-backend.exe"))
        self.start()
        self.wait_for_log("✅ 窗口创建完成")
        records = self.log_records()
        self.assertIn("[ERROR][app_lib] ❌ Sidecar 启动失败: 未找到打包的 inventory-backend.exe", records)
        self.assertIn("[WARN][app_lib] 应用将继续启动，但后端功能不可用", records)
        self.assertEqual(self.request_close(), 0)
        self.assertEqual(self.log_records()[-1], "[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...")


class PageCommands(WineShellTest):
    def test_stop_sidecar_and_get_sidecar_status_behave_as_on_linux(self):
        self.start(commands=[{"cmd": "get_sidecar_status"}, {"cmd": "stop_sidecar"},
                             {"cmd": "get_sidecar_status"}, {"cmd": "stop_sidecar"}])
        self.wait_for_log("✅ 窗口创建完成")
        self.wait_until(lambda: len(self.replies_so_far()) == 4, 60, "four replies")
        replies = self.replies_so_far()
        self.assertEqual(replies, [
            '{"ok":true,"value":{"running":true,"port":8188,"version":"2.0.0"}}',
            '{"ok":true,"value":"Sidecar 已停止"}',
            '{"ok":true,"value":{"running":false,"port":8188,"version":"2.0.0"}}',
            '{"ok":true,"value":"Sidecar 未运行"}',
        ])
        # "Stopped" means stopped while the shell runs on: Wine's taskkill refuses /T and ends
        # nothing, and then the shell ends the back-end itself.
        self.wait_until(lambda: not backend_processes(self.stage), 10, "the back-end was gone")
        self.assertIsNone(self.process.poll(), "the shell runs on")
        self.assertIsNone(health())
        self.assertEqual(self.request_close(), 0)
        self.assertEqual(self.log_records()[-2:], ["[INFO][app_lib] 窗口关闭，清理 Sidecar 进程...",
                                                   "[INFO][app_lib] JobObject 已关闭"])

    def test_stop_sidecar_ends_the_back_end_and_the_child_it_started(self):
        self.start(commands=[{"cmd": "stop_sidecar"}], backend_mode="grandchild")
        self.wait_for_log("✅ 窗口创建完成")
        self.wait_until(lambda: len(self.replies_so_far()) == 1, 60, "the reply")
        self.assertEqual(self.replies_so_far(), ['{"ok":true,"value":"Sidecar 已停止"}'])
        # The child is found by its parent's id. The grandchild's parent had already gone, so no
        # tree kill can find it (taskkill /T neither): it runs until the job closes with the shell.
        self.wait_until(lambda: len(backend_processes(self.stage)) == 1, 10, "only the grandchild to be left")
        self.assertEqual(self.request_close(), 0)
        self.wait_until(lambda: not backend_processes(self.stage), 30, "the grandchild ended with the job")

    def replies_so_far(self):
        try:
            with open(self.replies, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class LogRollOver(WineShellTest):
    def test_a_record_that_would_pass_the_limit_starts_the_file_afresh(self):
        os.makedirs(log_dir(), exist_ok=True)
        filler = b"x" * 79 + b"\n"
        with open(os.path.join(log_dir(), "MarbeckInventory.log"), "wb") as f:
            f.write(filler * 499)  # 39920 bytes: the first record of the run passes 40000
        self.start()
        self.wait_for_log("✅ 窗口创建完成")
        self.assertEqual(self.request_close(), 0)
        raw = self.log_bytes()
        self.assertNotIn(b"xxxx", raw)
        self.assertLess(len(raw), 40000)
        self.assertEqual(self.log_records()[0], "[INFO][app_lib] 苒垣智能 · 进销存管理系统 v2.0.0 (DeskView) 初始化...")


if __name__ == "__main__":
    unittest.main()
