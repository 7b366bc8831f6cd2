"""The back-end's tree ends with the shell however the shell and the job's guard are lost: both
SIGKILLed together (as `killall -9` of the program does; here by pid, never by name), the guard
killed alone, the guard stopped and the shell then killed. Nothing of the tree may be left a second
later, and the port must be free."""

import os
import signal
import sys
import time
import unittest

from harness import START_TIMEOUT, ShellTestCase, alive, port_accepts, wait_until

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


if __name__ == "__main__":
    unittest.main()
