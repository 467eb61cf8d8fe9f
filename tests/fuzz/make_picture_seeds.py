#!/usr/bin/env python3
"""Writes the seeds of picture_fuzz: tiny pictures of the forms the picture readers meet.

Standard library only. Run from anywhere: python3 tests/fuzz/make_picture_seeds.py
The JPEGs carry only DC coefficients (flat 8x8 blocks), which keeps the encoder a few lines long
while still giving the readers real headers, Huffman tables and entropy-coded data.
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "picture_fuzz")


def bmp(width, height, bpp, rows, palette=b"", compression=0, masks=b"", top_down=False):
    stride = ((width * bpp + 31) // 32) * 4
    pixels = b"".join(r.ljust(stride, b"\0") for r in (rows if top_down else reversed(rows)))
    header = 40
    offset = 14 + header + len(masks) + len(palette)
    info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bpp,
                       compression, len(pixels), 0, 0, len(palette) // 4, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks + palette + pixels


def png(width, height, rgba_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + r for r in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.n = 0

    def flush(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALS = list(range(12))
AC_BITS = [1] + [0] * 15  # a single code, "0", for end-of-block
AC_VALS = [0]


def jpeg(width, height, planes, progressive=False):
    """planes: one list per component of per-block mean values (rows of blocks)."""
    def seg(marker, data):
        return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data
    n = len(planes)
    out = b"\xff\xd8"
    out += seg(0xDB, b"\x00" + bytes([1] * 64))
    sof = struct.pack(">BHHB", 8, height, width, n) + b"".join(bytes([i + 1, 0x11, 0]) for i in range(n))
    out += seg(0xC2 if progressive else 0xC0, sof)
    out += seg(0xC4, b"\x00" + bytes(DC_BITS) + bytes(DC_VALS))
    if not progressive:
        out += seg(0xC4, b"\x10" + bytes(AC_BITS) + bytes(AC_VALS))
    out += seg(0xDA, bytes([n]) + b"".join(bytes([i + 1, 0x00]) for i in range(n)) +
               (b"\x00\x00\x00" if progressive else b"\x00\x3f\x00"))
    dc = huffman_codes(DC_BITS, DC_VALS)
    ac = huffman_codes(AC_BITS, AC_VALS)
    bits = Bits()
    pred = [0] * n
    for by in range((height + 7) // 8):
        for bx in range((width + 7) // 8):
            for c in range(n):
                value = (planes[c][by][bx] - 128) * 8
                diff = value - pred[c]
                pred[c] = value
                size = abs(diff).bit_length()
                bits.put(*dc[size])
                if size:
                    bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                if not progressive:
                    bits.put(*ac[0])
    return out + bits.flush() + b"\xff\xd9"


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    rows24 = [bytes([0, 0, 255, 0, 255, 0, 255, 0, 0]), bytes([255, 255, 255, 0, 0, 0, 128, 128, 128])]
    seeds["bmp24"] = bmp(3, 2, 24, rows24)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0])
    seeds["bmp8"] = bmp(4, 2, 8, [bytes([0, 1, 2, 3]), bytes([3, 2, 1, 0])], palette)
    seeds["bmp4"] = bmp(5, 1, 4, [bytes([0x01, 0x23, 0x10])], palette)
    seeds["bmp1"] = bmp(9, 2, 1, [bytes([0xAA, 0x80]), bytes([0x55, 0x00])], palette[:8])
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    seeds["bmp565"] = bmp(2, 2, 16, [struct.pack("<HH", 0xF800, 0x07E0), struct.pack("<HH", 0x001F, 0xFFFF)],
                          compression=3, masks=masks)
    seeds["bmp32topdown"] = bmp(2, 2, 32, [bytes([1, 2, 3, 0, 4, 5, 6, 0]), bytes([7, 8, 9, 0, 10, 11, 12, 0])],
                                top_down=True)
    seeds["png"] = png(2, 2, [bytes([255, 0, 0, 255, 0, 255, 0, 128]), bytes([0, 0, 255, 0, 255, 255, 255, 255])])
    grey = [[16, 80], [160, 240]]
    seeds["jpeg_grey"] = jpeg(16, 16, [grey])
    colour = [[[60, 120], [180, 230]], [[128, 90], [160, 128]], [[128, 200], [60, 128]]]
    seeds["jpeg_colour"] = jpeg(13, 11, colour)
    seeds["jpeg_progressive"] = jpeg(16, 16, colour, progressive=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
