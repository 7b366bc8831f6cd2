"""Screenshots of every explanation the window can show, for the README: the real program under
Xvfb against the demo back-end, one case after another, each brought about the way a user would
meet it. Run from tests/e2e after a build (the same environment variables as the tests), under
the port lock:

    flock /tmp/port8188.lock python3 tools/notice_screenshots.py ../../docs/screenshots
"""

import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from harness import PORT, ProbeReports, Server, ShellTestCase, wait_until  # noqa: E402
from test_recovery import children_named, pages_loaded, starts  # noqa: E402

OUT = Path(sys.argv[1] if len(sys.argv) > 1 else "screenshots").resolve()

# A back-end that answers at once the first time and only after long every later time: the
# restart's explanation stays up long enough to be seen.
SLOW_AFTER_FIRST = """#!/bin/sh
if [ -e "$0.started" ]; then export DEMO_BACKEND_MODE=unhealthy:60; fi
touch "$0.started"
exec "$(dirname "$0")/inventory-backend.real" "$@"
"""


class Screenshots(ShellTestCase):
    shell_program = "INVENTORY_SHELL_E2E"

    def shoot(self, shell, name):
        shell.wait_viewable()
        time.sleep(1.5)  # let the page finish drawing
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        OUT.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", str(shell.find_window()), str(OUT / f"{name}.png")], env=env, check=True)

    def test_not_found(self):
        with self.session(layout="none") as shell:
            shell.wait_ready()
            self.shoot(shell, "not-found")

    def test_timed_out(self):
        with self.session(mode="no-content") as shell:
            shell.wait_ready(timeout=40)
            self.shoot(shell, "timed-out")

    def test_exited_at_start(self):
        with self.session(mode="exit:3") as shell:
            shell.wait_ready()
            self.shoot(shell, "exited-at-start")

    def test_restarting(self):
        def slow_restarts(stage):
            real = stage.direct_backend.with_name("inventory-backend.real")
            stage.direct_backend.rename(real)
            stage.direct_backend.write_text(SLOW_AFTER_FIRST)
            stage.direct_backend.chmod(0o755)

        with self.session(mode="load-beacon", before_start=slow_restarts) as shell:
            shell.wait_ready()
            wait_until(lambda: pages_loaded(shell) == 1, 20, what="the page")
            os.kill(starts(shell)[0], signal.SIGKILL)
            shell.wait_for_line("正在重新启动 Sidecar (5 分钟内第 1 次)...")
            self.shoot(shell, "restarting")

    def test_gave_up(self):
        with self.session(mode="exit-after:1") as shell:
            shell.wait_for_line("❌ Sidecar 在 5 分钟内意外退出 4 次，不再自动重新启动", timeout=60)
            self.shoot(shell, "gave-up")

    def test_port_taken(self):
        routes = {"/api/health": lambda handler, parsed: (200, "application/json", b"{}", {})}
        with self.session(mode="bind-delay:60", port_owner=lambda: Server(PORT, routes)) as shell:
            shell.wait_ready()
            self.shoot(shell, "port-taken")

    def test_page_crashed_twice(self):
        with self.session(mode="load-beacon") as shell:
            shell.wait_ready()
            for crash in range(2):
                wait_until(lambda: pages_loaded(shell) == crash + 1, 20, what="the page")
                for pid in wait_until(lambda: children_named(shell.pid, "WebKitWebProces"), 10, what="page process"):
                    os.kill(pid, signal.SIGKILL)
            wait_until(lambda: "再次意外结束" in shell.stdout(), 10, what="the second crash")
            self.shoot(shell, "page-crashed")

    def test_load_failed(self):
        reports = ProbeReports()
        self.addCleanup(reports.stop)
        query = reports.query([{"cmd": "stop_sidecar"}], then=f"http://localhost:{PORT}/")
        with self.session(env={"INVENTORY_E2E_LOCAL_PAGE": query}) as shell:
            wait_until(lambda: "❌ 页面加载失败" in shell.stdout(), 30, what="the failed load")
            self.shoot(shell, "load-failed")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
