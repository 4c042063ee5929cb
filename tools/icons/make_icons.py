#!/usr/bin/env python3
"""Writes the tray pictures of the program folder's icons/: a filled circle in
the colour of each state (online, reminder, away), 32 by 32, as PNG. Run it
from the repository root when the pictures should change."""
import struct
import zlib

SIZE = 32
STATES = {"main": (0x2b, 0x7d, 0xe9), "remind": (0xf4, 0x35, 0x30), "leave": (0x9a, 0x9a, 0x9a)}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def circle(rgb):
    rows = []
    centre = (SIZE - 1) / 2
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            alpha = max(0.0, min(1.0, SIZE / 2 - 1 - d + 0.5))
            inner = d < SIZE / 4
            colour = (255, 255, 255) if inner else rgb
            row += bytes(colour) + bytes([int(alpha * 255)])
        rows.append(bytes(row))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


for name, rgb in STATES.items():
    with open("icons/%s.png" % name, "wb") as f:
        f.write(circle(rgb))
