#!/usr/bin/env python3
"""Draws the tray icon's picture: a receipt coming out of a cash register.

Writes a 2048 x 2048 PNG with a four-entry palette (colour type 3): transparent,
navy, white and amber. The shapes sit on a 32-unit grid (64 pixels each), so
the picture stays crisp once the program reduces it to 32 x 32.

Usage: scripts/make-tray-icon.py [output.png]   (default src/tray/icon_source.png)
Only the standard library is used; the output is the same on every run.
"""

import os
import struct
import sys
import zlib

SIZE = 2048
UNIT = SIZE // 32

TRANSPARENT, NAVY, WHITE, AMBER = range(4)
PALETTE = [(0, 0, 0), (0x1F, 0x3A, 0x5F), (0xFF, 0xFF, 0xFF), (0xF2, 0xA5, 0x41)]
ALPHA = [0, 255, 255, 255]


class Canvas:
    def __init__(self):
        self.rows = [bytearray(SIZE) for _ in range(SIZE)]

    def rect(self, x0, y0, x1, y1, colour):
        """Fills [x0, x1) x [y0, y1), given in grid units."""
        left, right = x0 * UNIT, x1 * UNIT
        span = bytes([colour]) * (right - left)
        for y in range(y0 * UNIT, y1 * UNIT):
            self.rows[y][left:right] = span

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        """Like rect, with corners cut on a quarter circle of radius grid units."""
        left, right, top, bottom = x0 * UNIT, x1 * UNIT, y0 * UNIT, y1 * UNIT
        r = radius * UNIT
        for y in range(top, bottom):
            inset = 0
            dy = max(top + r - y - 0.5, y + 0.5 - (bottom - r), 0)
            if dy > 0:
                inset = int(round(r - (r * r - dy * dy) ** 0.5))
            self.rows[y][left + inset:right - inset] = bytes([colour]) * (right - left - 2 * inset)

    def png(self):
        raw = b"".join(b"\x00" + bytes(row) for row in self.rows)
        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0)
        palette = b"".join(bytes(c) for c in PALETTE)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
                chunk(b"tRNS", bytes(ALPHA)) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def draw():
    c = Canvas()
    # The receipt: navy outline so white paper reads on a light taskbar too,
    # printed lines in navy, the total in amber.
    c.rect(9, 1, 23, 17, NAVY)
    c.rect(10, 2, 22, 17, WHITE)
    for y in (4, 7, 10):
        c.rect(12, y, 20, y + 1, NAVY)
    c.rect(15, 13, 20, 15, AMBER)
    # The register: a navy body with the paper slot across its top, a row of
    # amber keys and a drawer line.
    c.rounded_rect(2, 16, 30, 31, 2, NAVY)
    c.rect(8, 16, 24, 17, NAVY)
    for x in (7, 12, 17, 22):
        c.rect(x, 20, x + 3, 23, AMBER)
        c.rect(x, 25, x + 3, 27, WHITE)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "tray", "icon_source.png")
    with open(out, "wb") as f:
        f.write(draw().png())
    print(f"make-tray-icon: wrote {os.path.normpath(out)}")


if __name__ == "__main__":
    main()
