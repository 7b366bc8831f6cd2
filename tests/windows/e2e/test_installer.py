"""The Windows installer under Wine: silent installs (default folder, a folder with blanks and
Chinese characters, an upgrade, a reinstall, over a running program), what they leave (files,
shortcuts, the entry in the installed-programs list), the installed program started on the engine
double with the packaged back-end, and silent uninstalls (data kept unless asked).

The tests have a Wine prefix of their own (INVENTORY_WINE_PREFIX), so the per-user installs and
the registry entries they make meet no other test's, and an X display for the installed program.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from wine_display import EXIT_TIMEOUT, START_TIMEOUT, WineDisplay, run_wine
from wine_shell import (ENGINE_DOUBLE, TITLE, WORK, health, local_app_dir, log_dir, processes_with,
                        roaming_app_dir, user_folder, wait_until, windows_path)

INSTALLER = os.environ["INVENTORY_INSTALLER"]
WEBVIEW2_CHECK = os.environ["INVENTORY_WEBVIEW2_CHECK"]
MAKENSIS = os.environ["INVENTORY_MAKENSIS"]
INSTALLER_SCRIPT = os.environ["INVENTORY_INSTALLER_SCRIPT"]
INSTALLER_CONFIG = os.environ["INVENTORY_INSTALLER_CONFIG"]

SHORTCUT = TITLE + ".lnk"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
PRODUCT_KEY = UNINSTALL_KEY + "\\MarbeckInventory"
STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# Where an installed runtime registers: per user, and per machine in the 32-bit view.
REGISTRATIONS = {
    "user": ("HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + STABLE,
             "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\" + STABLE),
    "machine": ("HKLM\\Software\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + STABLE,
                "HKLM\\Software\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\" + STABLE),
}
# Under the prefix's drive C:, with a blank and Chinese characters.
ODD_FOLDER = "C:\\安装 测试\\进销存 程序"
PROGRAM_FILES = ["marbeck-inventory.exe", "sidecar/inventory-backend.exe", "uninstall.exe"]


def unix_path(windows):
    """Where a C: or Z: path of the prefix is on this machine."""
    drive, rest = windows[:2].upper(), windows[3:].replace("\\", "/")
    if drive == "Z:":
        return "/" + rest
    if drive == "C:":
        return os.path.join(os.environ["INVENTORY_WINE_PREFIX"], "drive_c", rest)
    raise ValueError(windows)


def windows_name(path):
    """The Windows name of a Unix path: on drive C: inside the prefix, on Z: outside it."""
    drive_c = os.path.join(os.environ["INVENTORY_WINE_PREFIX"], "drive_c")
    if os.path.commonpath([path, drive_c]) == drive_c:
        return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")
    return windows_path(path)


def backend_processes(folder):
    """The live back-ends started from the sidecar folder of the install in `folder`."""
    return processes_with(windows_name(os.path.join(folder, "sidecar")).encode(), b"inventory-backend.exe")


def default_folder():
    return os.path.join(user_folder(), "AppData", "Local", "Programs", "MarbeckInventory")


def start_menu_shortcut():
    return os.path.join(user_folder(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                        SHORTCUT)


def desktop_shortcut():
    return os.path.join(user_folder(), "Desktop", SHORTCUT)


def wine(*args, env=None, display=None, timeout=180):
    status, out, err = run_wine(list(args), display, timeout=timeout, env=env)
    return status, (out + err).decode("utf-8", "replace")


def registry_key(key, display):
    """The values of `key` ({name: str or int}), or None when it does not exist."""
    with tempfile.TemporaryDirectory(dir=WORK) as folder:
        exported = os.path.join(folder, "key.reg")
        status, _ = wine("reg", "export", key, windows_path(exported), "/y", display=display)
        if status != 0:
            return None
        with open(exported, encoding="utf-16") as f:
            lines = f.read().splitlines()
    values = {}
    for line in lines:
        if not line.startswith('"'):
            continue
        name, value = line.split("=", 1)
        name = name.strip('"')
        if value.startswith("dword:"):
            values[name] = int(value[len("dword:"):], 16)
        else:
            values[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return values


def uninstall_entries(display):
    """The names of the keys under the per-user installed-programs list that name us."""
    with tempfile.TemporaryDirectory(dir=WORK) as folder:
        exported = os.path.join(folder, "list.reg")
        status, _ = wine("reg", "export", UNINSTALL_KEY, windows_path(exported), "/y", display=display)
        if status != 0:
            return []
        with open(exported, encoding="utf-16") as f:
            text = f.read()
    return [line for line in text.splitlines() if line.startswith("[") and "MarbeckInventory" in line]


class InstallerTestCase(unittest.TestCase):
    """A display for the class; every case starts from a prefix with nothing of ours in it.

    Every Windows program of a case runs on the display, the installer too: the first program of
    the prefix's server starts its desktop, and a desktop started without a display lets no later
    program make a window there."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.display = WineDisplay((1280, 800))
        cls.addClassCleanup(cls.display.stop)
        cls.wine("cmd", "/c", "exit 0")  # makes the prefix on a fresh build: the cases read its folders

    @classmethod
    def wine(cls, *args, **options):
        return wine(*args, display=cls.display.xvfb.display, **options)

    def setUp(self):
        self.forget_everything()
        self.addCleanup(self.forget_everything)
        self.program = None
        self.addCleanup(self.end_program)

    def forget_everything(self):
        for folder in (default_folder(), unix_path(ODD_FOLDER), local_app_dir(), roaming_app_dir()):
            shutil.rmtree(folder, ignore_errors=True)
        for shortcut in (start_menu_shortcut(), desktop_shortcut()):
            if os.path.lexists(shortcut):
                os.remove(shortcut)
        self.wine("reg", "delete", PRODUCT_KEY, "/f")

    def install(self, *args, installer=INSTALLER):
        """A silent install, typed at a command prompt: /D= takes the rest of the line unquoted,
        blanks and all, which only a command line given as is can say."""
        program = windows_path(installer)
        self.assertNotIn(" ", program)
        status, output = self.wine("cmd", "/c", " ".join([program, "/S", *args]))
        self.assertEqual(status, 0, output)

    def uninstall(self, folder, *args):
        """The uninstaller as the installed-programs list starts it. It hands over at once to a
        copy of itself in the temporary folder (~nsuN.tmp\\Un.exe _?=<folder>), which removes
        uninstall.exe late in its work: the copy has surely started once that is gone, and its end
        is waited for."""
        status, output = self.wine(windows_name(os.path.join(folder, "uninstall.exe")), "/S", *args)
        self.assertEqual(status, 0, output)
        copy = (b"~nsu", ("_?=" + windows_name(folder)).encode())
        wait_until(lambda: not os.path.exists(os.path.join(folder, "uninstall.exe")) and not processes_with(*copy),
                   60, "the uninstaller ended")

    def assert_installed(self, folder, version="2.0.1"):
        for name in PROGRAM_FILES:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        self.assertTrue(os.path.isfile(start_menu_shortcut()))
        entry = registry_key(PRODUCT_KEY, self.display.xvfb.display)
        self.assertIsNotNone(entry, "no entry in the installed-programs list")
        windows_folder = windows_name(folder)
        self.assertEqual(entry["DisplayName"], TITLE)
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertEqual(entry["Publisher"], "marbeck")
        self.assertEqual(entry["InstallLocation"].lower(), windows_folder.lower())
        self.assertEqual(entry["DisplayIcon"].lower(), windows_folder.lower() + "\\marbeck-inventory.exe,0")
        self.assertEqual(entry["UninstallString"].lower(), '"%s\\uninstall.exe"' % windows_folder.lower())
        self.assertEqual(entry["QuietUninstallString"].lower(), '"%s\\uninstall.exe" /s' % windows_folder.lower())
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))
        # In KB, what the folder holds (rounded per file).
        size = sum(os.path.getsize(os.path.join(folder, n)) for n in PROGRAM_FILES) // 1024
        self.assertGreater(size, 0)
        self.assertLessEqual(abs(entry["EstimatedSize"] - size), len(PROGRAM_FILES))
        entries = uninstall_entries(self.display.xvfb.display)
        self.assertEqual(len(entries), 1, entries)
        return entry

    def assert_uninstalled(self, folder):
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.isdir(folder) else folder)
        self.assertFalse(os.path.lexists(start_menu_shortcut()))
        self.assertFalse(os.path.lexists(desktop_shortcut()))
        self.assertIsNone(registry_key(PRODUCT_KEY, self.display.xvfb.display))

    # -- the installed program --------------------------------------------------------------------

    def start_installed(self, folder, env=None):
        """Starts the installed program by its Windows name, as its shortcut does, on the engine
        double (`env` may name another), with the demo back-end's record."""
        self.record = os.path.join(tempfile.mkdtemp(dir=WORK), "backend.jsonl")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.record), True)
        env = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(ENGINE_DOUBLE),
               "DEMO_BACKEND_RECORD": windows_path(self.record), **(env or {})}
        self.program = self.display.start(windows_name(os.path.join(folder, "marbeck-inventory.exe")), env=env)
        window = self.display.x11.find(TITLE, timeout=START_TIMEOUT, pid=self.program.pid)
        self.assertIsNotNone(window, "the installed program showed no window: %r" % self.program.lines.drain())
        wait_until(lambda: self.log_says("✅ 窗口创建完成"), START_TIMEOUT, "the program was ready")
        return window

    def log_says(self, needle):
        try:
            with open(os.path.join(log_dir(), "MarbeckInventory.log"), encoding="utf-8") as f:
                return needle in f.read()
        except FileNotFoundError:
            return False

    def log_lines(self):
        with open(os.path.join(log_dir(), "MarbeckInventory.log"), encoding="utf-8") as f:
            return [line.split("]", 2)[2] for line in f.read().splitlines() if line]

    def backend_pid(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()][0]["pid"]

    def end_program(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait(EXIT_TIMEOUT)
        for folder in (default_folder(), unix_path(ODD_FOLDER)):
            for pid in backend_processes(folder):
                os.kill(pid, 9)


def forget_registrations():
    for keys in REGISTRATIONS.values():
        for key in keys:
            wine("reg", "delete", key, "/f")


class WebView2Check(unittest.TestCase):
    """What the installer asks: is there an engine the program in a given folder can use?"""

    def check(self, *args, env=None):
        status, output = wine(WEBVIEW2_CHECK, *args, env=env)
        self.assertIn(status, (0, 1), output)
        return status == 0

    def register(self, where, folder, version="121.0.2277.83"):
        clients, state = REGISTRATIONS[where]
        for key, name, value in ((clients, "pv", version), (state, "EBWebView", windows_path(folder))):
            status, output = wine("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
            self.assertEqual(status, 0, output)

    def test_finds_the_engine_where_the_program_looks(self):
        work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        program = os.path.join(work, "program")
        shutil.copytree(ENGINE_DOUBLE, os.path.join(program, "WebView2Runtime"))
        self.addCleanup(forget_registrations)
        cases = [
            ("nothing installed", None, None, None, False),
            ("a fixed-version folder with the engine", None, ENGINE_DOUBLE, None, True),
            ("a fixed-version folder without it", None, empty, None, False),
            ("a runtime beside the program", None, None, program, True),
            ("a per-user install registered", ("user", ENGINE_DOUBLE), None, None, True),
            ("a per-machine install registered", ("machine", ENGINE_DOUBLE), None, None, True),
            ("a registration whose files are gone", ("user", empty), None, None, False),
            ("a registration of an uninstalled runtime", ("user", ENGINE_DOUBLE, "0.0.0.0"), None, None, False),
        ]
        for name, registered, fixed_folder, program_folder, found in cases:
            with self.subTest(name):
                forget_registrations()
                if registered:
                    self.register(*registered)
                env = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(fixed_folder)} if fixed_folder else {}
                args = [windows_path(program_folder)] if program_folder else []
                self.assertEqual(self.check(*args, env=env), found)


class SilentInstall(InstallerTestCase):
    def test_default_folder_program_runs_and_uninstall_keeps_the_data(self):
        # No engine anywhere: a silent install goes on all the same.
        self.install()
        folder = default_folder()
        self.assert_installed(folder)
        self.assertFalse(os.path.lexists(desktop_shortcut()))

        window = self.start_installed(folder)
        backend = windows_name(os.path.join(folder, "sidecar")) + "/inventory-backend.exe"
        lines = self.log_lines()
        for line in ("找到打包的 Sidecar exe: " + backend,
                     "打包 Sidecar 进程已启动 (PID: %d)" % self.backend_pid(),
                     "✅ 后端进程已加入JobObject",
                     "✅ 窗口已导航到 http://localhost:8188 并显示"):
            self.assertIn("[INFO][app_lib] " + line, lines)
        self.assertTrue(backend_processes(folder))
        self.assertEqual(health(), 200)
        self.display.x11.close(window)
        self.assertEqual(self.program.wait(EXIT_TIMEOUT), 0)
        wait_until(lambda: not backend_processes(folder), EXIT_TIMEOUT, "the packaged back-end ended")

        data = os.path.join(roaming_app_dir(), "kept.txt")
        with open(data, "w") as f:
            f.write("the user's")
        self.uninstall(folder)
        self.assert_uninstalled(folder)
        self.assertTrue(os.path.isfile(data))
        self.assertTrue(os.path.isfile(os.path.join(log_dir(), "MarbeckInventory.log")))

    def test_folder_with_blanks_and_chinese_desktop_shortcut_and_data_removed_on_request(self):
        self.install("/DESKTOPSHORTCUT", "/D=" + ODD_FOLDER)
        folder = unix_path(ODD_FOLDER)
        self.assert_installed(folder)
        self.assertTrue(os.path.isfile(desktop_shortcut()))
        self.assertFalse(os.path.exists(default_folder()))
        os.makedirs(roaming_app_dir(), exist_ok=True)
        os.makedirs(log_dir(), exist_ok=True)

        self.uninstall(folder, "/REMOVEDATA")
        self.assert_uninstalled(folder)
        self.assertFalse(os.path.exists(roaming_app_dir()))
        self.assertFalse(os.path.exists(local_app_dir()))

    def test_the_silent_printing_option_writes_the_users_printing_setting(self):
        setting = os.path.join(roaming_app_dir(), "printing.json")

        def written():
            with open(setting, "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(b"\xff\xfe"), text[:8])  # UTF-16LE, with its mark
            return json.loads(text[2:].decode("utf-16-le"))

        # A network printer's name: backslashes (escaped for JSON), Chinese and a blank.
        self.install("/SILENTPRINT", "/PRINTER=\\\\柜台\\小票 80")
        self.assertEqual(written(), {"silent": True, "printer": "\\\\柜台\\小票 80"})
        # Without the option an upgrade leaves the user's setting as it is.
        self.install()
        self.assertEqual(written(), {"silent": True, "printer": "\\\\柜台\\小票 80"})
        # The option alone: the system's default printer.
        self.install("/SILENTPRINT")
        self.assertEqual(written(), {"silent": True})

    def test_upgrade_goes_where_the_older_version_went_and_a_reinstall_keeps_one_entry(self):
        older = os.path.join(tempfile.mkdtemp(dir=WORK), "MarbeckInventory-2.0.0-setup.exe")
        self.addCleanup(shutil.rmtree, os.path.dirname(older), True)
        made = subprocess.run([MAKENSIS, "-V2", "-INPUTCHARSET", "UTF8", "-DCONFIG=" + INSTALLER_CONFIG,
                               "-DVERSION=2.0.0", "-DOUTFILE=" + older, "-XSetCompressor /FINAL zlib",
                               INSTALLER_SCRIPT], capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)

        folder = unix_path(ODD_FOLDER)
        self.install("/D=" + ODD_FOLDER, installer=older)
        self.assert_installed(folder, version="2.0.0")
        self.install()
        self.assert_installed(folder)
        self.assertFalse(os.path.exists(default_folder()))
        self.install()
        self.assert_installed(folder)
        self.uninstall(folder)
        self.assert_uninstalled(folder)

    def test_a_running_program_is_closed_before_its_files_are_replaced(self):
        self.install()
        folder = default_folder()
        self.start_installed(folder)
        self.assertTrue(backend_processes(folder))

        self.install()
        # Closed as its close button closes it: the back-end ended through the job, exit 0.
        self.assertEqual(self.program.wait(EXIT_TIMEOUT), 0)
        self.assertIn("[INFO][app_lib] JobObject 已关闭", self.log_lines())
        wait_until(lambda: not backend_processes(folder), EXIT_TIMEOUT, "the packaged back-end ended")
        self.assert_installed(folder)


class CarriedRuntime(InstallerTestCase):
    """An installer made with a fixed-version runtime to carry (the build's
    INVENTORY_WEBVIEW2_FIXED_RUNTIME; the engine double's folder stands in for one) puts it beside
    the program, where the program and the installer's check find it, with no runtime installed."""

    def test_the_runtime_goes_beside_the_program_and_the_program_runs_on_it(self):
        work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)
        carrying = os.path.join(work, "MarbeckInventory-with-runtime-setup.exe")
        made = subprocess.run([MAKENSIS, "-V2", "-INPUTCHARSET", "UTF8", "-DCONFIG=" + INSTALLER_CONFIG,
                               "-DFIXED_RUNTIME=" + ENGINE_DOUBLE, "-DOUTFILE=" + carrying,
                               "-XSetCompressor /FINAL zlib", INSTALLER_SCRIPT],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)

        self.install(installer=carrying)
        folder = default_folder()
        engine = os.path.join(folder, "WebView2Runtime", "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
        self.assertTrue(os.path.isfile(engine))
        status, output = self.wine(WEBVIEW2_CHECK, windows_name(folder))
        self.assertEqual(status, 0, "the check finds it beside the program: " + output)
        status, output = self.wine(WEBVIEW2_CHECK, windows_name(os.path.join(folder, "sidecar")))
        self.assertEqual(status, 1, "and only there: " + output)

        engine_record = os.path.join(work, "engine.jsonl")
        window = self.start_installed(folder, env={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "",
                                                   "DESKVIEW_ENGINE_DOUBLE_RECORD": windows_path(engine_record)})
        with open(engine_record, encoding="utf-8") as f:
            created = [json.loads(line) for line in f if '"CreateEnvironment"' in line]
        self.assertEqual([c["module"].lower() for c in created], [windows_name(engine).lower()])
        self.assertEqual(created[0]["runtime_type"], 1, "a fixed-version runtime")
        self.display.x11.close(window)
        self.assertEqual(self.program.wait(EXIT_TIMEOUT), 0)

        # Reinstalled over itself, and uninstalled with everything it put there.
        self.install(installer=carrying)
        self.assertTrue(os.path.isfile(engine))
        self.uninstall(folder)
        self.assert_uninstalled(folder)


if __name__ == "__main__":
    unittest.main()
