"""The program's foundation: the start banner and the log format, the hidden-then-shown window,
a clean exit on a close request, the log file's size limit, the level filter, and a build that
fails because the log folder cannot be made."""

import datetime
import threading
import unittest

from harness import BANNER, SCREEN, TITLE, ShellTestCase, parse_log, read_text

LIMIT = 40000


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)


def record_time(record):
    return datetime.datetime.strptime(f"{record.date} {record.time}", "%Y-%m-%d %H:%M:%S")


def record_bytes(message, level="INFO", target="app_lib"):
    """The length of a record as written; the length does not depend on the time stamp."""
    return len(f"[2000-01-01][00:00:00][{level}][{target}] {message}\n".encode())


class FoundationTest(ShellTestCase):

    def test_banner_format_utc_window_and_clean_exit(self):
        """A slow back-end (bind-delay:3) on a machine in a non-UTC time zone: every record is
        well-formed and in UTC, the banner comes first in both outputs, the window is shown with
        its declared geometry, and a close request ends the process with exit code 0."""
        before = utc_now()
        with self.session(mode="bind-delay:3") as shell:
            shell.wait_ready()
            info = shell.wait_viewable()
            self.assertEqual(info["title"], TITLE)
            self.assertEqual((info["width"], info["height"]), (1400, 900))
            self.assertEqual((info["screen_width"], info["screen_height"]), SCREEN)
            self.assertEqual((info["x"], info["y"]), ((SCREEN[0] - 1400) // 2, (SCREEN[1] - 900) // 2),
                             "the window is centred on the screen")
            self.assertTrue(info["has_min_size"])
            self.assertEqual((info["min_width"], info["min_height"]), (1024, 700))
            self.assertFalse(info["has_max_size"], "there is no upper size limit")
            self.assertTrue(info["icon"], "the window carries an icon in _NET_WM_ICON")
            self.assertIn([128, 128], info["icon"])

            self.assertEqual(shell.close(), 0, shell.diagnostics())
            after = utc_now()

            stdout = shell.stdout()
            log_file = read_text(shell.stage.log_file)
            for name, text in (("stdout", stdout), ("log file", log_file)):
                with self.subTest(output=name):
                    self.assertNotIn("\r", text, "records end with a bare line feed")
                    self.assertTrue(text.endswith("\n"))
                    records = parse_log(text)
                    self.assertEqual(records[0].entry, ("INFO", BANNER), f"the banner comes first in {name}")
                    self.assertEqual(records[0].target, "app_lib")
                    self.assertEqual(sum(1 for r in records if r.message == BANNER), 1)
                    for record in records:
                        self.assertIn(record.level, ("ERROR", "WARN", "INFO"), record.line)
                        stamp = record_time(record)
                        self.assertTrue(before - datetime.timedelta(seconds=1) <= stamp
                                        <= after + datetime.timedelta(seconds=1),
                                        f"{record.line!r} is not in UTC (run from {before} to {after} UTC)")
            self.assertEqual(log_file, stdout, "both outputs get the same records")
            shell.wait_gone()

    def test_window_exists_hidden_while_backend_is_slow(self):
        """The window is created hidden before the set-up hook runs, and only the hook shows it."""
        with self.session(mode="bind-delay:3") as shell:
            shell.wait_for_line("等待 Sidecar 就绪 (超时 15s)...")
            window = self.x11.find(TITLE, 1.0, pid=shell.pid)
            still_waiting = not shell.stage.record.of("listening")
            self.assertTrue(still_waiting, "the back-end bound its port before the window could be checked")
            self.assertIsNotNone(window, "no X window exists while the set-up hook waits for the back-end")
            self.assertEqual(self.x11.info(window)["map_state"], "unmapped")
            shell.wait_ready()
            self.assertEqual(shell.wait_viewable()["map_state"], "viewable")

    def test_log_file_size_limit(self):
        """What an existing log file of a given size becomes: the seed never survives a record that
        does not fit, and the file never grows past 40000 bytes."""
        banner = record_bytes(BANNER)
        cases = [
            # The banner does not fit beside 39 990 bytes: the file is begun afresh with it.
            dict(name="39990 bytes", seed=39990, first="banner"),
            # The banner fits exactly (40000 is not past the limit); the next record does not.
            dict(name="banner fits exactly", seed=LIMIT - banner, first="second"),
            # At the limit when opened: replaced by an empty file before the run's first record.
            dict(name="exactly 40000 bytes", seed=LIMIT, first="banner"),
            dict(name="over the limit", seed=LIMIT + 1234, first="banner"),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                def seed(stage, size=case["seed"]):
                    stage.log_dir.mkdir(parents=True)
                    line = b"seed record from an earlier run\n"
                    stage.log_file.write_bytes((line * (size // len(line) + 1))[:size])

                # No back-end: the shortest run that still writes a dozen records.
                with self.session(layout="none", before_start=seed) as shell:
                    shell.wait_ready()
                    self.assertEqual(shell.close(), 0, shell.diagnostics())
                    data = shell.stage.log_file.read_bytes()
                    stdout = shell.records()
                    self.assertNotIn(b"seed record", data)
                    self.assertLessEqual(len(data), LIMIT)
                    records = parse_log(data.decode())
                    expected_first = stdout[0] if case["first"] == "banner" else stdout[1]
                    self.assertEqual(records[0].line, expected_first.line)
                    # From there on the file holds exactly what standard output got.
                    start = stdout.index(expected_first)
                    self.assertEqual([r.line for r in records], [r.line for r in stdout[start:]])

    def test_debug_records_never_pass(self):
        """GLib's debug messages switched on for everything still produce no debug line anywhere:
        not in the log file, not on standard output, not on standard error."""
        with self.session(env={"G_MESSAGES_DEBUG": "all"}) as shell:
            shell.wait_ready()
            shell.wait_viewable()
            self.assertEqual(shell.close(), 0, shell.diagnostics())
            outputs = {"log file": read_text(shell.stage.log_file), "stdout": shell.stdout(),
                       "stderr": shell.stderr()}
            for name, text in outputs.items():
                with self.subTest(output=name):
                    debug = [line for line in text.splitlines() if "[DEBUG]" in line or "-DEBUG" in line
                             or "[TRACE]" in line]
                    self.assertEqual(debug, [], f"debug lines in {name}")
            self.assertTrue(parse_log(outputs["log file"]), "the log file holds records only")

    def test_blocked_log_folder_fails_the_build(self):
        """A file where the log folder belongs: the build fails with the fatal message, before any
        window or back-end exists."""
        def block_log_folder(stage):
            stage.log_dir.parent.mkdir(parents=True)
            stage.log_dir.write_text("not a folder\n")

        with self.session(before_start=block_log_folder, start=False) as shell:
            seen = {}
            # Watches the display for the shell's window during its whole short life.
            watcher = threading.Thread(target=lambda: seen.setdefault("window", self.x11.find(TITLE, 5.0)))
            shell.start()
            watcher.start()
            code = shell.wait_exit()
            watcher.join()

            self.assertNotEqual(code, 0)
            stderr = shell.stderr()
            prefix = "error while running deskview application: "
            fatal = [line for line in stderr.splitlines() if line.startswith(prefix)]
            self.assertEqual(len(fatal), 1, stderr)
            self.assertGreater(len(fatal[0]), len(prefix), "the reason follows the prefix")
            self.assertEqual(shell.stdout(), "", "nothing was logged")
            self.assertIsNone(seen["window"], "a window appeared")
            self.assertIsNone(shell.stage.record.start(), "a back-end was started")
            self.assertFalse(shell.stage.data_dir.exists(), "the set-up hook ran")
            shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
