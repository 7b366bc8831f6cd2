#!/usr/bin/env python3
"""Draws the application icon and writes every image file the build and the
installers use.

The mark is a rounded square in a deep teal-to-blue gradient carrying three
white cartons stacked on a pallet. It is drawn from shapes defined here, not
scaled from one master bitmap: each size gets its own pixel-snapped layout so
the carton edges land on whole pixels and stay sharp at 16 px, where a scaled
master would smear every edge into grey.

Only the Python standard library is used (zlib and struct for the containers),
so regenerating needs nothing beyond python3:

    python3 icons/generate.py            # writes beside this script
    python3 icons/generate.py --out DIR  # writes into DIR instead

The output is byte-for-byte deterministic: no timestamps, no dictionary-order
or hash-seed dependence, and a fixed zlib level.
"""

from __future__ import annotations

import argparse
import math
import struct
import sys
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

# Every square size the Windows icon group carries, smallest first.
ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)

# ICO entries up to this size are stored as 32-bit DIBs: every Windows
# version and every icon reader understands those. The 256 px entry is a PNG,
# which is what Windows itself expects for that size and keeps the file small.
ICO_LARGEST_DIB = 128

# ICNS element types and the pixel size of the PNG each one holds. The "@2x"
# types (ic11/ic12/ic13) reuse the image of the matching pixel size.
ICNS_ENTRIES = (
    (b"icp4", 16),
    (b"icp5", 32),
    (b"icp6", 64),
    (b"ic07", 128),
    (b"ic08", 256),
    (b"ic11", 32),
    (b"ic12", 64),
    (b"ic13", 256),
)

# Loose PNG files: name and pixel size.
PNG_FILES = (
    ("32x32.png", 32),
    ("128x128.png", 128),
    ("128x128@2x.png", 256),
)

# Samples per pixel side where an edge crosses a pixel: 8 x 8 gives 64 levels
# of coverage, smoother than the eye separates on an edge of an icon this small.
SUPERSAMPLE = 8

# Palette. The gradient runs from a deep teal at the top to a deep blue at the
# bottom; white on either end has a contrast ratio above 5:1.
TEAL_TOP = (0x14, 0x86, 0x8F)
BLUE_BOTTOM = (0x0B, 0x44, 0x6D)
WHITE = (0xFF, 0xFF, 0xFF)
# Share of the background colour in the carton tape, so the tape reads as a
# tinted strip on the white carton rather than a hole in it.
TAPE_TINT = 0.55

Colour = tuple[float, float, float]
# A paint gives the straight (not premultiplied) colour at a pixel centre.
Paint = Callable[[float, float], Colour]
# A signed distance in pixels: negative inside the shape, positive outside.
Distance = Callable[[float, float], float]


# --------------------------------------------------------------------------
# Rasteriser
# --------------------------------------------------------------------------

@dataclass(frozen=True)
class RoundedRect:
    """An axis-aligned rectangle [x0, x1) x [y0, y1) with circular corners."""

    x0: float
    y0: float
    x1: float
    y1: float
    radius: float = 0.0

    def distance(self, x: float, y: float) -> float:
        # Exact signed distance of a rounded box; being exact (never larger
        # than the true distance) is what lets the rasteriser trust it to skip
        # supersampling for pixels that are clearly in or out.
        cx = (self.x0 + self.x1) / 2
        cy = (self.y0 + self.y1) / 2
        hx = (self.x1 - self.x0) / 2 - self.radius
        hy = (self.y1 - self.y0) / 2 - self.radius
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        inside = min(max(qx, qy), 0.0)
        return outside + inside - self.radius

    def pixel_bounds(self, size: int) -> tuple[int, int, int, int]:
        return (
            max(0, math.floor(self.x0)),
            max(0, math.floor(self.y0)),
            min(size, math.ceil(self.x1)),
            min(size, math.ceil(self.y1)),
        )


# A pixel whose centre is further than this from an edge is entirely on one
# side of it (half the pixel diagonal, rounded up).
_CLEAR_OF_EDGE = 0.75
_SAMPLE_OFFSETS = tuple((i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE))


def coverage(distance: Distance, px: int, py: int) -> float:
    """Share of pixel (px, py) inside the shape, by supersampling its edges."""
    d = distance(px + 0.5, py + 0.5)
    if d <= -_CLEAR_OF_EDGE:
        return 1.0
    if d >= _CLEAR_OF_EDGE:
        return 0.0
    hits = 0
    for oy in _SAMPLE_OFFSETS:
        for ox in _SAMPLE_OFFSETS:
            if distance(px + ox, py + oy) <= 0.0:
                hits += 1
    return hits / (SUPERSAMPLE * SUPERSAMPLE)


