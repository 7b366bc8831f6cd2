"""The Debian package as a user gets it: what it holds and with which permissions, what it depends
on, what Debian's checkers say of it, and the packaged program run from an unpacked copy of the
package under Xvfb against the back-end the package carries.

INVENTORY_DEB names the package (ctest sets it, and the end-to-end harness's variables)."""

import gzip
import os
import re
import shutil
import tempfile
import unittest

from packaged import (BINARIES, DESKTOP_ENTRY, EXPECTED_ENTRIES, MANUAL, METAINFO, PackagedProgramRuns, checked,
                      needed_libraries, run)
from harness import ShellTestCase, program

# What the package may depend on: the C and C++ runtime, GLib, GTK 3 (with its image library) and
# WebKitGTK 4.1 (their names on Debian 12; Debian 13 adds "t64" to some and they provide the old
# names), and a font with Chinese glyphs. Nothing whose package name changes between releases.
ALLOWED_LIBRARY_PACKAGES = {"libc6", "libgcc-s1", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "libgdk-pixbuf-2.0-0",
                            "libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"}
FONT_ALTERNATIVES = ["fonts-noto-cjk", "fonts-wqy-microhei", "fonts-wqy-zenhei"]


def deb():
    return program("INVENTORY_DEB")


def unpack(package, root):
    checked("dpkg-deb", "-x", str(package), str(root))


def package_entries(path):
    """{path: permissions, or "-> target" for a link} of every file and link, and the owners seen."""
    entries, owners = {}, set()
    for line in checked("dpkg-deb", "--contents", str(path)).splitlines():
        mode, owner, _size, _date, _time, name, *link = line.split(maxsplit=6)
        owners.add(owner)
        name = name.removeprefix("./")
        if mode.startswith("d"):
            continue
        entries[name] = "-> " + link[0].removeprefix("-> ") if mode.startswith("l") else mode
    return entries, owners


def depends_groups(depends):
    """The Depends field as a list of alternatives, each a list of package names."""
    return [[re.split(r"[\s(]", choice.strip())[0] for choice in group.split("|")] for group in depends.split(",")]


class UnpackedDeb(unittest.TestCase):
    """The package unpacked once for the class, in `root`."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="inventory-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        unpack(deb(), cls.root)


class PackageContents(UnpackedDeb):
    def test_holds_exactly_the_program_its_back_end_and_desktop_files(self):
        entries, owners = package_entries(deb())
        self.assertEqual(entries, EXPECTED_ENTRIES)
        self.assertEqual(owners, {"root/root"})

    def test_control_fields(self):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Section", "Homepage"):
            fields[name] = checked("dpkg-deb", "--field", str(deb()), name).strip()
        self.assertEqual(fields["Package"], "marbeck-inventory")
        self.assertEqual(fields["Version"], "2.0.1")
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertRegex(fields["Homepage"], r"^https://")

    def test_depends_on_stable_libraries_and_a_chinese_font_only(self):
        depends = checked("dpkg-deb", "--field", str(deb()), "Depends").strip()
        groups = depends_groups(depends)
        self.assertIn(FONT_ALTERNATIVES, groups, depends)
        libraries = {name.removesuffix("t64") for group in groups if group != FONT_ALTERNATIVES for name in group}
        self.assertLessEqual(libraries, ALLOWED_LIBRARY_PACKAGES, depends)
        # Computed from the binaries: the web view, GTK 3 (by either release's name) and the C library.
        for library in ("libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0"):
            self.assertIn(library, libraries, depends)

    def test_binaries_are_stripped_and_link_no_release_bound_library(self):
        for binary in BINARIES:
            path = os.path.join(self.root, binary)
            self.assertNotIn(".debug_info", checked("objdump", "-h", path), binary)
            for library in needed_libraries(path):
                self.assertNotRegex(library, r"^lib(fmt|spdlog|cpp-httplib)\b", binary)

    def test_manual_page_names_the_program_its_files_and_exit_status(self):
        with gzip.open(os.path.join(self.root, MANUAL), "rt", encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r'(?m)^\.TH MARBECK-INVENTORY 1 "\d{4}-\d\d-\d\d" "marbeck-inventory 2\.0\.1"')
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", '"EXIT STATUS"'):
            self.assertRegex(text, rf"(?m)^\.SH {section}$")
        # man renders it without a complaint (what lintian checks too).
        answer = run("man", "--warnings", "-E", "UTF-8", "-l", os.path.join(self.root, MANUAL),
                     env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_STDERR": "1"})
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(answer.stderr.strip(), "")
        self.assertIn("inventory-backend", answer.stdout)


class DebianCheckers(UnpackedDeb):
    def test_lintian_reports_nothing(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/setup installs it)")
        # Warnings too: the package carries no overrides.
        answer = run("lintian", "--fail-on", "error,warning", str(deb()))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertNotRegex(answer.stdout, r"(?m)^[EW]: ")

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
        self.assertIn('<name xml:lang="zh-CN">苒垣智能 · 进销存管理系统</name>', text)
        self.assertIn('<summary xml:lang="zh-CN">采购、销售与库存管理</summary>', text)
        self.assertIn('<release version="2.0.1"', text)
        self.assertRegex(text, r'<url type="homepage">https://[^<]+</url>')
        self.assertNotIn("developer_name", text)


class DebProgramRuns(PackagedProgramRuns, ShellTestCase):
    package = staticmethod(deb)
    unpack = staticmethod(unpack)


if __name__ == "__main__":
    unittest.main()
