"""The back-end's tree ends with the shell however the shell and the job's guard are lost: both
SIGKILLed together (as `killall -9` of the program does; here by pid, never by name), the guard
killed alone, the guard stopped and the shell then killed. Nothing of the tree may be left a second
later, and the port must be free. Where only the guard holds the job together (the fallback), the
guard and the shell killed alone leave the back-end running, and the next start ends it as its own.
Under the job the back-end finds itself under the pid it knows itself by."""

import os
import signal
import sys
import time
import unittest

from harness import (JOB_CLOSED_LINE, READY_LINES, START_TIMEOUT, Shell, ShellTestCase, alive, killed_line,
                     port_accepts, wait_until)

TREE_GONE_WITHIN = 1.0  # seconds, as the kernel-enforced job promises
ROUNDS = 5  # of the shell and guard killed together (the hundred-round soak is a unit test)


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[1])


def stopped(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


class JobEnforcementTest(ShellTestCase):

    def start_tree(self, shell):
        """The back-end, its child and its setsid grandchild, and the back-end's guard."""
        shell.wait_ready()
        record = shell.stage.record
        descendants = wait_until(lambda: record.of("descendants"), START_TIMEOUT, what="the back-end's descendants")
        tree = [record.pid(), descendants[0]["child"], descendants[0]["setsid_grandchild"]]
        self.assertTrue(all(alive(pid) for pid in tree), f"not all of {tree} run{shell.diagnostics()}")
        guard = parent_of(tree[0])
        self.assertNotEqual(guard, shell.pid, "the back-end's parent is its guard, not the shell")
        self.assertEqual(parent_of(guard), shell.pid, "the guard is the shell's own child")
        with open(f"/proc/{guard}/comm") as comm:
            self.assertEqual(comm.read().strip(), "job-guard", "the guard has a name of its own")
        return tree, guard

    def assert_tree_gone(self, tree, how, port_freed=True):
        """Nothing of `tree` runs a second later; and the port is free, unless a new back-end of
        the still running shell may already hold it (`port_freed` False)."""
        started = time.monotonic()
        try:
            wait_until(lambda: not any(alive(pid) for pid in tree), TREE_GONE_WITHIN,
                       what="the back-end's tree to end")
        except AssertionError:
            self.fail(f"[{how}] still running {TREE_GONE_WITHIN}s later: {[p for p in tree if alive(p)]}")
        print(f"\n  [{how}] the back-end's tree gone {time.monotonic() - started:.3f}s later", file=sys.stderr)
        if port_freed:
            wait_until(lambda: not port_accepts(), TREE_GONE_WITHIN, what="port 8188 to be free")

    def test_shell_and_guard_killed_together(self):
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number), self.session(mode="grandchild") as shell:
                tree, guard = self.start_tree(shell)
                shell.kill()
                os.kill(guard, signal.SIGKILL)
                shell.wait_exit()
                self.assert_tree_gone(tree, "shell and guard SIGKILLed together")
                shell.wait_gone()

    def test_guard_killed_alone(self):
        with self.session(mode="grandchild") as shell:
            tree, guard = self.start_tree(shell)
            os.kill(guard, signal.SIGKILL)
            # The shell is still there and watches its back-end: it starts a new one at once,
            # which may hold the port again before anyone could see it free.
            self.assert_tree_gone(tree, "guard SIGKILLed alone", port_freed=False)
            restarted = wait_until(lambda: [e["pid"] for e in shell.stage.record.of("start") if e["pid"] not in tree],
                                   START_TIMEOUT, what="a new back-end")
            self.assertTrue(alive(restarted[0]), shell.diagnostics())
            # A close ends the new one as usual.
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            shell.wait_gone()

    def test_guard_stopped_then_shell_killed(self):
        with self.session(mode="grandchild") as shell:
            tree, guard = self.start_tree(shell)
            os.kill(guard, signal.SIGSTOP)
            wait_until(lambda: stopped(guard), 5, what="the guard to stop")
            shell.kill()
            shell.wait_exit()
            self.assert_tree_gone(tree, "guard stopped, then the shell SIGKILLed")
            shell.wait_gone()

    def test_backend_finds_itself_under_the_pid_it_sees(self):
        with self.session() as shell:
            shell.wait_ready()
            stage = shell.stage
            start = stage.record.start()
            # It read /proc/<getpid()>/cmdline: its own command line, not another process's.
            self.assertEqual(start["proc_cmdline"], [str(stage.direct_backend)] + stage.expected_argv())
            in_own_namespace = start["pid_namespace"] != os.readlink(f"/proc/{shell.pid}/ns/pid")
            self.assertEqual(start["own_pid"] != start["pid"], in_own_namespace)
            # The shell's log names it by our number and, where it differs, by its own.
            self.assertLines(shell, stage.launch_lines(start["pid"]) + READY_LINES)
            if in_own_namespace:
                self.assertIn(("INFO", f"Sidecar 在其 PID 命名空间内的 PID: {start['own_pid']}"), shell.lines())
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            shell.wait_gone()

    def test_fallback_leftover_is_ended_by_the_next_start(self):
        fallback = {"INVENTORY_E2E_JOB_FAULT": "no_kernel_enforcement"}
        with self.session(env=fallback, shell_program="INVENTORY_SHELL_E2E") as shell:
            shell.wait_ready()
            stage = shell.stage
            leftover = stage.record.pid()
            guard = parent_of(leftover)
            # Only the guard held the job together: with it gone first, nothing ends the back-end.
            os.kill(guard, signal.SIGKILL)
            wait_until(lambda: not alive(guard), 5, what="the guard to end")
            shell.kill()
            shell.wait_exit()
            self.assertTrue(alive(leftover), "the fallback's back-end outlived its guard and shell" + shell.diagnostics())
            self.assertTrue(port_accepts(), "the leftover still holds the port")

            pages_before = len(stage.record.requests("/"))
            again = Shell(stage, self.xvfb.display, self.x11, name="again")
            again.env = dict(shell.env)
            again.start()
            try:
                again.wait_ready()
                wait_until(lambda: not alive(leftover), 5, what="the leftover to end")
                lines = again.lines()
                self.assertEqual(lines[3:5], [
                    ("WARN", f"发现上次运行遗留的 Sidecar (PID: {leftover}，{stage.direct_backend})，正在结束它的进程树"),
                    ("INFO", f"遗留的 Sidecar 已结束 (PID: {leftover})"),
                ], again.diagnostics())
                self.assertNotIn("被其他程序占用", again.stdout())
                new = [e["pid"] for e in stage.record.of("start") if e["pid"] not in (leftover, None)]
                self.assertEqual(len(new), 1, again.diagnostics())
                wait_until(lambda: len(stage.record.requests("/")) > pages_before, 10,
                           what="the window to load the new back-end's page")
                self.assertEqual(again.close(), 0, again.diagnostics())
                self.assertEqual(again.lines()[-2:], [killed_line(new[0]), JOB_CLOSED_LINE])
                again.wait_gone()
            finally:
                again.terminate_everything()


if __name__ == "__main__":
    unittest.main()