class Canvas:
    """A square RGBA image held premultiplied, so source-over is one line."""

    def __init__(self, size: int) -> None:
        self.size = size
        self.pixels = [0.0] * (size * size * 4)

    def fill(self, shape: RoundedRect, paint: Paint) -> None:
        x0, y0, x1, y1 = shape.pixel_bounds(self.size)
        for py in range(y0, y1):
            for px in range(x0, x1):
                a = coverage(shape.distance, px, py)
                if a == 0.0:
                    continue
                r, g, b = paint(px + 0.5, py + 0.5)
                i = (py * self.size + px) * 4
                keep = 1.0 - a
                p = self.pixels
                p[i] = r * a + p[i] * keep
                p[i + 1] = g * a + p[i + 1] * keep
                p[i + 2] = b * a + p[i + 2] * keep
                p[i + 3] = a + p[i + 3] * keep

    def rgba_rows(self) -> list[bytes]:
        """Straight-alpha 8-bit RGBA, one bytes object per row, top first."""
        rows = []
        for py in range(self.size):
            row = bytearray()
            for px in range(self.size):
                i = (py * self.size + px) * 4
                r, g, b, a = self.pixels[i:i + 4]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                # Colours are held on 0..255 and coverage on 0..1.
                row += bytes((_byte(r / a), _byte(g / a), _byte(b / a), _byte(a * 255.0)))
            rows.append(bytes(row))
        return rows


def _byte(value: float) -> int:
    return max(0, min(255, int(value + 0.5)))


# --------------------------------------------------------------------------
# The mark
# --------------------------------------------------------------------------

def _even(value: float, minimum: int) -> int:
    """Nearest even integer, at least `minimum`. Even widths keep a centred
    element on whole pixels inside the even-sized icon."""
    return max(minimum, 2 * round(value / 2))


@dataclass(frozen=True)
class Layout:
    """Whole-pixel geometry of the mark at one size."""

    size: int
    background: RoundedRect
    cartons: tuple[RoundedRect, ...]
    tapes: tuple[RoundedRect, ...]
    pallet: tuple[RoundedRect, ...]


