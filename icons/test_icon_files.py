"""Checks of the committed icon files.

Run from this folder:  python3 -m unittest -v test_icon_files

The containers are read back with readers written here, independently of the
writers in generate.py, so a mistake in a writer is not mirrored by the check.
Where ImageMagick is installed it decodes the PNGs as a second opinion.
"""

from __future__ import annotations

import random
import shutil
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate  # noqa: E402  (needs the path above)

Rows = list[bytes]

ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]


# --------------------------------------------------------------------------
# Readers
# --------------------------------------------------------------------------

def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data: bytes) -> tuple[int, int, Rows]:
    """Decodes an 8-bit RGBA, non-interlaced PNG; fails on anything else."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("no PNG signature")
    pos, idat, header, chunks = 8, b"", None, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError(f"bad CRC in {kind!r}")
        chunks.append(kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if pos != len(data) or chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        raise AssertionError(f"malformed chunk sequence {chunks}")
    width, height, depth, colour_type, _, _, interlace = header
    if (depth, colour_type, interlace) != (8, 6, 0):
        raise AssertionError(f"not 8-bit RGBA non-interlaced: {header}")

    raw = zlib.decompress(idat)
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise AssertionError("image data does not match the header")
    rows, prior = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            predictor = (0, a, b, (a + b) >> 1, _paeth(a, b, c))[kind]
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        prior = rows[-1]
    return width, height, rows


def read_ico(data: bytes) -> dict[int, tuple[dict, Rows]]:
    """Maps each image's size to (directory entry fields, RGBA rows top first)."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if (reserved, kind) != (0, 1):
        raise AssertionError(f"not an icon file: reserved={reserved} type={kind}")
    images, expected_offset = {}, 6 + 16 * count
    for n in range(count):
        w, h, colours, res, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * n:22 + 16 * n])
        entry = dict(width=w or 256, height=h or 256, colours=colours, reserved=res,
                     planes=planes, bits=bits, length=length, offset=offset)
        # Images follow the directory back to back; a gap or overlap means a
        # wrong length or offset somewhere.
        if offset != expected_offset or offset + length > len(data):
            raise AssertionError(f"entry {n}: offset {offset}, length {length}")
        expected_offset += length
        payload = data[offset:offset + length]
        size = entry["width"]
        if payload[:8] == b"\x89PNG\r\n\x1a\n":
            pw, ph, rows = read_png(payload)
            if (pw, ph) != (size, size):
                raise AssertionError(f"entry {n}: PNG is {pw}x{ph}")
            entry["format"] = "png"
        else:
            rows = _read_icon_dib(payload, size, entry)
            entry["format"] = "dib"
        images[size] = (entry, rows)
    if expected_offset != len(data):
        raise AssertionError("trailing bytes after the last image")
    return images


