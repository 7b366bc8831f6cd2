"""The five page commands, called from a local page (the test shell serves the probe page itself,
the one kind of page the gate lets through): exact answers and JSON member order, the back-end
status in every state, stopping the back-end, the bridge's own errors, and open_url handing the
URL to its scheme's handler as exactly one value."""

import time
import unittest

from harness import (CLOSE_LINE, JOB_CLOSED_LINE, READY_LINES, ProbeReports, ShellTestCase, UrlRecorder, alive,
                     killed_line, wait_until)

STATUS_RUNNING = '{"running":true,"port":8188,"version":"2.0.0"}'
STATUS_STOPPED = '{"running":false,"port":8188,"version":"2.0.0"}'
# What a link click would hand to the system, and the scheme whose handler records every start.
SCHEMES = ["e2etest", "https", "http"]


def total_memory_mb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemTotal:"):
                kib = int(line.split()[1])
                return (kib * 1024) >> 20
    raise AssertionError("no MemTotal in /proc/meminfo")


class PageCommandTest(ShellTestCase):
    shell_program = "INVENTORY_SHELL_E2E"

    def run_probe(self, calls, layout="direct", mode=None, click=False, gated=False, before_calls=None, then=None):
        """Starts the test shell on the probe page with `calls`; returns (shell, report, recorder).
        The shell is still running; the caller closes it inside the returned session."""
        reports = ProbeReports()
        self.addCleanup(reports.stop)
        shell = self.enterContext(self.session(
            layout=layout, mode=mode, start=False,
            env={"INVENTORY_E2E_LOCAL_PAGE": reports.query(calls, click=click, gate=gated, then=then)}))
        recorder = UrlRecorder(shell.stage, SCHEMES)
        shell.start()
        shell.wait_ready()
        if before_calls:
            before_calls(shell)
        reports.go.set()
        report = reports.wait_report(shell=shell)
        self.assertTrue(report["bridge"], f"no bridge in the probe page: {report}")
        self.assertTrue(report["location"].startswith("deskview://localhost/probe.html?"), report["location"])
        self.assertNotIn("failure", report)
        return shell, report, recorder

    def test_answers_with_a_running_backend(self):
        calls = [
            {"cmd": "app_version"},
            {"cmd": "get_platform_info"},
            {"cmd": "get_sidecar_status"},
            # Keys a command does not take are ignored.
            {"cmd": "app_version", "args": {"unused": [1, 2]}},
            {"cmd": "App_Version"},
            {"cmd": "log:log", "args": {"level": 3, "message": "from the page"}},
            {"cmd": "open_url"},
            {"cmd": "open_url", "args": {"url": 8188}},
        ]
        shell, report, recorder = self.run_probe(calls, click=True)
        pid = shell.stage.record.pid()
        outcomes = report["outcomes"]
        self.assertEqual([o["cmd"] for o in outcomes], [c["cmd"] for c in calls], "the calls ran in order")

        self.assertEqual([o["value_json"] for o in outcomes[:4]], [
            '"2.0.1"',
            f'{{"arch":"x86_64","os":"linux","total_memory_mb":{total_memory_mb()}}}',
            STATUS_RUNNING,
            '"2.0.1"',
        ])
        self.assertEqual(outcomes[4], {"cmd": "App_Version", "ok": False, "error": "command App_Version not found"})
        self.assertEqual(outcomes[5], {"cmd": "log:log", "ok": False, "error": "Command log:log not allowed by ACL"})
        for outcome in outcomes[6:]:
            self.assertFalse(outcome["ok"])
            self.assertTrue(outcome["error"].startswith("invalid args `url` for command `open_url`: "),
                            outcome["error"])

        click = report["click"]
        self.assertTrue(click["default_prevented"], "the shell's link handler did not take the click")
        self.assertEqual(click["location_after_click"], click["location_before_click"])
        self.assertEqual(recorder.invocations(), [], "something was opened")
        self.assertNotIn("from the page", shell.stdout())
        self.assertLines(shell, shell.stage.launch_lines(pid) + READY_LINES)
        self.close_expecting(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE])

    def test_stop_sidecar(self):
        """Stopped once, then nothing left to stop; the close request then kills nothing but still
        closes the job."""
        calls = [{"cmd": "stop_sidecar"}, {"cmd": "stop_sidecar"}, {"cmd": "get_sidecar_status"}]
        # The tree is read from the record while it runs: the back-end counts its own numbers in a
        # PID namespace of its own, which turn into ours only while the processes live.
        shell, report, _ = self.run_probe(calls, mode="grandchild", before_calls=lambda shell: wait_until(
            lambda: len(shell.stage.record.pids()) == 3, 10, what="the back-end and the two it leaves"))
        record = shell.stage.record
        tree = record.pids()
        self.assertEqual(len(tree), 3)
        self.assertEqual([o["value_json"] for o in report["outcomes"]],
                         ['"Sidecar 已停止"', '"Sidecar 未运行"', STATUS_STOPPED])
        self.assertEqual([pid for pid in tree if alive(pid)], [], "stop_sidecar left part of the tree")
        self.assertEqual(shell.count("Sidecar 已停止"), 1)
        self.assertLines(shell, shell.stage.launch_lines(record.pid()) + READY_LINES + [("INFO", "Sidecar 已停止")])
        self.close_expecting(shell, [CLOSE_LINE, JOB_CLOSED_LINE])

    def test_a_stopped_backend_is_not_restarted_and_a_failed_load_shows_the_notice(self):
        """stop_sidecar is deliberate: nothing restarts it. The page that then cannot be loaded is
        replaced by the framework's notice, never the engine's own error page."""
        shell, report, _ = self.run_probe([{"cmd": "stop_sidecar"}], then="http://localhost:8188/")
        self.assertEqual([o["value_json"] for o in report["outcomes"]], ['"Sidecar 已停止"'])
        failed = wait_until(lambda: [r.message for r in shell.records() if r.target == "deskview"
                                     and r.message.startswith("❌ 页面加载失败: http://localhost:8188/")], 15,
                            what="the failed load to be logged")
        self.assertEqual(len(failed), 1, shell.diagnostics())
        time.sleep(1.5)
        self.assertEqual(len(shell.stage.record.of("start")), 1, "the stopped back-end was started again")
        self.assertNotIn("正在重新启动 Sidecar", shell.stdout())
        self.close_expecting(shell, [CLOSE_LINE, JOB_CLOSED_LINE])

    def test_status_without_a_backend(self):
        calls = [{"cmd": "get_sidecar_status"}, {"cmd": "app_version"}, {"cmd": "stop_sidecar"}]
        shell, report, _ = self.run_probe(calls, layout="none")
        self.assertEqual([o["value_json"] for o in report["outcomes"]],
                         [STATUS_STOPPED, '"2.0.1"', '"Sidecar 未运行"'])
        self.close_expecting(shell, [CLOSE_LINE])

    def test_open_url(self):
        """Each URL reaches its scheme's handler as exactly one argument, and nothing in it runs."""
        def marker(stage, name):
            return stage.root / name

        def calls_for(stage):
            return [
                "e2etest://query?a=1&b=2|c^d",
                "e2etest://quotes/\"double\" 'single' and blanks",
                f"e2etest://x;touch {marker(stage, 'semicolon')};$(touch {marker(stage, 'substitution')})"
                f"`touch {marker(stage, 'backtick')}`&touch {marker(stage, 'ampersand')}",
            ]

        reports = ProbeReports()
        self.addCleanup(reports.stop)
        # The URLs name files in the stage, so the page's orders are given once the stage exists.
        with self.session(start=False) as shell:
            urls = calls_for(shell.stage)
            calls = [{"cmd": "open_url", "args": {"url": url}} for url in urls]
            calls.append({"cmd": "open_url", "args": {"url": "e2e-no-handler-scheme://nothing"}})
            shell.env["INVENTORY_E2E_LOCAL_PAGE"] = reports.query(calls)
            recorder = UrlRecorder(shell.stage, SCHEMES)
            shell.start()
            report = reports.wait_report(shell=shell)
            outcomes = report["outcomes"]
            for outcome in outcomes[:3]:
                self.assertEqual((outcome["ok"], outcome.get("value")), (True, None), outcome)
            unknown = outcomes[3]
            self.assertFalse(unknown["ok"])
            self.assertTrue(unknown["error"].startswith("打开URL失败: "), unknown["error"])
            self.assertGreater(len(unknown["error"]), len("打开URL失败: "), "the system's reason follows")

            # The handler starts on its own time: the call does not wait for it.
            wait_until(lambda: len(recorder.invocations()) >= 3, 10, what="the URL handler to be started three times")
            self.assertEqual(sorted(recorder.invocations()), sorted([url] for url in urls))
            for name in ("semicolon", "substitution", "backtick", "ampersand"):
                self.assertFalse(marker(shell.stage, name).exists(), f"a part of a URL was run ({name})")
            self.close_expecting(shell, [CLOSE_LINE, killed_line(shell.stage.record.pid()), JOB_CLOSED_LINE])


if __name__ == "__main__":
    unittest.main()
