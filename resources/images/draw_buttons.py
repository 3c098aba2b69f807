#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the play and pause button pictures and the application icon (RGBA PNG,
anti-aliased by 4x4 supersampling; the icon also at 48 and 128 pixels and as
the scalable odrview.svg with the same shapes). Run from this folder to
regenerate them."""
import struct
import zlib

SIZE = 48
SS = 4
COLOR = (45, 45, 45)


def inside_play(x, y):
    # Triangle pointing right, centred.
    ax, ay, bx, by, cx, cy = 15.0, 10.0, 15.0, 38.0, 38.0, 24.0
    def side(px, py, qx, qy, rx, ry):
        return (qx - px) * (ry - py) - (qy - py) * (rx - px)
    d1 = side(ax, ay, bx, by, x, y)
    d2 = side(bx, by, cx, cy, x, y)
    d3 = side(cx, cy, ax, ay, x, y)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def inside_pause(x, y):
    return 11.0 <= y <= 37.0 and (13.0 <= x <= 21.0 or 27.0 <= x <= 35.0)


def icon_color(x, y):
    """64x64 icon: a dark rounded camera body with a blue lens and a red dot."""
    def in_round_rect(x, y, x0, y0, x1, y1, r):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1
    if (x - 32) ** 2 + (y - 34) ** 2 <= 9 ** 2:
        return (90, 160, 230)
    if (x - 32) ** 2 + (y - 34) ** 2 <= 14 ** 2:
        return (20, 20, 24)
    if (x - 50) ** 2 + (y - 19) ** 2 <= 3 ** 2:
        return (230, 50, 40)
    if in_round_rect(x, y, 6, 12, 58, 54, 8):
        return (60, 62, 70)
    return None


# The icon's shapes as icon_color draws them, on the same 64-unit grid.
ICON_SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <title>odrview</title>
  <rect x="6" y="12" width="52" height="42" rx="8" ry="8" fill="#3c3e46"/>
  <circle cx="32" cy="34" r="14" fill="#141418"/>
  <circle cx="32" cy="34" r="9" fill="#5aa0e6"/>
  <circle cx="50" cy="19" r="3" fill="#e63228"/>
</svg>
"""


def draw(inside, size=SIZE, color_at=None):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    c = color_at(x, y) if color_at else (COLOR if inside(x, y) else None)
                    if c is not None:
                        hits += 1
                        acc = [a + b for a, b in zip(acc, c)]
            alpha = round(255 * hits / (SS * SS))
            rgb = [round(a / hits) for a in acc] if hits else [0, 0, 0]
            row += bytes(rgb) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw, size=SIZE):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open("player_play.png", "wb") as f:
        f.write(png(draw(inside_play)))
    with open("player_pause.png", "wb") as f:
        f.write(png(draw(inside_pause)))
    with open("odrview.png", "wb") as f:
        f.write(png(draw(None, 64, icon_color), 64))
    for size in (48, 128):
        scaled = lambda x, y, k=64.0 / size: icon_color(x * k, y * k)
        with open("odrview-%d.png" % size, "wb") as f:
            f.write(png(draw(None, size, scaled), size))
    with open("odrview.svg", "w") as f:
        f.write(ICON_SVG)
