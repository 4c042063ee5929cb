#!/usr/bin/env python3
"""Writes the sounds and default pictures the client ships, made for this
project from nothing but arithmetic:

    make_media.py PROGRAM_DIR

  msg.wav                     the new-message chime (two notes)
  notice.wav                  the new-notice chime (three rising notes)
  skn/avatar/avatar_0.png     the default user picture
  skn/avatar/avatar_1.png     the second default user picture
  skn/avatar/group-avatar.png the default group picture

Every file is written to a temporary name and renamed, so a build that stops
half way leaves no broken file behind.
"""
import math
import os
import struct
import sys
import wave
import zlib

RATE = 22050


def tone(freq, seconds, volume=0.45):
    """One bell-like note: the fundamental and a soft octave, fading out."""
    count = int(RATE * seconds)
    attack = int(RATE * 0.005)
    out = []
    for i in range(count):
        t = i / RATE
        envelope = math.exp(-5.0 * t / seconds) * min(1.0, i / attack if attack else 1.0)
        value = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
        out.append(volume * envelope * value / 1.3)
    return out


def write_atomically(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def wav(path, notes):
    samples = []
    for freq, seconds in notes:
        samples.extend(tone(freq, seconds))
    samples.extend([0.0] * int(RATE * 0.05))
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
    temporary = path + ".part"
    with wave.open(temporary, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    os.replace(temporary, path)


def png(path, size, pixel):
    """An RGBA picture whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(size)) for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    write_atomically(path, data)


def person(cx, cy, scale):
    """Whether a point belongs to a head-and-shoulders figure centred at (cx, cy)."""
    def inside(x, y):
        head = (x - cx) ** 2 + (y - (cy - 0.42 * scale)) ** 2 <= (0.32 * scale) ** 2
        body = ((x - cx) / (0.62 * scale)) ** 2 + ((y - (cy + 0.62 * scale)) / (0.62 * scale)) ** 2 <= 1.0
        return head or (body and y <= cy + 0.75 * scale)
    return inside


def avatar(path, colour, figures):
    size = 64
    r = size / 2

    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        if (px - r) ** 2 + (py - r) ** 2 > (r - 0.5) ** 2:
            return (0, 0, 0, 0)
        if any(f(px, py) for f in figures):
            return (255, 255, 255, 255)
        return colour + (255,)

    png(path, size, pixel)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    wav(os.path.join(folder, "msg.wav"), [(880, 0.12), (1318.5, 0.22)])
    wav(os.path.join(folder, "notice.wav"), [(659.3, 0.11), (880, 0.11), (1108.7, 0.26)])
    avatars = os.path.join(folder, "skn", "avatar")
    avatar(os.path.join(avatars, "avatar_0.png"), (74, 144, 226), [person(32, 34, 26)])
    avatar(os.path.join(avatars, "avatar_1.png"), (232, 110, 150), [person(32, 34, 26)])
    avatar(os.path.join(avatars, "group-avatar.png"), (76, 175, 120),
           [person(21, 36, 14), person(43, 36, 14), person(32, 30, 16)])


if __name__ == "__main__":
    main()
