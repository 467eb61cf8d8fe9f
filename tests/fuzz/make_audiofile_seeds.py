#!/usr/bin/env python3
"""Writes the seeds of the Windows Media, MP4, compressed and lossless audio fuzz targets: tiny
files of each format.

Run from the repository root: python3 tests/fuzz/make_audiofile_seeds.py
"""
import os
import struct
import uuid

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def id3v1(title):
    return b"TAG" + title.ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + \
        b"1999" + b"\0" * 30 + b"\xff"


def ape(items):
    data = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    return data + b"APETAGEX" + struct.pack("<IIII", 2000, len(data) + 32, len(items), 0) + b"\0" * 8


# Windows Media: the ASF header and its objects.
def guid(text):
    return uuid.UUID(text).bytes_le


def obj(text, body):
    return guid(text) + struct.pack("<Q", 24 + len(body)) + body


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


file_props = obj("8CABDCA1-A947-11CF-8EE4-00C00C205365", b"\0" * 16 + struct.pack(
    "<QQQQQQIIII", 9000, 0, 1, 30000000, 30000000, 1000, 2, 3200, 3200, 128000))
wave = struct.pack("<HHIIHHH", 0x161, 2, 44100, 16000, 4096, 16, 0)
audio = obj("B7DC0791-A9B7-11CF-8EE6-00C00C205365", guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B") + b"\0" * 16 +
            struct.pack("<QIIHI", 0, len(wave), 0, 1, 0) + wave)
video_fmt = struct.pack("<IIBHIii", 64, 48, 2, 40, 40, 64, 48) + b"\0" * 28
video = obj("B7DC0791-A9B7-11CF-8EE6-00C00C205365", guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B") + b"\0" * 16 +
            struct.pack("<QIIHI", 0, len(video_fmt), 0, 2, 0) + video_fmt)
title, author = utf16("Title"), utf16("")
content = obj("75B22633-668E-11CF-A6D9-00AA0062CE6C", struct.pack("<HHHHH", len(title), 0, 0, 0, 0) + title)
ext = [("WM/AlbumArtist", 0, utf16("Band")), ("WM/Year", 0, utf16("2003")), ("WM/TrackNumber", 3,
                                                                            struct.pack("<I", 4))]
ext_body = struct.pack("<H", len(ext)) + b"".join(
    struct.pack("<H", len(utf16(n))) + utf16(n) + struct.pack("<HH", t, len(v)) + v for n, t, v in ext)
extended = obj("D2D0A440-E307-11D2-97F0-00A0C95EA850", ext_body)
bitrates = obj("7BF875CE-468D-11D1-8D82-006097C9A2B2", struct.pack("<HHIHI", 2, 1, 64000, 2, 96000))


def asf(objects):
    body = b"".join(objects)
    return guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + struct.pack("<QIBB", 30 + len(body), len(objects),
                                                                      1, 2) + body


write("wmafile_fuzz", "audio", asf([file_props, audio, content, extended]))
write("wmafile_fuzz", "video", asf([file_props, bitrates, audio, video,
                                    obj("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", b"\0" * 4)]))


