"""The release values the packages take from the build's cache (packaging/release_values.cmake):
how each format spells the release time, the maintainer split into name and address, and values
of the wrong form refused at configuration time rather than shipped.

Each case runs the file with `cmake -P` on the values of the case."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

RELEASE_VALUES = Path(__file__).resolve().parents[2] / "packaging" / "release_values.cmake"
LICENCE = Path(__file__).resolve().parents[2] / "packaging" / "licence.txt"
DEFAULTS = {
    "INVENTORY_MAINTAINER": "Marbeck Intelligence <packages@marbeck.com>",
    "INVENTORY_LICENSE_FILE": str(LICENCE),
    "INVENTORY_LICENSE_NAME": "LicenseRef-proprietary",
    "INVENTORY_RELEASE_TIME": "2026-12-15T08:00:00+08:00",
}
SPELLED = ("INVENTORY_RELEASE_DATE", "INVENTORY_RELEASE_DEBIAN_TIME", "INVENTORY_RELEASE_RPM_DATE",
           "INVENTORY_MAINTAINER_NAME", "INVENTORY_MAINTAINER_ADDRESS")


def evaluate(**values):
    """(exit status, {spelled value: text}, error output) for the defaults with `values` over them."""
    given = {**DEFAULTS, **values}
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "evaluate.cmake")
        with open(script, "w", encoding="utf-8") as f:
            for name, value in given.items():
                f.write(f"set({name} [==[{value}]==])\n")
            f.write(f"include([==[{RELEASE_VALUES}]==])\n")
            for name in SPELLED:
                f.write(f'message(STATUS "{name}=${{{name}}}")\n')
        answer = subprocess.run(["cmake", "-P", script], capture_output=True, text=True, timeout=60,
                                stdin=subprocess.DEVNULL)
    spelled = dict(line.removeprefix("-- ").split("=", 1) for line in answer.stdout.splitlines() if "=" in line)
    return answer.returncode, spelled, answer.stderr


class ReleaseValues(unittest.TestCase):
    def test_release_time_spelled_for_each_format(self):
        # Weekdays checked against the calendar: leap days, a century that is no leap year, January.
        cases = [
            ("2026-12-15T08:00:00+08:00", "2026-12-15", "Tue, 15 Dec 2026 08:00:00 +0800", "Tue Dec 15 2026"),
            ("2024-02-29T23:59:59-05:30", "2024-02-29", "Thu, 29 Feb 2024 23:59:59 -0530", "Thu Feb 29 2024"),
            ("2000-02-29T00:00:00+00:00", "2000-02-29", "Tue, 29 Feb 2000 00:00:00 +0000", "Tue Feb 29 2000"),
            ("2100-03-01T12:00:00+01:00", "2100-03-01", "Mon, 01 Mar 2100 12:00:00 +0100", "Mon Mar 01 2100"),
            ("2027-01-04T09:30:00+08:00", "2027-01-04", "Mon, 04 Jan 2027 09:30:00 +0800", "Mon Jan 04 2027"),
        ]
        for given, date, debian, rpm in cases:
            with self.subTest(given):
                status, spelled, errors = evaluate(INVENTORY_RELEASE_TIME=given)
                self.assertEqual(status, 0, errors)
                self.assertEqual((spelled["INVENTORY_RELEASE_DATE"], spelled["INVENTORY_RELEASE_DEBIAN_TIME"],
                                  spelled["INVENTORY_RELEASE_RPM_DATE"]), (date, debian, rpm))

    def test_maintainer_split_into_name_and_address(self):
        status, spelled, errors = evaluate(INVENTORY_MAINTAINER="Zhang San Trading <zs@example.com.cn>")
        self.assertEqual(status, 0, errors)
        self.assertEqual(spelled["INVENTORY_MAINTAINER_NAME"], "Zhang San Trading")
        self.assertEqual(spelled["INVENTORY_MAINTAINER_ADDRESS"], "zs@example.com.cn")

    def test_values_of_the_wrong_form_stop_the_configuration(self):
        cases = {
            "maintainer without an address": {"INVENTORY_MAINTAINER": "Marbeck Intelligence"},
            "maintainer address without a domain": {"INVENTORY_MAINTAINER": "Marbeck <packages@localhost>"},
            "a date without a time": {"INVENTORY_RELEASE_TIME": "2026-12-15"},
            "February 29 of a common year": {"INVENTORY_RELEASE_TIME": "2100-02-29T00:00:00+00:00"},
            "a thirteenth month": {"INVENTORY_RELEASE_TIME": "2026-13-01T00:00:00+00:00"},
            "April 31": {"INVENTORY_RELEASE_TIME": "2026-04-31T00:00:00+00:00"},
            "no licence file": {"INVENTORY_LICENSE_FILE": "/nonexistent/licence.txt"},
            "two licence names": {"INVENTORY_LICENSE_NAME": "MIT OR Apache-2.0"},
        }
        for name, values in cases.items():
            with self.subTest(name):
                status, _, errors = evaluate(**values)
                self.assertNotEqual(status, 0)
                self.assertIn(next(iter(values)), errors)


if __name__ == "__main__":
    unittest.main()
