"""The Debian package as a user gets it: what it holds and with which permissions, what it depends
on, what Debian's checkers say of it, and the packaged program run from an unpacked copy of the
package under Xvfb against the back-end the package carries.

INVENTORY_DEB names the package (ctest sets it, and the end-to-end harness's variables)."""

import glob
import gzip
import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from packaged import (APPARMOR_PROFILE, BINARIES, DEB_EXPECTED_ENTRIES, DESKTOP_ENTRY, MANUAL, METAINFO, PRIVATE,
                      PackagedProgramRuns, checked, needed_libraries, run)
from harness import ShellTestCase, program

# What the package may depend on: the C and C++ runtime, GLib, GTK 3 (with its image library) and
# WebKitGTK 4.1 (their names on Debian 12; Debian 13 adds "t64" to some and they provide the old
# names), and a font with Chinese glyphs. Nothing whose package name changes between releases.
# ATK is GTK 3's own accessibility interface (the window names its view through it).
ALLOWED_LIBRARY_PACKAGES = {"libc6", "libgcc-s1", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "libgdk-pixbuf-2.0-0",
                            "libatk1.0-0", "libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"}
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
        self.assertEqual(entries, DEB_EXPECTED_ENTRIES)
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


# The AppArmor profile: one unconfined profile allowing user namespaces for each executable that
# makes or enters the job's namespaces, by its installed (real) path.
PROFILED_EXECUTABLES = {"marbeck-inventory": f"/{PRIVATE}/marbeck-inventory",
                        "marbeck-inventory-job-guard": f"/{PRIVATE}/job-guard"}
PROFILE_HEADER = re.compile(r"^profile (\S+) (\S+) flags=\((\w+)\) \{$")
# AppArmor 4.0 syntax that older parsers (Debian 12's 3.0) do not know.
ABI_4 = "abi <abi/4.0>,"
USERNS = "userns,"


def read_profile(text):
    """An AppArmor profile file as (statements before the profiles, {name: (attachment, flags, body
    statements)}), comments and blank lines left out. Anything else outside a profile fails."""
    preamble, profiles, current = [], {}, None
    for number, line in enumerate(text.splitlines(), 1):
        statement = line.strip()
        if not statement or statement.startswith("#"):
            continue
        header = PROFILE_HEADER.match(statement)
        if current is None and header:
            name, attachment, flags = header.groups()
            if name in profiles:
                raise AssertionError(f"line {number}: profile {name} twice")
            current = profiles[name] = (attachment, flags, [])
        elif current is not None and statement == "}":
            current = None
        elif current is not None:
            current[2].append(statement)
        elif not profiles and re.fullmatch(r"(abi <[^>]+>,|include <[^>]+>)", statement):
            preamble.append(statement)
        else:
            raise AssertionError(f"line {number}: unexpected {statement!r}")
    if current is not None:
        raise AssertionError("a profile is not closed")
    return preamble, profiles


def apparmor_parser():
    # /usr/sbin is not on every user's path.
    return shutil.which("apparmor_parser") or shutil.which("apparmor_parser", path="/usr/sbin:/sbin")


def parse_only(profile_text):
    """apparmor_parser's answer to the text, compiled but loaded nowhere (no kernel, no cache)."""
    with tempfile.NamedTemporaryFile("w", prefix="inventory-apparmor-", suffix=".profile") as f:
        f.write(profile_text)
        f.flush()
        return run(apparmor_parser(), "--skip-kernel-load", "--skip-cache", f.name)


