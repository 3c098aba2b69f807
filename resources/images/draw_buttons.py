#!/usr/bin/env python3
"""Draws the play and pause button pictures (48x48 RGBA PNG, anti-aliased by
4x4 supersampling). Run from this folder to regenerate them."""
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


def draw(inside):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                        hits += 1
            alpha = round(255 * hits / (SS * SS))
            row += bytes(COLOR) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open("player_play.png", "wb") as f:
        f.write(png(draw(inside_play)))
    with open("player_pause.png", "wb") as f:
        f.write(png(draw(inside_pause)))
