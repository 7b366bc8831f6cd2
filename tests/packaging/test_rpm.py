"""The RPM as a Fedora or openSUSE user gets it: what it holds and with which permissions, what it
requires, what rpmlint says of it, and the packaged program run from a copy of the package
unpacked (rpm2cpio, cpio) into a temporary root, under Xvfb, as the .deb's is.

INVENTORY_RPM names the package (ctest sets it, and the end-to-end harness's variables)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from packaged import BINARIES, EXPECTED_ENTRIES, PackagedProgramRuns, checked, needed_libraries, run
from harness import ShellTestCase, program

RPMLINT_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpmlint.toml")
# The only findings allowed, each for a reason that is not the package's.
ACCEPTED_RPMLINT_FINDINGS = {
    # RPMs are signed with the GPG key of whoever publishes the repository (rpmsign), not by the build.
    "no-signature",
    # A proprietary licence is in no distribution's list of licences.
    "invalid-license",
    # rpmlint 2.4 files a manual page under its section instead of its name, so it finds none for
    # any program; the package's own is checked above (its contents).
    "no-manual-page-for-binary",
}


def rpm():
    return program("INVENTORY_RPM")


def unpack(package, root):
    # rpm2cpio writes the archive, cpio unpacks it in the root: a pipe, drained by cpio.
    with subprocess.Popen(["rpm2cpio", str(package)], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL) as archive:
        checked("cpio", "-idm", "--quiet", "--no-absolute-filenames", stdin=archive.stdout, cwd=root)
    if archive.returncode != 0:
        raise AssertionError(f"rpm2cpio failed ({archive.returncode})")


def query(*tags, **options):
    return checked("rpm", "-qp", "--qf", *tags, str(rpm()), **options)


class PackageContents(unittest.TestCase):
    def test_holds_exactly_what_the_deb_holds(self):
        listing = query("[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILENAMES} %{FILELINKTOS}\\n]")
        entries, owners = {}, set()
        for line in listing.splitlines():
            mode, owner, name, *link = line.split()
            owners.add(owner)
            if mode.startswith("d"):
                continue
            entries[name.removeprefix("/")] = "-> " + link[0] if mode.startswith("l") else mode
        self.assertEqual(entries, EXPECTED_ENTRIES)
        self.assertEqual(owners, {"root/root"})

    def test_header(self):
        header = query("%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{PACKAGER}%{VENDOR}|%{URL}|%{LICENSE}")
        name, version, release, arch, vendor, url, licence = header.split("|")
        self.assertEqual((name, version, release, arch), ("marbeck-inventory", "2.0.1", "1", "x86_64"))
        self.assertTrue(vendor and "(none)" not in vendor, header)
        self.assertRegex(url, r"^https://")
        self.assertNotEqual(licence, "(none)")
        changelog = query("[%{CHANGELOGNAME}\\n]")
        self.assertRegex(changelog, r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+> - 2\.0\.1-1\n")

    def test_requires_the_libraries_it_links_and_a_chinese_font(self):
        requires = {line.strip() for line in checked("rpm", "-qpR", str(rpm())).splitlines() if line.strip()}
        self.assertIn("font(:lang=zh-cn)", requires)
        libraries = {re.match(r"^([^()\s]+)\(", r).group(1) for r in requires if re.match(r"^lib\S+\.so", r)}
        with tempfile.TemporaryDirectory() as root:
            unpack(rpm(), root)
            linked = set().union(*(needed_libraries(os.path.join(root, b)) for b in BINARIES))
        # Computed from the binaries: exactly what they link, no library the build does not use.
        self.assertEqual(libraries, linked, requires)
        self.assertTrue(any(name.startswith("libwebkit2gtk-4.1") for name in libraries), requires)

    def test_rpmlint_finds_nothing_but_the_accepted(self):
        if shutil.which("rpmlint") is None:
            self.fail("rpmlint is not installed (scripts/setup installs it)")
        answer = run("rpmlint", "-c", RPMLINT_CONFIG, str(rpm()))
        self.assertIn("1 packages and 0 specfiles checked", answer.stdout, answer.stdout + answer.stderr)
        findings = re.findall(r"^\S+: ([EW]): (\S+)", answer.stdout, re.M)
        unexpected = [finding for finding in findings if finding[1] not in ACCEPTED_RPMLINT_FINDINGS]
        self.assertEqual(unexpected, [], answer.stdout + answer.stderr)


class RpmProgramRuns(PackagedProgramRuns, ShellTestCase):
    package = staticmethod(rpm)
    unpack = staticmethod(unpack)


if __name__ == "__main__":
    unittest.main()
