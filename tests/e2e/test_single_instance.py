"""One instance per user: a second start brings the running window forward and ends, starting
nothing; a killed instance never blocks the next start."""

import unittest

from harness import BANNER, EXIT_TIMEOUT, Shell, ShellTestCase, read_text, wait_until

FORWARDED = ("INFO", "✅ 程序已在运行，已将其窗口带到前台")
WAITING = "等待 Sidecar 就绪 (超时 15s)..."
# Bounded by the start's own wait for an answer (2 s) and the time to start a program; a start
# that hung would run into the first one's 15-second wait and well past this.
SECOND_START_TIMEOUT = 10.0


class SecondStart(ShellTestCase):

    def start_again(self, first, name):
        """The program started once more by the same user (the same HOME and XDG folders, the same
        display); returns it once it has ended."""
        again = Shell(first.stage, self.xvfb.display, self.x11, name=name)
        again.env = dict(first.env)
        again.start()
        again.wait_exit(SECOND_START_TIMEOUT)
        return again

    def assert_gave_way(self, again, record):
        self.assertEqual(again.process.returncode, 0, again.diagnostics())
        self.assertEqual([r.entry for r in again.records()], [record], again.diagnostics())
        self.assertEqual(again.stderr(), "", "the second start brought up no display or engine")

    def assert_one_start(self, shell, backends=1):
        self.assertEqual(len(shell.stage.record.of("start")), backends, shell.diagnostics())
        log = read_text(shell.stage.log_file)
        self.assertEqual(log.count(BANNER), backends, "every start that ran logs its banner once")
        self.assertNotIn("程序已在运行", log, "the second start never touches the log file")

    def test_a_second_start_brings_the_window_forward_whether_behind_or_minimised(self):
        with self.session() as shell:
            shell.wait_ready()
            shell.wait_viewable()
            window = shell.window
            for how, leave in (("behind another program", lambda: self.x11.unfocus()),
                               ("minimised", lambda: self.x11.iconify(window))):
                with self.subTest(how):
                    leave()
                    wait_until(lambda: not shell.window_info()["focused"], 5.0, what="the window to lose the focus")
                    again = self.start_again(shell, name=how.split()[0])
                    self.assert_gave_way(again, FORWARDED)
                    wait_until(lambda: (lambda i: i["map_state"] == "viewable" and i["focused"])(shell.window_info()),
                               5.0, what="the window viewable and focused again")
            self.assert_one_start(shell)
            self.assertEqual(shell.close(), 0)

    def test_a_start_while_the_first_waits_for_its_back_end_starts_nothing(self):
        with self.session(mode="unhealthy:10") as shell:
            shell.wait_for_line(WAITING)
            window = shell.find_window()
            again = self.start_again(shell, name="during-wait")
            # The first serves its loop while it waits: it answers, and leaves its window hidden.
            self.assert_gave_way(again, FORWARDED)
            self.assertNotIn("✅ 窗口创建完成", [text for _, text in shell.lines(strict=False)],
                             "the second start must end within the first one's wait")
            self.assertEqual(self.x11.info(window)["map_state"], "unmapped", "a window still waiting stays hidden")

            shell.wait_ready()
            shell.wait_viewable()
            self.assert_one_start(shell)
            # Once the wait is over, the same instance answers the next start.
            self.assert_gave_way(self.start_again(shell, name="after-wait"), FORWARDED)
            self.assertEqual(shell.close(), 0)

    def test_after_the_first_is_killed_a_new_start_runs_at_once(self):
        with self.session() as shell:
            shell.wait_ready()
            shell.kill()
            shell.process.wait(EXIT_TIMEOUT)
            shell.wait_gone()  # its back-end too, through the job: the port is free again

            # Its lock went with it, and the socket it left is taken over.
            again = Shell(shell.stage, self.xvfb.display, self.x11, name="again")
            again.env = dict(shell.env)
            again.start()
            again.wait_ready()
            again.wait_viewable()
            self.assert_one_start(again, backends=2)
            self.assert_gave_way(self.start_again(again, name="third"), FORWARDED)
            self.assertEqual(again.close(), 0)


if __name__ == "__main__":
    unittest.main()
