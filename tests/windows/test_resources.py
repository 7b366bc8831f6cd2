"""The resources and headers of the built marbeck-inventory.exe, read with wrestool and objdump."""

import os
import re
import struct
import subprocess
import unittest
from xml.etree import ElementTree

EXE = os.environ["INVENTORY_WIN_SHELL"]
ENGINE_DOUBLE = os.environ["INVENTORY_ENGINE_DOUBLE"]
OBJDUMP = os.environ["INVENTORY_OBJDUMP"]


def resource(kind, name):
    return subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, "--name=%d" % name, EXE],
                          check=True, capture_output=True).stdout


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout


def assert_needs_only_system_libraries(test, path):
    libraries = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers(path))}
    test.assertTrue(libraries)
    for name in libraries:
        test.assertNotRegex(name, r"libstdc\+\+|libgcc|libwinpthread", "a MinGW runtime DLL is needed")


def version_blocks(data, offset=0, end=None):
    """Parses a VS_VERSIONINFO tree: yields (key, value bytes, value is text, children)."""
    end = len(data) if end is None else end
    while offset + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        yield key, value, bool(is_text), list(version_blocks(data, children_at, offset + length))
        offset = (offset + length + 3) & ~3


class Resources(unittest.TestCase):
    def test_the_program_is_a_gui_program_needing_only_system_libraries(self):
        self.assertRegex(headers(EXE), r"Subsystem\s+00000002\s+\(Windows GUI\)")
        assert_needs_only_system_libraries(self, EXE)

    def test_the_engine_double_exports_the_creation_function_by_its_bare_name(self):
        assert_needs_only_system_libraries(self, ENGINE_DOUBLE)
        # objdump's export table: "[Ordinal/Name Pointer] Table" rows "\t[   0] +base[   1]  0000 Name".
        table = headers(ENGINE_DOUBLE).split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        names = re.findall(r"^\s*\[\s*\d+\].*?\s(\S+)$", table, re.MULTILINE)
        self.assertEqual(names, ["CreateWebViewEnvironmentWithOptionsInternal"])

    def test_icon_group_32512_holds_seven_32_bit_images(self):
        listing = subprocess.run(["wrestool", "-l", EXE], check=True, capture_output=True, text=True).stdout
        self.assertIn("--type=14 --name=32512", listing)
        group = resource(14, 32512)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 7))
        sizes = set()
        for i in range(count):
            width, height, _, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual(bits, 32)
            self.assertEqual(len(resource(3, image_id)), size)
            sizes.add(width or 256)
        self.assertEqual(len(sizes), 7, "seven different sizes")

    def test_version_record(self):
        (root_key, fixed, _, children), = list(version_blocks(resource(16, 1)))
        self.assertEqual(root_key, "VS_VERSION_INFO")
        # VS_FIXEDFILEINFO: signature, struct version, file MS/LS, product MS/LS, flags mask,
        # flags, OS, type, ...
        fields = struct.unpack_from("<13I", fixed)
        self.assertEqual(fields[0], 0xFEEF04BD)
        self.assertEqual(fields[2:6], (2 << 16, 1 << 16, 2 << 16, 1 << 16))  # 2.0.1.0 twice
        self.assertEqual(fields[9], 1)  # VFT_APP
        string_info = [c for c in children if c[0] == "StringFileInfo"]
        self.assertEqual(len(string_info), 1)
        tables = string_info[0][3]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        strings = {key: value.decode("utf-16-le").rstrip("\0") for key, value, _, _ in tables[0][3]}
        self.assertEqual(strings, {
            "CompanyName": "marbeck",
            "FileDescription": "MarbeckInventory",
            "FileVersion": "2.0.1",
            "ProductName": "MarbeckInventory",
            "ProductVersion": "2.0.1",
        })

    def test_manifest_asks_for_common_controls_6(self):
        manifest = resource(24, 1).decode("utf-8")
        self.assertRegex(manifest, r'name="Microsoft\.Windows\.Common-Controls"')
        self.assertRegex(manifest, r'version="6\.0\.0\.0"')

    def test_manifest_declares_per_monitor_v2_dpi_awareness_with_the_older_fallback(self):
        # Windows ignores a setting whose element is in the wrong namespace, silently: the
        # window would then be drawn at 96 DPI and stretched.
        root = ElementTree.fromstring(resource(24, 1))
        settings = root.findall("{urn:schemas-microsoft-com:asm.v3}application/"
                                "{urn:schemas-microsoft-com:asm.v3}windowsSettings")
        self.assertEqual(len(settings), 1)
        awareness = settings[0].findall("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
        self.assertEqual([e.text.strip() for e in awareness], ["PerMonitorV2"])
        aware = settings[0].findall("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
        self.assertEqual([e.text.strip().lower() for e in aware], ["true/pm"])


if __name__ == "__main__":
    unittest.main()
