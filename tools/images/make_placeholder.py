#!/usr/bin/env python3
"""Writes vantle/images/image.jpg, the picture a chat shows in place of an
image whose file is missing: a framed landscape glyph (a hill and a sun) in
greys, 120 by 90, as JPEG through ffmpeg. Run it from the repository root when
the picture should change."""
import subprocess

W, H = 120, 90
BACK, FRAME, GLYPH = (238, 238, 238), (190, 190, 190), (160, 160, 160)


def pixel(x, y):
    if x < 2 or y < 2 or x >= W - 2 or y >= H - 2:
        return FRAME
    # The sun, upper right.
    if (x - 84) ** 2 + (y - 28) ** 2 <= 81:
        return GLYPH
    # Two hills along the bottom.
    if y >= 70 - max(0, 22 - abs(x - 42) * 0.7) or y >= 74 - max(0, 14 - abs(x - 88) * 0.6):
        return GLYPH if y < H - 12 else FRAME
    return BACK


def main():
    raw = bytes(c for y in range(H) for x in range(W) for c in pixel(x, y))
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}",
                    "-i", "-", "-frames:v", "1", "-q:v", "3", "vantle/images/image.jpg"], input=raw, check=True)


if __name__ == "__main__":
    main()
