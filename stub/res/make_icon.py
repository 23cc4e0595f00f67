#!/usr/bin/env python3
"""Draws the stub's icon, an open cardboard box in front of an application window that holds
three small program symbols, at 32x32 and 16x16 pixels in the 16 standard colours, and writes
it as stub.ico (run from any folder; the file lands beside this script)."""
import os
import struct

PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, SILVER, GREY, RED, BLUE, YELLOW, WHITE = 0, 1, 2, 3, 4, 7, 8, 9, 12, 11, 15
CLEAR = None


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if 0 <= x < self.size and 0 <= y < self.size:
                    self.px[y][x] = colour

    def frame(self, x0, y0, x1, y1, fill, edge=BLACK):
        self.rect(x0, y0, x1, y1, edge)
        self.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)

    def spans(self, rows, colour):
        """rows: {y: (x0, x1)}"""
        for y, (x0, x1) in rows.items():
            self.rect(x0, y, x1, y, colour)


def draw32():
    c = Canvas(32)
    # application window: frame, title bar, client area, three program symbols
    c.frame(4, 0, 27, 19, SILVER)
    c.rect(5, 1, 26, 3, NAVY)
    c.rect(24, 2, 25, 2, SILVER)
    c.rect(6, 5, 25, 18, WHITE)
    for x0, colour in ((7, RED), (13, GREEN), (19, BLUE)):
        c.frame(x0, 6, x0 + 5, 11, colour)
        c.rect(x0 + 2, 8, x0 + 3, 9, WHITE)
    # open flaps, folded outwards
    c.spans({14: (1, 3), 15: (1, 4), 16: (2, 5), 17: (2, 6), 18: (3, 6)}, YELLOW)
    c.spans({14: (28, 30), 15: (27, 30), 16: (26, 29), 17: (25, 29), 18: (25, 28)}, YELLOW)
    c.spans({14: (0, 0), 15: (0, 0), 16: (1, 1), 17: (1, 1), 18: (2, 2)}, BLACK)
    c.spans({14: (31, 31), 15: (31, 31), 16: (30, 30), 17: (30, 30), 18: (29, 29)}, BLACK)
    # the inside of the box behind its front edge
    c.rect(7, 17, 24, 18, MAROON)
    # front face with a strip of tape
    c.frame(5, 19, 26, 31, OLIVE)
    c.rect(6, 20, 25, 20, YELLOW)
    c.rect(14, 21, 17, 30, YELLOW)
    c.rect(6, 30, 25, 30, MAROON)
    return c


def draw16():
    c = Canvas(16)
    c.frame(2, 0, 13, 9, SILVER)
    c.rect(3, 1, 12, 1, NAVY)
    c.rect(3, 2, 12, 8, WHITE)
    for x0, colour in ((3, RED), (6, GREEN), (9, BLUE)):
        c.rect(x0 + 1, 3, x0 + 2, 4, colour)
    c.spans({7: (0, 1), 8: (1, 2)}, YELLOW)
    c.spans({7: (14, 15), 8: (13, 14)}, YELLOW)
    c.rect(3, 8, 12, 8, MAROON)
    c.frame(2, 9, 13, 15, OLIVE)
    c.rect(7, 10, 8, 14, YELLOW)
    return c


def image(c):
    n = c.size
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_row = ((n * 4 + 31) // 32) * 4
    and_row = ((n + 31) // 32) * 4
    xor, mask = b"", b""
    for y in reversed(range(n)):
        row = bytearray(xor_row)
        bits = bytearray(and_row)
        for x in range(n):
            colour = c.px[y][x]
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
                colour = 0
            row[x // 2] |= colour << (4 if x % 2 == 0 else 0)
        xor += bytes(row)
        mask += bytes(bits)
    body = palette + xor + mask
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + body


def main():
    images = [image(draw32()), image(draw16())]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "stub.ico"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
