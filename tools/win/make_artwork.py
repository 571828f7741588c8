#!/usr/bin/python3
"""Draws the program's icon (res/send.ico: 32 x 32 and 16 x 16, 24-bit) and the dialog's
banner picture (res/banner.bmp: 57 x 43, 24-bit). Standard library only; the outputs are
committed, so run this again only after changing the drawing."""

import math
import os
import struct
import sys

BLUE = (0x1F, 0x4E, 0x9A)
DARK = (0x12, 0x2E, 0x5C)
WHITE = (0xFF, 0xFF, 0xFF)
PAPER = (0xF4, 0xF1, 0xE6)
ORANGE = (0xF0, 0x8A, 0x24)
GREY = (0xB8, 0xC4, 0xD6)


def blend(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) for which inside(px, py) holds (simple supersampling)."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def near_segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy) <= width / 2


def draw_icon(size):
    """An envelope on a blue rounded square, with an orange arrow leaving it."""
    s = size / 32.0
    pixels = [[BLUE] * size for _ in range(size)]

    def rounded(px, py):
        r = 6 * s
        qx = min(max(px, r), size - r)
        qy = min(max(py, r), size - r)
        return math.hypot(px - qx, py - qy) <= r

    left, top, right, bottom = 4 * s, 9 * s, 25 * s, 24 * s
    midx = (left + right) / 2

    for y in range(size):
        for x in range(size):
            c = blend(WHITE, BLUE, coverage(rounded, x, y))
            env = coverage(lambda px, py: left <= px <= right and top <= py <= bottom, x, y)
            c = blend(c, PAPER, env)
            flap = coverage(lambda px, py: near_segment(px, py, left, top, midx, top + 8 * s, 1.6 * s)
                            or near_segment(px, py, right, top, midx, top + 8 * s, 1.6 * s), x, y)
            c = blend(c, DARK, flap * env)
            arrow = coverage(lambda px, py: near_segment(px, py, 17 * s, 23 * s, 28 * s, 12 * s, 3 * s)
                             or near_segment(px, py, 28 * s, 12 * s, 21 * s, 12.5 * s, 3 * s)
                             or near_segment(px, py, 28 * s, 12 * s, 27.5 * s, 19 * s, 3 * s), x, y)
            c = blend(c, ORANGE, arrow)
            pixels[y][x] = c
    return pixels


def draw_banner(width=57, height=43):
    """A paper plane with speed lines on white, for the dialog's white top band."""
    pixels = [[WHITE] * width for _ in range(height)]
    body = [(6, 24), (52, 6), (22, 30)]
    wing = [(22, 30), (52, 6), (30, 40)]

    def in_triangle(px, py, tri):
        (ax, ay), (bx, by), (cx, cy) = tri
        d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
        d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
        d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)

    for y in range(height):
        for x in range(width):
            c = WHITE
            for (ax, ay, bx, by) in ((2, 33, 14, 33), (4, 37, 18, 37), (8, 41, 22, 41)):
                c = blend(c, GREY, coverage(lambda px, py: near_segment(px, py, ax, ay, bx, by, 1.5), x, y))
            c = blend(c, BLUE, coverage(lambda px, py: in_triangle(px, py, body), x, y))
            c = blend(c, DARK, coverage(lambda px, py: in_triangle(px, py, wing), x, y))
            c = blend(c, ORANGE, coverage(lambda px, py: near_segment(px, py, 22, 30, 52, 6, 1.2), x, y))
            pixels[y][x] = c
    return pixels


def dib_rows(pixels):
    """24-bit DIB pixel data: bottom-up rows of B, G, R, each padded to 4 bytes."""
    out = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for (r, g, b) in row:
            line += bytes((b, g, r))
        line += b"\0" * ((4 - len(line) % 4) % 4)
        out += line
    return bytes(out)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_size, 2835, 2835, 0, 0)


def icon_image(pixels):
    size = len(pixels)
    xor = dib_rows(pixels)
    mask_stride = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_stride * size)  # every pixel opaque
    # An icon's header counts the colour rows and the mask rows together.
    return info_header(size, size * 2, len(xor) + len(and_mask)) + xor + and_mask


def write_ico(path, images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for pixels in images:
        blob = icon_image(pixels)
        size = len(pixels)
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 24, len(blob), offset)
        offset += len(blob)
        data += blob
    with open(path, "wb") as f:
        f.write(header + entries + data)


def write_bmp(path, pixels):
    rows = dib_rows(pixels)
    info = info_header(len(pixels[0]), len(pixels), len(rows))
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(file_header + info + rows)


def main():
    res = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "res")
    write_ico(os.path.join(res, "send.ico"), [draw_icon(32), draw_icon(16)])
    write_bmp(os.path.join(res, "banner.bmp"), draw_banner())


if __name__ == "__main__":
    main()
