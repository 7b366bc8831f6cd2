"""What stays the user's: the folders and files the shell makes are private to the user, the
back-end gets the user's environment without the shell's own settings, and a sub-frame of a page
cannot use the command channel."""

import json
import os
import stat
import subprocess
import time
import unittest

from harness import ProbeReports, ShellTestCase, wait_until


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as source:
        entries = source.read().split(b"\0")
    return dict(entry.decode("utf-8", "replace").split("=", 1) for entry in entries if b"=" in entry)


class PrivacyTest(ShellTestCase):
    shell_program = "INVENTORY_SHELL_E2E"

    def test_folders_and_files_it_makes_are_the_users_alone(self):
        def open_parents(stage):
            # As a desktop session makes them: the shell must leave these as they are.
            os.chmod(stage.state_home, 0o755)
            os.chmod(stage.data_home, 0o755)

        with self.session(before_start=open_parents) as shell:
            shell.wait_ready()
            wait_until(lambda: (shell.stage.log_dir / "inventory-backend.log").exists(), 10,
                       what="the back-end's output log")
            stage = shell.stage
            self.assertEqual(mode_of(stage.state_home), 0o755)
            self.assertEqual(mode_of(stage.data_home), 0o755)
            self.assertEqual(mode_of(stage.log_dir.parent), 0o700)
            self.assertEqual(mode_of(stage.log_dir), 0o700)
            self.assertEqual(mode_of(stage.data_dir), 0o700)
            self.assertEqual(mode_of(stage.log_file), 0o600)
            self.assertEqual(mode_of(stage.log_dir / "inventory-backend.log"), 0o600)
            self.assertEqual(shell.close(), 0, shell.diagnostics())

    def test_the_backend_gets_the_users_environment(self):
        # The user's own settings, among them one the shell removes from its own environment.
        with self.session(env={"G_MESSAGES_DEBUG": "all", "INVENTORY_E2E_USER_SETTING": "kept"}) as shell:
            shell.wait_ready()
            backend = shell.stage.record.pid()
            self.assertIsNotNone(backend, shell.diagnostics())
            seen = environment_of(backend)
            self.assertNotIn("WEBKIT_DISABLE_DMABUF_RENDERER", seen, "the shell's engine setting reached the back-end")
            self.assertEqual(seen.get("G_MESSAGES_DEBUG"), "all", "the user's setting was taken from the back-end")
            self.assertEqual(seen.get("INVENTORY_E2E_USER_SETTING"), "kept")
            self.assertEqual(shell.close(), 0, shell.diagnostics())

    def test_a_sub_frame_cannot_use_the_command_channel(self):
        reports = ProbeReports()
        self.addCleanup(reports.stop)
        query = reports.query([{"cmd": "app_version"}], frame="app_version")
        with self.session(env={"INVENTORY_E2E_LOCAL_PAGE": query}) as shell:
            shell.wait_ready()
            reports.go.set()
            report = reports.wait_report(shell=shell)
            self.assertTrue(report["location"].startswith("deskview://localhost/probe.html?"), report)
            # The top frame, a local page, may call the command...
            self.assertTrue(report["outcomes"][0]["ok"], report)
            # ...its sub-frame, posting to the same channel, is refused.
            frame = report["frame"]
            self.assertIn("reply", frame, report)
            self.assertEqual(json.loads(frame["reply"]),
                             {"ok": False, "error": "Command app_version not allowed by ACL"})
            self.assertEqual(shell.close(), 0, shell.diagnostics())

    def test_no_page_message_is_answered_while_a_pop_up_shares_the_channel(self):
        """A pop-up's page gets its opener's scripts and message channel, and nothing tells its
        messages from its opener's: while it is open, the window refuses every page message."""
        reports = ProbeReports()
        self.addCleanup(reports.stop)
        query = reports.query([{"cmd": "app_version"}]) + "&popup=1"
        with self.session(env={"INVENTORY_E2E_LOCAL_PAGE": query}) as shell:
            shell.wait_ready()
            reports.go.set()
            window = shell.find_window()
            shell.wait_viewable()
            env = dict(os.environ, DISPLAY=self.xvfb.display)
            time.sleep(1.0)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "key", "k"], env=env, check=True, timeout=30)
            report = reports.wait_report(shell=shell)
            self.assertTrue(report["outcomes"][0]["ok"], report)
            popup = report["popup"]
            self.assertTrue(popup["opened"], report)
            self.assertEqual([o.get("error") for o in popup["while_open"]], ["Command app_version not allowed by ACL"],
                             report)
            self.assertTrue(popup["after_close"][0]["ok"], report)
            self.assertEqual(shell.close(), 0, shell.diagnostics())


if __name__ == "__main__":
    unittest.main()