class AppArmorProfile(UnpackedDeb):
    def setUp(self):
        with open(os.path.join(self.root, APPARMOR_PROFILE), encoding="utf-8") as f:
            self.text = f.read()

    def require_parser(self):
        if apparmor_parser() is None:
            self.fail("apparmor_parser is not installed (scripts/setup installs the apparmor package)")

    def test_is_a_conffile(self):
        conffiles = checked("dpkg-deb", "--info", str(deb()), "conffiles").split()
        self.assertEqual(conffiles, ["/" + APPARMOR_PROFILE])

    def test_allows_user_namespaces_to_the_installed_executables_only(self):
        preamble, profiles = read_profile(self.text)
        self.assertEqual(preamble, [ABI_4, "include <tunables/global>"])
        self.assertEqual({name: attachment for name, (attachment, _, _) in profiles.items()}, PROFILED_EXECUTABLES)
        for name, (attachment, flags, body) in profiles.items():
            with self.subTest(profile=name):
                self.assertEqual(flags, "unconfined")
                self.assertEqual(body, [USERNS, f"include if exists <local/{name}>"])
                # AppArmor attaches by the executable's resolved path: the file itself, no link.
                installed = os.path.join(self.root, attachment.lstrip("/"))
                self.assertEqual(os.path.realpath(installed), installed)
                self.assertTrue(os.path.isfile(installed) and os.access(installed, os.X_OK), attachment)
        # The command on the path leads to the profiled program.
        command = os.path.join(self.root, "usr/bin/marbeck-inventory")
        self.assertEqual(os.path.realpath(command),
                         os.path.join(self.root, PROFILED_EXECUTABLES["marbeck-inventory"].lstrip("/")))

    def test_parses_where_the_parser_knows_abi_4_and_userns(self):
        self.require_parser()
        probe = parse_only(f"{ABI_4}\nprofile probe /nonexistent/probe flags=(unconfined) {{\n  {USERNS}\n}}\n")
        if probe.returncode != 0:
            version = run(apparmor_parser(), "--version").stdout.splitlines()[0]
            reason = probe.stderr.strip().splitlines()[-1]
            self.skipTest(f"{version} knows no AppArmor 4.0 abi or userns rule (Ubuntu 24.04 and Debian 13 do): {reason}")
        answer = parse_only(self.text)
        self.assertEqual(answer.returncode, 0, answer.stderr)

    def test_everything_but_the_4_0_rules_parses_with_any_parser(self):
        self.require_parser()
        lines = self.text.splitlines()
        self.assertEqual(sum(line.strip() == ABI_4 for line in lines), 1)
        self.assertEqual(sum(line.strip() == USERNS for line in lines), len(PROFILED_EXECUTABLES))
        older = "\n".join(line for line in lines if line.strip() not in (ABI_4, USERNS)) + "\n"
        answer = parse_only(older)
        self.assertEqual(answer.returncode, 0, answer.stderr)


