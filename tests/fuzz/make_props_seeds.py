#!/usr/bin/env python3
"""Writes the seeds of the file property reader fuzz targets: tiny files of each format.

Run from the repository root: python3 tests/fuzz/make_props_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsync(data):
    return data.replace(b"\xff", b"\xff\x00")


def id3v1(title):
    return b"TAG" + title.ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + \
        b"1999" + b"\0" * 30 + b"\xff"


def frame3(fid, content, flags=0):
    return fid + struct.pack(">IBB", len(content), 0, flags) + content


def frame4(fid, content, flags=0):
    return fid + synchsafe(len(content)) + bytes([0, flags]) + content


def frame2(fid, content):
    return fid + struct.pack(">I", len(content))[1:] + content


def id3v2(version, flags, body):
    return b"ID3" + bytes([version, 0, flags]) + synchsafe(len(body)) + body


def lyrics3(fields):
    body = b"LYRICSBEGIN" + fields
    return body + b"%06d" % len(body) + b"LYRICS200"


def ape(items):
    data = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    return data + b"APETAGEX" + struct.pack("<IIII", 2000, len(data) + 32, len(items), 0) + b"\0" * 8


# Audio tags.
write("audiotags_fuzz", "id3v1", b"audio" + id3v1(b"Title"))
write("audiotags_fuzz", "lyrics3", b"audio" + lyrics3(b"IND00002" + b"10" + b"ETT00005Title") + id3v1(b"T"))
write("audiotags_fuzz", "id3v23", id3v2(3, 0, frame3(b"TIT2", b"\x01\xff\xfeT\0i\0") +
                                            frame3(b"TPE1", b"\0Artist") + frame3(b"TYER", b"\x002004")) + b"audio")
ext3 = struct.pack(">I", 6) + b"\0" * 6
write("audiotags_fuzz", "id3v23unsync",
      id3v2(3, 0xC0, unsync(ext3 + frame3(b"TIT2", b"\0\xff\xffT") + frame3(b"TALB", b"\0Album"))) + b"audio")
write("audiotags_fuzz", "id3v24",
      id3v2(4, 0x40, synchsafe(6) + b"\x01\0" + frame4(b"TIT2", unsync(b"\0\xffT"), 0x02) +
            frame4(b"TDRC", b"\x002004-05-01") + frame4(b"TPE1", b"\0\0\0\x07\0Artist", 0x01)) + b"audio")
write("audiotags_fuzz", "id3v22", id3v2(2, 0, frame2(b"TT2", b"\0Title") + frame2(b"TOR", b"\x001999")) + b"audio")
write("audiotags_fuzz", "ape", b"audio" + ape([(b"Title", b"T"), (b"Artist", b"A")]) + id3v1(b"T"))

# MPEG audio: frames of 72 bytes (MPEG-2.5 layer III, 8 kbit/s, 8000 Hz) keep the seeds small.
small = b"\xff\xe3\x18\x00"
pair = (small + b"\0" * 68) * 2
write("mpegaudio_fuzz", "cbr", id3v2(3, 0, frame3(b"TIT2", b"\0T")) + pair + id3v1(b"T"))
xing = bytearray(small + b"\0" * 68)
xing[21:37] = b"Xing" + struct.pack(">III", 3, 100, 7200)
write("mpegaudio_fuzz", "xing", bytes(xing) + small + b"\0" * 68)
vbri = bytearray(small + b"\0" * 68)
vbri[21:39] = b"VBRI" + struct.pack(">HHHII", 1, 0, 75, 7200, 100)
write("mpegaudio_fuzz", "vbri", bytes(vbri) + small + b"\0" * 68)
mpeg1 = b"\xff\xfb\x90\x00"
write("mpegaudio_fuzz", "mpeg1", b"\0" * 3 + mpeg1 + b"\0" * 413 + mpeg1)


# Pictures.
def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


exif_tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 3) + \
    struct.pack("<HHII", 282, 5, 1, 50) + struct.pack("<HHII", 283, 5, 1, 58) + \
    struct.pack("<HHI", 315, 2, 4) + b"Ann\0" + struct.pack("<I", 0) + struct.pack("<IIII", 300, 1, 300, 1)
iptc = b"\x1c\x02\x50\x00\x03Bob\0"
jpeg = b"\xff\xd8" + segment(0xE0, b"JFIF\0\x01\x02\x01\0H\0H\0\0") + segment(0xE1, b"Exif\0\0" + exif_tiff) + \
    segment(0xED, b"Photoshop 3.0\0" + b"8BIM\x04\x04\0\0" + struct.pack(">I", len(iptc)) + iptc) + \
    segment(0xC0, b"\x08\0\x10\0\x20\x03" + b"\x11" * 9) + segment(0xDA, b"\0" * 10) + b"\0" * 130 + b"\xff\xd9"
write("imagereaders_fuzz", "jpeg", jpeg)
write("imagereaders_fuzz", "gif", b"GIF89a" + struct.pack("<HH", 3, 2) + b"\xf7\0\0" + b"\0" * 6)
write("imagereaders_fuzz", "bmp", b"BM" + struct.pack("<IIIIiiHHIIiiII", 58, 0, 54, 40, 1, -1, 1, 24, 0, 4,
                                                       2835, 2835, 0, 0) + b"\0" * 4)
write("imagereaders_fuzz", "pcx", b"\x0a\x05\x01\x08" + struct.pack("<HHHHHH", 0, 0, 9, 9, 72, 72) +
      b"\0" * 49 + b"\x03" + b"\0" * 62)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + b"\0\0\0\0"


write("imagereaders_fuzz", "png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 3, 8, 6, 0, 0, 0)) +
      chunk(b"IDAT", b"\0" * 8) + chunk(b"IEND", b""))


def tiff(big, entries):
    e = ">" if big else "<"
    out = (b"MM" if big else b"II") + struct.pack(e + "HI", 42, 8)
    start = 8 + 2 + 12 * len(entries) + 4
    table, data = struct.pack(e + "H", len(entries)), b""
    for tag, kind, count, value in entries:
        table += struct.pack(e + "HHI", tag, kind, count)
        if len(value) <= 4:
            table += value.ljust(4, b"\0")
        else:
            table += struct.pack(e + "I", start + len(data))
            data += value
    return out + table + struct.pack(e + "I", 0) + data


write("imagereaders_fuzz", "tiffbe", tiff(True, [
    (256, 3, 1, struct.pack(">H", 4)), (257, 4, 1, struct.pack(">I", 3)), (258, 3, 3, struct.pack(">HHH", 8, 8, 8)),
    (271, 2, 4, b"Cam\0"), (277, 3, 1, struct.pack(">H", 3)), (282, 5, 1, struct.pack(">II", 118, 1)),
    (283, 5, 1, struct.pack(">II", 118, 1)), (296, 3, 1, struct.pack(">H", 3)), (315, 2, 8, b"Artist!\0")]))
write("imagereaders_fuzz", "tiffle", tiff(False, [
    (256, 3, 1, struct.pack("<H", 4)), (257, 3, 1, struct.pack("<H", 3)), (270, 2, 6, b"Title\0"),
    (282, 11, 1, struct.pack("<f", 72.0)), (285, 2, 3, b"Pg\0")]))