def layout(size: int) -> Layout:
    # The mark is designed on a 16-unit grid; `u` is one unit in pixels once
    # the transparent margin is taken off. The margin keeps larger sizes in
    # line with other desktop icons; at 16 px every pixel is needed.
    margin = size * 3 // 64
    inner = size - 2 * margin
    u = inner / 16

    background = RoundedRect(margin, margin, margin + inner, margin + inner, inner * 0.22)

    box = _even(4.5 * u, 4)          # carton width and height
    gap = _even(1.2 * u, 2)          # between the two lower cartons
    row_gap = max(1, round(u))       # between the tiers and above the pallet
    overhang = max(1, round(u))      # pallet beyond the lower cartons
    deck = max(1, round(0.8 * u))    # pallet thickness
    # Feet turn the bar into a pallet once there are pixels for them; below
    # 48 px they would merge into one thick underline.
    foot = round(0.8 * u) if size >= 48 else 0

    width = 2 * box + gap
    height = 2 * box + 2 * row_gap + deck + foot
    left = margin + (inner - width) // 2
    # Even leftover space is split evenly; an odd pixel goes below, which also
    # sits the stack a touch high, where the eye expects its centre.
    top = margin + (inner - height) // 2

    # Rounded corners only once a shape is big enough for the rounding to be
    # seen; below that it would only blur the corners.
    rounded = size > 32
    corner = box * 0.08 if rounded else 0.0
    lower_y = top + box + row_gap
    cartons = (
        RoundedRect(left + (width - box) // 2, top, left + (width + box) // 2, top + box, corner),
        RoundedRect(left, lower_y, left + box, lower_y + box, corner),
        RoundedRect(left + box + gap, lower_y, left + width, lower_y + box, corner),
    )

    # A strip of tape down the middle of each lid says "carton" rather than
    # "block"; under 32 px it would be a single muddy pixel, so it is left out.
    tapes: tuple[RoundedRect, ...] = ()
    if size >= 32:
        tape_w = _even(box * 0.2, 2)
        tape_h = round(box * 0.38)
        tapes = tuple(
            RoundedRect(c.x0 + (box - tape_w) // 2, c.y0, c.x0 + (box + tape_w) // 2, c.y0 + tape_h)
            for c in cartons
        )

    pallet_y = lower_y + box + row_gap
    pallet_x0 = left - overhang
    pallet_x1 = left + width + overhang
    pallet = [RoundedRect(pallet_x0, pallet_y, pallet_x1, pallet_y + deck,
                          deck * 0.3 if rounded else 0.0)]
    if foot:
        # Each foot starts at the top of the deck so its rounded upper corners
        # are hidden inside it and the join shows no notch.
        foot_w = _even(1.6 * u, 2)
        span = pallet_x1 - pallet_x0
        for fx in (pallet_x0, pallet_x0 + (span - foot_w) // 2, pallet_x1 - foot_w):
            pallet.append(RoundedRect(fx, pallet_y, fx + foot_w, pallet_y + deck + foot, foot_w * 0.2))
    return Layout(size, background, cartons, tapes, tuple(pallet))


def _mix(a: Colour, b: Colour, t: float) -> Colour:
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def render(size: int) -> Canvas:
    geometry = layout(size)
    bg = geometry.background
    span = bg.y1 - bg.y0

    def background_paint(_x: float, y: float) -> Colour:
        t = min(1.0, max(0.0, (y - bg.y0) / span))
        return _mix(TEAL_TOP, BLUE_BOTTOM, t)

    def white_paint(_x: float, _y: float) -> Colour:
        return WHITE

    def tape_paint(x: float, y: float) -> Colour:
        return _mix(WHITE, background_paint(x, y), TAPE_TINT)

    canvas = Canvas(size)
    canvas.fill(bg, background_paint)
    for carton in geometry.cartons:
        canvas.fill(carton, white_paint)
    for tape in geometry.tapes:
        canvas.fill(tape, tape_paint)
    for part in geometry.pallet:
        canvas.fill(part, white_paint)
    return canvas


# --------------------------------------------------------------------------
# PNG
# --------------------------------------------------------------------------

def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_row(row: bytes, prior: bytes, bpp: int = 4) -> bytes:
    """Picks the filter with the smallest sum of absolute residuals (the usual
    heuristic) and returns the filter byte followed by the filtered row."""
    n = len(row)
    left = [0] * bpp + list(row[:n - bpp])
    up_left = [0] * bpp + list(prior[:n - bpp])
    candidates = (
        bytes(row),
        bytes((row[i] - left[i]) & 0xFF for i in range(n)),
        bytes((row[i] - prior[i]) & 0xFF for i in range(n)),
        bytes((row[i] - ((left[i] + prior[i]) >> 1)) & 0xFF for i in range(n)),
        bytes((row[i] - _paeth(left[i], prior[i], up_left[i])) & 0xFF for i in range(n)),
    )

    def cost(data: bytes) -> int:
        return sum(v if v < 128 else 256 - v for v in data)

    best = min(range(5), key=lambda k: (cost(candidates[k]), k))
    return bytes((best,)) + candidates[best]


def encode_png(width: int, height: int, rows: list[bytes]) -> bytes:
    """8-bit RGBA PNG with only the chunks a reader needs (no timestamp)."""
    if len(rows) != height or any(len(r) != width * 4 for r in rows):
        raise ValueError("row data does not match the image size")
    raw = bytearray()
    prior = bytes(width * 4)
    for row in rows:
        raw += _filter_row(row, prior)
        prior = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header)
            + _png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _png_chunk(b"IEND", b""))


# --------------------------------------------------------------------------
# ICO and ICNS containers
# --------------------------------------------------------------------------

def encode_ico_dib(size: int, rows: list[bytes]) -> bytes:
    """A 32-bit icon DIB: header, BGRA rows bottom-up, then the AND mask.

    The header's height counts both the colour image and the mask, hence
    twice the image height. Readers that ignore alpha fall back on the mask,
    whose set bits mark fully transparent pixels.
    """
    mask_stride = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_stride * size, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def encode_ico(images: dict[int, tuple[list[bytes], bytes]]) -> bytes:
    """ICONDIR, one ICONDIRENTRY per size, then the image data in the same
    order. `images` maps size to (RGBA rows, PNG bytes)."""
    sizes = sorted(images)
    payloads = []
    for size in sizes:
        rows, png = images[size]
        payloads.append(png if size > ICO_LARGEST_DIB else encode_ico_dib(size, rows))

    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for size, payload in zip(sizes, payloads):
        # A width or height of 256 is written as 0: the field is one byte.
        edge = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(payload), offset)
        offset += len(payload)
    for payload in payloads:
        out += payload
    return bytes(out)


def encode_icns(entries: Iterable[tuple[bytes, bytes]]) -> bytes:
    """ICNS container: big-endian lengths that include each 8-byte header."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# --------------------------------------------------------------------------
# Driver
# --------------------------------------------------------------------------

def build_all() -> dict[str, bytes]:
    """Every output file name mapped to its contents."""
    needed = sorted(set(ICO_SIZES) | {s for _, s in ICNS_ENTRIES} | {s for _, s in PNG_FILES})
    rows = {size: render(size).rgba_rows() for size in needed}
    pngs = {size: encode_png(size, size, rows[size]) for size in needed}

    files = {name: pngs[size] for name, size in PNG_FILES}
    files["icon.ico"] = encode_ico({size: (rows[size], pngs[size]) for size in ICO_SIZES})
    files["icon.icns"] = encode_icns((kind, pngs[size]) for kind, size in ICNS_ENTRIES)
    return files


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parent,
                        help="folder to write into (default: the folder of this script)")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    for name, data in build_all().items():
        (args.out / name).write_bytes(data)
        print(f"wrote {args.out / name} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