# MP4: atoms.
def atom(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def data(value):
    return atom(b"data", struct.pack(">II", 1, 0) + value)


es = bytes([3, 25, 0, 1, 0, 4, 13, 0x40, 0x15, 0, 0, 0]) + struct.pack(">II", 130000, 128000) + bytes([6, 1, 2])
mp4a = atom(b"mp4a", b"\0" * 6 + struct.pack(">H8xHHHHHH", 1, 2, 16, 0, 0, 44100, 0) +
            atom(b"esds", b"\0" * 4 + es))
trak = atom(b"trak", atom(b"mdia", atom(b"hdlr", b"\0" * 8 + b"soun" + b"\0" * 12) +
                          atom(b"minf", atom(b"stbl", atom(b"stsd", struct.pack(">II", 0, 1) + mp4a)))))
ilst = atom(b"ilst", atom(b"\xa9nam", data(b"Title")) + atom(b"\xa9day", data(b"2004")) +
            atom(b"trkn", data(struct.pack(">HHHH", 0, 3, 12, 0))) + atom(b"gnre", data(struct.pack(">H", 18))) +
            atom(b"----", atom(b"name", b"\0" * 4 + b"MOOD") + data(b"calm")))
moov = atom(b"moov", atom(b"mvhd", b"\0" * 12 + struct.pack(">II", 1000, 5000) + b"\0" * 8) + trak +
            atom(b"udta", atom(b"meta", b"\0" * 4 + ilst)))
write("mp4file_fuzz", "m4a", atom(b"ftyp", b"M4A \0\0\0\0") + moov)
write("mp4file_fuzz", "large", struct.pack(">I4sQ", 1, b"mdat", 24) + b"\0" * 8 + moov)


# Compressed audio.
def adts(length, fullness):
    bits = (0xFFF << 44) | (1 << 43) | (1 << 40) | (1 << 38) | (3 << 34) | (2 << 30) | (length << 13) | \
        (fullness << 2)
    return bits.to_bytes(7, "big") + b"\0" * (length - 7)


write("compressedaudio_fuzz", "adts", adts(40, 2047) + adts(50, 2047) + ape([(b"Title", b"T")]) + id3v1(b"T"))
write("compressedaudio_fuzz", "adif", b"ADIF" + bytes([0x00, 0x1F, 0x40, 0x00, 0x00, 0x00, 0x0C]) + b"\0" * 140)
write("compressedaudio_fuzz", "ac3", b"\x0b\x77\x12\x34\x1c" + b"\0" * 27)
write("compressedaudio_fuzz", "dts", b"\x7f\xfe\x80\x01" + b"\0" * 4 + b"\x35\xe0" + b"\0" * 22)
write("compressedaudio_fuzz", "mpc", struct.pack("<II", 0x072B504D, 100) + b"\0" * 24 + id3v1(b"T"))
twin = b"TWIN97012000" + struct.pack(">I", 40) + b"COMM" + struct.pack(">IIIII", 16, 0, 48, 44, 0) + \
    b"NAME" + struct.pack(">I", 5) + b"Title" + b"DATA" + struct.pack(">I", 0) + b"\0" * 16
write("compressedaudio_fuzz", "vqf", twin)


# Lossless audio.
streaminfo = b"\0" * 10 + bytes([0x0A, 0xC4, 0x42, 0xF0]) + struct.pack(">I", 44100) + b"\0" * 16
comments = struct.pack("<I", 1) + b"v" + struct.pack("<I", 2) + struct.pack("<I", 7) + b"TITLE=T" + \
    struct.pack("<I", 9) + b"DATE=1999"
write("losslessaudio_fuzz", "flac", b"fLaC" + bytes([0, 0, 0, 34]) + streaminfo + bytes([1, 0, 0, 4]) + b"\0" * 4 +
      bytes([0x84, 0, 0, len(comments)]) + comments + b"\0" * 16)
write("losslessaudio_fuzz", "ape_new", b"MAC " + struct.pack("<HHII", 3990, 0, 52, 24) + b"\0" * 36 +
      struct.pack("<HHIIIHHI", 2000, 0, 73728, 1000, 2, 16, 2, 44100) + b"\0" * 16)
write("losslessaudio_fuzz", "ape_old", b"MAC " + struct.pack("<HHHHIIIII", 3950, 2000, 0, 2, 44100, 0, 0, 2, 10) +
      ape([(b"Year", b"2005")]))
write("losslessaudio_fuzz", "ofr", b"OFR " + struct.pack("<IIHBBI", 15, 176400, 0, 0, 1, 44100) + b"\0" * 3)
write("losslessaudio_fuzz", "tta", b"TTA1" + struct.pack("<HHHIII", 1, 2, 16, 44100, 441000, 0) + b"\0" * 16)
