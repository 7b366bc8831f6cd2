"""One instance per user under Wine: a second start finds the session's mutex taken, has the
running shell bring its window forward through its message window, and ends without starting
anything; a killed instance leaves the mutex to the next start at once."""

import signal

from wine_display import EXIT_TIMEOUT, START_TIMEOUT
from wine_shell import ShellOnDisplay, backend_processes, health, wait_until

FORWARDED = "[INFO][app_lib] ✅ 程序已在运行，已将其窗口带到前台"
DONE = "✅ 窗口创建完成"
WAITING = "等待 Sidecar 就绪 (超时 15s)..."


def records(process):
    """The program's log records without time stamps ("[LEVEL][target] message"), from its output."""
    return [line.split("]", 2)[2] for line in process.lines.rest() if line.startswith("[") and "][" in line]


class SecondStart(ShellOnDisplay):

    def start_again(self, **options):
        """The program once more, as the same user in the same session (the same prefix), with
        the same environment; returns it once it has ended. The first stays `self.process`."""
        first = self.process
        again = self.start(**options)
        self.process = first
        self.addCleanup(lambda: again.poll() is None and (again.kill(), again.wait(EXIT_TIMEOUT)))
        again.wait(EXIT_TIMEOUT)
        return again

    def log_count(self, text):
        return self.log_bytes().decode("utf-8", "replace").count(text)

    def wait_started(self, times=1):
        wait_until(lambda: self.log_count(DONE) >= times, START_TIMEOUT, "the shell was started %d time(s)" % times)

    def backend_starts(self):
        return [e for e in self.backend_events() if e["event"] == "start"]

    def assert_forwarded(self, again):
        self.assertEqual(again.returncode, 0)
        self.assertEqual(records(again), [FORWARDED])

    def test_a_second_start_brings_the_window_forward_and_starts_nothing(self):
        self.start()
        window = self.find_window()
        self.wait_started()
        focus_moves = len(self.engine_calls("MoveFocus"))

        again = self.start_again()
        self.assert_forwarded(again)
        # Brought forward: made the foreground window, and the page given the focus again.
        wait_until(lambda: len(self.engine_calls("MoveFocus")) > focus_moves, START_TIMEOUT, "the focus moved")
        self.assertEqual(self.display.x11.info(window)["map_state"], "viewable")
        # The second start loaded no engine, started no back-end and wrote nothing into the log.
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 1)
        self.assertEqual(len(self.backend_starts()), 1)
        self.assertEqual(len(backend_processes(self.stage)), 1)
        self.assertEqual(self.log_count("初始化..."), 1)
        self.assertEqual(self.log_count("程序已在运行"), 0)
        self.assertEqual(self.close_window(window), 0)

    def test_a_start_while_the_first_waits_for_its_back_end_starts_nothing(self):
        self.start(backend_mode="unhealthy:12")
        window = self.find_window()
        self.wait_for_log(WAITING)

        again = self.start_again(backend_mode="unhealthy:12")
        # The first serves its loop while it waits: it answers, and leaves its window hidden.
        self.assert_forwarded(again)
        self.assertEqual(self.log_count(DONE), 0, "the second start ended within the first one's wait")
        self.assertFalse(self.probe()["visible"], "a window still waiting stays hidden")

        self.wait_started()
        self.assertEqual(len(self.backend_starts()), 1)
        self.assertEqual(len(self.engine_calls("CreateEnvironment")), 1)
        self.assertEqual(self.display.x11.info(window)["map_state"], "viewable")
        self.assertEqual(self.close_window(window), 0)

    def test_after_the_first_is_killed_a_new_start_runs_at_once(self):
        self.start()
        self.find_window()
        self.wait_started()
        # No clean-up code runs: the mutex is abandoned, and the job ends the back-end.
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(EXIT_TIMEOUT)
        wait_until(lambda: not backend_processes(self.stage), 30, "the back-end ended with the job")
        wait_until(lambda: health() is None, 30, "the port was free again")

        self.start()
        window = self.find_window()
        self.wait_started(times=2)
        self.assertEqual(len(self.backend_starts()), 2)
        # The new instance is the one later starts reach.
        self.assert_forwarded(self.start_again())
        self.assertEqual(self.close_window(window), 0)
