"""What the .deb and the RPM share: the files a package must hold, and the packaged program run
from a copy of a package unpacked into a temporary root, under Xvfb, against the back-end the
package carries. Each format's test module says how to list and unpack its package."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import READY_LINES, START_TIMEOUT, Shell, Stage, wait_until  # noqa: E402  (the Linux end-to-end harness)

PRIVATE = "usr/lib/marbeck-inventory"
DOC = "usr/share/doc/marbeck-inventory"
DESKTOP_ENTRY = "usr/share/applications/com.marbeck.inventory.desktop"
METAINFO = "usr/share/metainfo/com.marbeck.inventory.metainfo.xml"
MANUAL = "usr/share/man/man1/marbeck-inventory.1.gz"

# Every file and link a package holds: its permissions (links: their target), owned by root.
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
    MANUAL: "-rw-r--r--",
    f"{DOC}/copyright": "-rw-r--r--",
    f"{DOC}/changelog.gz": "-rw-r--r--",
}

# Only the .deb carries the AppArmor profile that lets the program make its job's namespaces on
# Ubuntu; the RPM's distributions do not restrict them that way.
APPARMOR_PROFILE = "etc/apparmor.d/marbeck-inventory"
DEB_EXPECTED_ENTRIES = {**EXPECTED_ENTRIES, APPARMOR_PROFILE: "-rw-r--r--"}

# The binaries the packages ship, which must be stripped and link only libraries whose packages
# keep their names across releases.
BINARIES = (f"{PRIVATE}/marbeck-inventory", f"{PRIVATE}/job-guard", f"{PRIVATE}/sidecar/inventory-backend")


def run(*command, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **options)


def checked(*command, **options):
    """The command's standard output; its error output as the failure when it fails."""
    answer = run(*command, **options)
    if answer.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({answer.returncode}): {answer.stdout}{answer.stderr}")
    return answer.stdout


def needed_libraries(binary):
    """The shared libraries a binary names (its DT_NEEDED entries)."""
    dynamic = checked("objdump", "-p", str(binary))
    return {line.split()[1] for line in dynamic.splitlines() if line.strip().startswith("NEEDED")}


class PackageStage(Stage):
    """A case's stage whose program is the package's own, unpacked by `unpack(package, root)` into
    a root inside the stage and started through the command on the path."""

    def __init__(self, package, unpack):
        self.unpack = unpack
        super().__init__(package)

    def lay_program(self, shell, layout):
        unpacked = self.root / "root"
        unpacked.mkdir()
        self.unpack(shell, unpacked)
        self.app_dir = unpacked / PRIVATE
        self.sidecar = self.app_dir / "sidecar"
        self.executable = unpacked / "usr/bin/marbeck-inventory"
        self.direct_backend = self.sidecar / "inventory-backend"
        self.dist_backend = self.sidecar / "dist" / "inventory-backend"


class PackagedProgramRuns:
    """Each format's run test, mixed into a ShellTestCase: `package()` names the package,
    `unpack(package, root)` unpacks it."""

    def test_window_navigation_close_and_nothing_left(self):
        self.assert_port_free()
        stage = PackageStage(self.package(), self.unpack)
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
