#!/usr/bin/env python3
"""Draws the engine's icon (a ferry boat on water) and writes it as a .ico file
with 16x16, 32x32 and 48x48 images, 32-bit with alpha.

Each image is stored as a PNG, which Windows (since Vista) and Wine read inside an
icon file: about 2 KB for the three instead of 15 KB of uncompressed bitmaps, and the
icon is part of every installer's stub."""
import math
import struct
import sys
import zlib


def pixel(x, y, n):
    """Colour (r, g, b, a) of pixel (x, y) of an n x n image, y from the top."""
    u = (x + 0.5) / n
    v = (y + 0.5) / n
    # round tile with a soft blue gradient
    dx, dy = u - 0.5, v - 0.5
    r2 = dx * dx + dy * dy
    if r2 > 0.25:
        return (0, 0, 0, 0)
    edge = 0.25 - r2
    alpha = 255 if edge > 0.02 else int(255 * edge / 0.02)
    sky = (int(40 + 60 * v), int(110 + 60 * v), int(200 + 40 * v))
    colour = sky
    # water: lower third with two wave bands
    if v > 0.66:
        colour = (20, 70, 150)
        if abs((v - 0.74) - 0.02 * math.sin(u * 12.0)) < 0.015:
            colour = (200, 225, 250)
    # hull: a trapezoid sitting on the water
    if 0.52 <= v <= 0.66:
        t = (v - 0.52) / 0.14
        left = 0.18 + 0.10 * t
        right = 0.82 - 0.10 * t
        if left <= u <= right:
            colour = (245, 245, 245) if v < 0.57 else (210, 50, 45)
    # cabin and funnel
    if 0.40 <= v < 0.52 and 0.32 <= u <= 0.64:
        colour = (250, 250, 250)
        if 0.44 <= v <= 0.48 and int(u * 20) % 2 == 0:
            colour = (60, 90, 140)
    if 0.28 <= v < 0.40 and 0.50 <= u <= 0.58:
        colour = (240, 180, 40)
    return colour + (alpha,)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def image(n):
    """An n x n PNG: 8-bit RGBA, rows top-down, each with filter byte 0."""
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))
    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def main(out):
    sizes = [16, 32, 48]
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