def _read_icon_dib(payload: bytes, size: int, entry: dict) -> Rows:
    (hsize, width, height, planes, bits, compression, image_size,
     _, _, used, _) = struct.unpack("<IiiHHIIiiII", payload[:40])
    entry["dib"] = dict(header=hsize, width=width, height=height, planes=planes,
                        bits=bits, compression=compression, image_size=image_size,
                        palette=used)
    mask_stride = (size + 31) // 32 * 4
    colour = payload[40:40 + size * size * 4]
    mask = payload[40 + size * size * 4:]
    if len(mask) != mask_stride * size:
        raise AssertionError(f"{size}px DIB: AND mask is {len(mask)} bytes")
    rows = []
    for y in range(size):                 # stored bottom-up
        src = colour[(size - 1 - y) * size * 4:(size - y) * size * 4]
        mask_row = mask[(size - 1 - y) * mask_stride:(size - y) * mask_stride]
        row = bytearray()
        for x in range(size):
            b, g, r, a = src[x * 4:x * 4 + 4]
            transparent_bit = bool(mask_row[x // 8] & (0x80 >> (x % 8)))
            if transparent_bit != (a == 0):
                raise AssertionError(f"{size}px DIB: mask bit at ({x},{y}) disagrees with alpha {a}")
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    return rows


def read_icns(data: bytes) -> list[tuple[bytes, bytes]]:
    if data[:4] != b"icns":
        raise AssertionError("no icns magic")
    (total,) = struct.unpack(">I", data[4:8])
    if total != len(data):
        raise AssertionError(f"header says {total} bytes, file has {len(data)}")
    entries, pos = [], 8
    while pos < len(data):
        kind = data[pos:pos + 4]
        (length,) = struct.unpack(">I", data[pos + 4:pos + 8])
        if length < 8 or pos + length > len(data):
            raise AssertionError(f"element {kind!r} has length {length}")
        entries.append((kind, data[pos + 8:pos + length]))
        pos += length
    return entries


def pixel(rows: Rows, x: int, y: int) -> tuple[int, int, int, int]:
    return tuple(rows[y][x * 4:x * 4 + 4])


def assert_same_image(test: unittest.TestCase, actual: Rows, expected: Rows) -> None:
    """Names the first differing pixel; a plain list comparison would try to
    diff megabytes of pixels."""
    test.assertEqual(len(actual), len(expected), "row count")
    for y, (got, want) in enumerate(zip(actual, expected)):
        if got != want:
            x = next((i for i in range(0, min(len(got), len(want)), 4)
                      if got[i:i + 4] != want[i:i + 4]), min(len(got), len(want))) // 4
            test.fail(f"first difference at ({x},{y}): {tuple(got[x * 4:x * 4 + 4])}"
                      f" instead of {tuple(want[x * 4:x * 4 + 4])}")


# --------------------------------------------------------------------------
# Tests
# --------------------------------------------------------------------------

class CommittedFilesMatchGenerator(unittest.TestCase):
    """The build uses the committed files, so they must be what generate.py
    draws now, and drawing twice must give the same bytes."""

    def test_committed_files_equal_a_fresh_run(self) -> None:
        fresh = generate.build_all()
        self.assertEqual(sorted(fresh),
                         sorted(["32x32.png", "128x128.png", "128x128@2x.png",
                                 "icon.ico", "icon.icns"]))
        for name, data in fresh.items():
            with self.subTest(file=name):
                self.assertEqual((HERE / name).read_bytes(), data,
                                 f"{name} is stale: run python3 icons/generate.py")


class PngEncoding(unittest.TestCase):
    def test_round_trip_through_an_independent_decoder(self) -> None:
        rng = random.Random(7)
        w, h = 19, 11   # odd sizes so no row or filter lines up by accident
        fixtures = {
            "noise": [bytes(rng.randrange(256) for _ in range(w * 4)) for _ in range(h)],
            "gradients": [bytes((x * 13 + y * 7) & 0xFF for x in range(w * 4)) for y in range(h)],
            "flat": [bytes((10, 200, 30, 255)) * w for _ in range(h)],
        }
        for name, rows in fixtures.items():
            with self.subTest(fixture=name):
                self.assertEqual(read_png(generate.encode_png(w, h, rows)), (w, h, rows))

    def test_rejects_rows_that_do_not_match_the_size(self) -> None:
        with self.assertRaises(ValueError):
            generate.encode_png(2, 2, [bytes(8)])
        with self.assertRaises(ValueError):
            generate.encode_png(2, 1, [bytes(7)])

    @unittest.skipUnless(shutil.which("convert"), "ImageMagick is not installed")
    def test_imagemagick_decodes_the_same_pixels(self) -> None:
        for name in ("32x32.png", "128x128.png", "128x128@2x.png"):
            with self.subTest(file=name):
                _, _, rows = read_png((HERE / name).read_bytes())
                theirs = subprocess.run(["convert", f"png:{HERE / name}", "-depth", "8", "rgba:-"],
                                        check=True, capture_output=True, timeout=60).stdout
                self.assertEqual(theirs, b"".join(rows))


class IcoFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.images = read_ico((HERE / "icon.ico").read_bytes())

    def test_directory_lists_seven_32_bit_square_images(self) -> None:
        self.assertEqual(list(self.images), ICO_SIZES)
        for size, (entry, _) in self.images.items():
            with self.subTest(size=size):
                self.assertEqual(entry["height"], size)
                self.assertEqual((entry["colours"], entry["reserved"]), (0, 0))
                self.assertEqual((entry["planes"], entry["bits"]), (1, 32))

    def test_small_images_are_dibs_and_the_largest_is_png(self) -> None:
        for size, (entry, _) in self.images.items():
            with self.subTest(size=size):
                if size == 256:
                    self.assertEqual(entry["format"], "png")
                    continue
                self.assertEqual(entry["format"], "dib")
                mask_bytes = (size + 31) // 32 * 4 * size
                self.assertEqual(entry["dib"], dict(
                    header=40, width=size, height=2 * size, planes=1, bits=32,
                    compression=0, image_size=size * size * 4 + mask_bytes, palette=0))
                self.assertEqual(entry["length"], 40 + size * size * 4 + mask_bytes)

    def test_every_image_is_the_drawing_at_its_size(self) -> None:
        # Catches swapped channels, rows stored top-down, or an entry holding
        # the picture of another size.
        for size, (_, rows) in self.images.items():
            with self.subTest(size=size):
                assert_same_image(self, rows, generate.render(size).rgba_rows())

    def test_loose_png_files_are_the_drawing_at_their_size(self) -> None:
        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with self.subTest(file=name):
                width, height, rows = read_png((HERE / name).read_bytes())
                self.assertEqual((width, height), (size, size))
                assert_same_image(self, rows, generate.render(size).rgba_rows())


class IcnsFile(unittest.TestCase):
    def test_elements_hold_pngs_of_their_declared_size(self) -> None:
        entries = read_icns((HERE / "icon.icns").read_bytes())
        declared = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256,
                    b"ic11": 32, b"ic12": 64, b"ic13": 256}
        kinds = [kind for kind, _ in entries]
        self.assertEqual(len(kinds), len(set(kinds)), "duplicate element types")
        self.assertLessEqual({b"icp5", b"ic07", b"ic08"}, set(kinds))
        for kind, png in entries:
            with self.subTest(element=kind):
                self.assertIn(kind, declared)
                width, height, _ = read_png(png)
                self.assertEqual((width, height), (declared[kind], declared[kind]))

    def test_shares_the_loose_png_files(self) -> None:
        entries = dict(read_icns((HERE / "icon.icns").read_bytes()))
        for kind, name in ((b"icp5", "32x32.png"), (b"ic07", "128x128.png"),
                           (b"ic08", "128x128@2x.png")):
            with self.subTest(element=kind):
                self.assertEqual(entries[kind], (HERE / name).read_bytes())


class TheMark(unittest.TestCase):
    """Properties the design relies on, checked on the shipped images."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.images = {size: rows for size, (_, rows) in
                      read_ico((HERE / "icon.ico").read_bytes()).items()}

    @staticmethod
    def glyph_runs(row: bytes, size: int) -> int:
        """Number of separate stretches of white (or tape) across one row.
        The background's channels never reach 0x60; the glyph's all do."""
        runs, inside = 0, False
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            glyph = a == 255 and min(r, g, b) >= 0x60
            if glyph and not inside:
                runs += 1
            inside = glyph
        return runs

    def test_three_separate_cartons_on_a_pallet_at_every_size(self) -> None:
        # Read top to bottom, the rows go: nothing, one carton, a gap, two
        # cartons, a gap, the pallet deck, and from 48 px its three feet. A
        # collapsed gap at some size would merge these and change the sequence.
        for size, rows in self.images.items():
            with self.subTest(size=size):
                sequence = []
                for row in rows:
                    runs = self.glyph_runs(row, size)
                    if not sequence or sequence[-1] != runs:
                        sequence.append(runs)
                expected = [0, 1, 0, 2, 0, 1, 3, 0] if size >= 48 else [0, 1, 0, 2, 0, 1, 0]
                self.assertEqual(sequence, expected)

    def test_mirror_symmetric(self) -> None:
        # The layout is centred on whole pixels; an off-by-one shows as a
        # difference between the two halves.
        for size, rows in self.images.items():
            with self.subTest(size=size):
                for y, row in enumerate(rows):
                    for x in range(size // 2):
                        left, right = pixel(rows, x, y), pixel(rows, size - 1 - x, y)
                        self.assertLessEqual(max(abs(p - q) for p, q in zip(left, right)), 1,
                                             f"({x},{y}) {left} vs {right}")

    def test_small_sizes_have_no_blurred_glyph_edges(self) -> None:
        # Up to 32 px every glyph edge sits on a pixel boundary: along any row
        # the opaque pixels are background, white or tape, never a blend.
        for size in (16, 24, 32):
            rows = self.images[size]
            with self.subTest(size=size):
                for y, row in enumerate(rows):
                    opaque = {pixel(rows, x, y) for x in range(size) if row[x * 4 + 3] == 255}
                    self.assertLessEqual(len(opaque), 3, f"row {y}: {sorted(opaque)}")

    def test_soft_edges_keep_the_background_colour(self) -> None:
        # Icons are stored with straight alpha. A half-covered corner pixel
        # must have the background's colour at half opacity; a darker colour
        # there (premultiplied values written as straight) shows as a dark
        # fringe on light desktops.
        for size, rows in self.images.items():
            with self.subTest(size=size):
                checked = 0
                for y in range(size):
                    for x in range(size // 2):
                        r, g, b, a = pixel(rows, x, y)
                        if not 0 < a < 255:
                            continue
                        inner = next(pixel(rows, i, y) for i in range(x + 1, size)
                                     if pixel(rows, i, y)[3] == 255)
                        self.assertLessEqual(max(abs(p - q) for p, q in zip((r, g, b), inner)), 1,
                                             f"({x},{y}) {(r, g, b, a)} next to {inner}")
                        checked += 1
                self.assertGreater(checked, 0, "no soft edge found")

    def test_transparent_outside_the_rounded_square_and_opaque_inside(self) -> None:
        for size, rows in self.images.items():
            with self.subTest(size=size):
                margin = size * 3 // 64
                self.assertEqual(pixel(rows, 0, 0)[3], 0)
                self.assertEqual(pixel(rows, size - 1, size - 1)[3], 0)
                self.assertEqual(pixel(rows, size // 2, margin)[3], 255)
                self.assertEqual(pixel(rows, margin, size // 2)[3], 255)
                if margin:
                    self.assertEqual(pixel(rows, size // 2, margin - 1)[3], 0)


if __name__ == "__main__":
    unittest.main()
