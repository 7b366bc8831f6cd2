"""The Debian package as a user gets it: what it holds and with which permissions, what Debian's
checkers say of it, and the packaged program run from an unpacked copy of the package under Xvfb
against the back-end the package carries.

INVENTORY_DEB names the package (ctest sets it, and the end-to-end harness's variables)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import READY_LINES, START_TIMEOUT, Shell, ShellTestCase, Stage, program, wait_until  # noqa: E402  (the Linux end-to-end harness)

PRIVATE = "usr/lib/marbeck-inventory"
DOC = "usr/share/doc/marbeck-inventory"
DESKTOP_ENTRY = "usr/share/applications/com.marbeck.inventory.desktop"
METAINFO = "usr/share/metainfo/com.marbeck.inventory.metainfo.xml"

# Every entry of the package: its type and permissions (links: their target), owned by root.
EXPECTED_ENTRIES = {
    f"{PRIVATE}/marbeck-inventory": "-rwxr-xr-x",
    f"{PRIVATE}/job-guard": "-rwxr-xr-x",
    f"{PRIVATE}/sidecar/inventory-backend": "-rwxr-xr-x",
    "usr/bin/marbeck-inventory": "-> ../lib/marbeck-inventory/marbeck-inventory",
    DESKTOP_ENTRY: "-rw-r--r--",
    "usr/share/icons/hicolor/32x32/apps/com.marbeck.inventory.png": "-rw-r--r--",
    "usr/share/icons/hicolor/128x128/apps/com.marbeck.inventory.png": "-rw-r--r--",
    "usr/share/icons/hicolor/256x256/apps/com.marbeck.inventory.png": "-rw-r--r--",
    METAINFO: "-rw-r--r--",
    f"{DOC}/copyright": "-rw-r--r--",
    f"{DOC}/changelog.gz": "-rw-r--r--",
}


def deb():
    return program("INVENTORY_DEB")


def run(*command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


def package_entries(path):
    """{path: permissions, or "-> target" for a link} of every file and link, and the owners seen."""
    listing = run("dpkg-deb", "--contents", str(path))
    if listing.returncode != 0:
        raise AssertionError(listing.stderr)
    entries, owners = {}, set()
    for line in listing.stdout.splitlines():
        mode, owner, _size, _date, _time, name, *link = line.split(maxsplit=6)
        owners.add(owner)
        name = name.removeprefix("./")
        if mode.startswith("d"):
            continue
        entries[name] = "-> " + link[0].removeprefix("-> ") if mode.startswith("l") else mode
    return entries, owners


class PackageContents(unittest.TestCase):
    def test_holds_exactly_the_program_its_back_end_and_desktop_files(self):
        entries, owners = package_entries(deb())
        self.assertEqual(entries, EXPECTED_ENTRIES)
        self.assertEqual(owners, {"root/root"})

    def test_control_fields(self):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Section"):
            answer = run("dpkg-deb", "--field", str(deb()), name)
            self.assertEqual(answer.returncode, 0, answer.stderr)
            fields[name] = answer.stdout.strip()
        self.assertEqual(fields["Package"], "marbeck-inventory")
        self.assertEqual(fields["Version"], "2.0.1")
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        # Computed from the binaries: the program's web view and the C library at least.
        depends = [d.strip().split()[0] for d in fields["Depends"].replace("|", ",").split(",")]
        for library in ("libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0"):
            self.assertIn(library, depends, fields["Depends"])

    def test_binaries_are_stripped(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(run("dpkg-deb", "-x", str(deb()), root).returncode, 0)
            for binary in (f"{PRIVATE}/marbeck-inventory", f"{PRIVATE}/job-guard",
                           f"{PRIVATE}/sidecar/inventory-backend"):
                sections = run("objdump", "-h", os.path.join(root, binary)).stdout
                self.assertNotIn(".debug_info", sections, binary)


class DebianCheckers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="inventory-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        unpacked = run("dpkg-deb", "-x", str(deb()), cls.root)
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)

    def test_lintian_reports_no_error(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/setup installs it)")
        answer = run("lintian", "--fail-on", "error", str(deb()))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertNotRegex(answer.stdout, r"(?m)^E: ")

    def test_desktop_entry_is_valid(self):
        answer = run("desktop-file-validate", os.path.join(self.root, DESKTOP_ENTRY))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertEqual(answer.stdout.strip(), "")

    def test_appstream_metadata_is_valid_and_in_chinese(self):
        path = os.path.join(self.root, METAINFO)
        answer = run("appstreamcli", "validate", "--no-net", "--explain", path)
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<name>苒垣智能 · 进销存管理系统</name>", text)
        self.assertIn("<summary>采购、销售与库存管理</summary>", text)
        self.assertIn('<release version="2.0.1"', text)


class PackageStage(Stage):
    """A case's stage whose program is the package's own, unpacked into a root inside the stage and
    started through the command on the path."""

    def lay_program(self, shell, layout):
        unpacked = self.root / "root"
        answer = run("dpkg-deb", "-x", str(shell), str(unpacked))
        if answer.returncode != 0:
            raise AssertionError(answer.stderr)
        self.app_dir = unpacked / PRIVATE
        self.sidecar = self.app_dir / "sidecar"
        self.executable = unpacked / "usr/bin/marbeck-inventory"
        self.direct_backend = self.sidecar / "inventory-backend"
        self.dist_backend = self.sidecar / "dist" / "inventory-backend"


class PackagedProgramRuns(ShellTestCase):
    def test_window_navigation_close_and_nothing_left(self):
        self.assert_port_free()
        stage = PackageStage(deb())
        self.addCleanup(stage.remove)
        shell = Shell(stage, self.xvfb.display, self.x11)
        self.addCleanup(shell.terminate_everything)
        shell.start()
        shell.wait_ready()
        shell.wait_viewable()
        pid = stage.record.pid()
        self.assertIsNotNone(pid, shell.diagnostics())
        # The link on the path leads the program to its private folder and the back-end beside it.
        self.assertLines(shell, stage.launch_lines(pid) + READY_LINES)
        # The page's own request reaches the packaged back-end.
        wait_until(stage.record.navigated, START_TIMEOUT, what="the page's request to the back-end")
        self.assertEqual(shell.close(), 0, shell.diagnostics())
        self.assertIn(("INFO", "JobObject 已关闭"), shell.lines())
        shell.wait_gone()


if __name__ == "__main__":
    unittest.main()