class MaintainerScripts(UnpackedDeb):
    """postinst and postrm, run as dpkg runs them, with stand-ins for the AppArmor tools that record
    their calls, and the package's profile in a private copy of /etc/apparmor.d (a mount
    namespace of the test's own)."""

    PROFILE = "/" + APPARMOR_PROFILE
    COMPILE = f"apparmor_parser --skip-kernel-load --skip-cache {PROFILE}"
    LOAD = f"apparmor_parser -r -T -W {PROFILE}"
    UNLOAD = f"apparmor_parser -R {PROFILE}"
    ASK = "aa-enabled --quiet"
    HOLD_NOTE = "held back by its package"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.control = os.path.join(cls.root, "DEBIAN")
        checked("dpkg-deb", "--control", str(deb()), cls.control)

    def setUp(self):
        if not os.path.isdir("/etc/apparmor.d"):
            self.skipTest("no /etc/apparmor.d to stand a copy in for (scripts/setup installs the apparmor package)")
        self.isolate = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--mount"]
        probe = run(*self.isolate, "true")
        if probe.returncode != 0:
            self.skipTest(f"no mount namespace here for a private /etc/apparmor.d: {probe.stderr.strip()}")

    def run_script(self, script, argument, aa_enabled, parser, profile=True, disabled=None):
        """(exit status, the stand-ins' calls, error output, what disable/ then holds for the
        profile: None, "link" or "hold" for one of the package's). aa_enabled: its exit status,
        None for none installed; parser: apparmor_parser's exit statuses (compiling only, loading or
        unloading), None for none installed; disabled: None, "link" (the administrator's) or
        "hold" (one the package made)."""
        work = Path(tempfile.mkdtemp(prefix="inventory-maint-"))
        self.addCleanup(shutil.rmtree, work, True)
        etc, tools, calls = work / "apparmor.d", work / "bin", work / "calls"
        (etc / "disable").mkdir(parents=True)
        tools.mkdir()
        if profile:
            shutil.copy(os.path.join(self.root, APPARMOR_PROFILE), etc)
        held = etc / "disable" / "marbeck-inventory"
        if disabled == "link":
            held.symlink_to("../marbeck-inventory")
        elif disabled == "hold":
            held.write_text(f"# marbeck-inventory: {self.HOLD_NOTE}, as this system's apparmor_parser cannot compile it\n")
        record = f'echo "${{0##*/}} $*" >>"{calls}"\n'
        stand_ins = {"rm": record + 'for a; do case $a in /etc/apparmor.d/*) /bin/rm -f -- "$a";; esac; done\n'}
        if aa_enabled is not None:
            stand_ins["aa-enabled"] = record + f"exit {aa_enabled}\n"
        if parser is not None:
            stand_ins["apparmor_parser"] = record + f'case "$*" in *--skip-kernel-load*) exit {parser[0]};; esac\nexit {parser[1]}\n'
        for tool, body in stand_ins.items():
            (tools / tool).write_text("#!/bin/sh\n" + body)
            (tools / tool).chmod(0o755)
        for tool in ("grep", "mkdir"):
            (tools / tool).symlink_to(shutil.which(tool))
        answer = run(*self.isolate, "sh", "-c", 'mount --bind "$1" /etc/apparmor.d && PATH="$2" exec /bin/sh "$3" "$4"',
                     "-", str(etc), str(tools), os.path.join(self.control, script), argument)
        recorded = calls.read_text().splitlines() if calls.exists() else []
        if held.is_symlink():
            state = "link"
        elif held.exists():
            state = "hold" if self.HOLD_NOTE in held.read_text() else "other"
        else:
            state = None
        return answer.returncode, recorded, answer.stderr, state

    def test_postinst_loads_the_profile_only_where_apparmor_runs_and_can_compile_it(self):
        kernel_switch = Path("/sys/module/apparmor/parameters/enabled")
        apparmor_on = kernel_switch.exists() and kernel_switch.read_text().strip() == "Y"
        ok, load_fails, too_old = (0, 0), (0, 1), (1, 0)
        c, ask, load = self.COMPILE, self.ASK, self.LOAD
        cases = [
            # name, argument, aa-enabled, apparmor_parser, profile there, disabled before,
            # expected calls, disabled after
            ("AppArmor running", "configure", 0, ok, True, None, [c, ask, load], None),
            ("a failed load fails nothing", "configure", 0, load_fails, True, None, [c, ask, load], None),
            ("AppArmor off", "configure", 1, ok, True, None, [c, ask], None),
            ("no parser", "configure", 0, None, True, None, [], None),
            ("no aa-enabled: the kernel's switch decides", "configure", None, ok, True, None,
             [c, load] if apparmor_on else [c], None),
            ("profile deleted by the administrator", "configure", 0, ok, False, None, [], None),
            ("profile disabled by the administrator", "configure", 0, ok, True, "link", [c], "link"),
            ("a parser too old for the profile: held back, not loaded", "configure", 0, too_old, True, None, [c], "hold"),
            ("too old, the administrator's disabling kept", "configure", 0, too_old, True, "link", [c], "link"),
            ("the parser upgraded: the hold lifted, loaded", "triggered", 0, ok, True, "hold", [c, ask, load], None),
            ("still too old: the hold kept", "triggered", 0, too_old, True, "hold", [c], "hold"),
            ("an aborted upgrade", "abort-upgrade", 0, ok, True, None, [], None),
        ]
        for name, argument, aa_enabled, parser, profile, disabled, expected, after in cases:
            with self.subTest(name):
                status, calls, errors, state = self.run_script("postinst", argument, aa_enabled, parser, profile,
                                                               disabled)
                self.assertEqual(status, 0, errors)
                self.assertEqual([call for call in calls if not call.startswith("rm ")], expected)
                self.assertEqual(state, after)
                if parser == load_fails:
                    self.assertIn("could not load /etc/apparmor.d/marbeck-inventory", errors)
                else:
                    self.assertEqual(errors, "")

    def test_postrm_unloads_on_remove_and_cleans_up_on_purge(self):
        cache = sorted(glob.glob("/var/cache/apparmor/*/marbeck-inventory")) or ["/var/cache/apparmor/*/marbeck-inventory"]
        purge = ["rm -f /etc/apparmor.d/disable/marbeck-inventory /etc/apparmor.d/force-complain/marbeck-inventory",
                 "rm -f " + " ".join(cache + ["/var/cache/apparmor/marbeck-inventory"])]
        cases = [
            # name, argument, aa-enabled, apparmor_parser, profile there, disabled before,
            # expected calls, disabled after
            ("remove where AppArmor runs", "remove", 0, (0, 0), True, None, [self.ASK, self.UNLOAD], None),
            ("remove of a profile never loaded", "remove", 0, (0, 1), True, None, [self.ASK, self.UNLOAD], None),
            ("remove with AppArmor off", "remove", 1, (0, 0), True, None, [self.ASK], None),
            ("remove without a parser", "remove", 0, None, True, None, [], None),
            ("remove keeps a hold while the profile stays", "remove", 1, (1, 0), True, "hold", [self.ASK], "hold"),
            ("upgrade: the new postinst reloads", "upgrade", 0, (0, 0), True, None, [], None),
            ("purge, the conffile gone", "purge", 0, (0, 0), False, "hold", purge, None),
        ]
        for name, argument, aa_enabled, parser, profile, disabled, expected, after in cases:
            with self.subTest(name):
                status, calls, errors, state = self.run_script("postrm", argument, aa_enabled, parser, profile,
                                                               disabled)
                self.assertEqual(status, 0, errors)
                self.assertEqual(calls, expected)
                self.assertEqual(state, after)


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
