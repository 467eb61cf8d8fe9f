#!/usr/bin/env python3
"""Writes the seeds of the stream, container and compound-document reader fuzz targets: tiny files
of each format.

Run from the repository root: python3 tests/fuzz/make_stream_seeds.py
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pad(data, size):
    return data + b"\0" * (size - len(data))


# RIFF and MPEG.
def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data


def riff_list(kind, body):
    return chunk(b"LIST", kind + body)


wave_format = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
write("riffmpeg_fuzz", "wav", pad(b"RIFF" + struct.pack("<I", 504) + b"WAVE" + chunk(b"fmt ", wave_format), 512))
strh = chunk(b"strh", b"vids" + b"XVID" + struct.pack("<IHHIIIIIIIIHHHH", 0, 0, 0, 0, 1, 25, 0, 0, 0, 0, 0,
                                                      0, 0, 64, 48))
strf = chunk(b"strf", struct.pack("<IiiHH", 40, 64, 48, 1, 24) + b"XVID" + b"\0" * 20)
auds = riff_list(b"strl", chunk(b"strh", b"auds" + b"\0" * 52) + chunk(b"strf", wave_format))
avih = chunk(b"avih", struct.pack("<IIIII", 40000, 0, 0, 0x20000, 250) + b"\0" * 36)
hdrl = riff_list(b"hdrl", avih + riff_list(b"strl", strh + strf) + auds +
                 riff_list(b"odml", chunk(b"dmlh", struct.pack("<I", 500))))
write("riffmpeg_fuzz", "avi", b"RIFF" + struct.pack("<I", 0) + b"AVI " + hdrl + riff_list(b"movi", b"\0" * 200))


def sequence_header(width, height, code, rate):
    return bytes([0, 0, 1, 0xB3, width >> 4, (width & 0xF) << 4 | height >> 8, height & 0xFF, 0x20 | code,
                  rate >> 10 & 0xFF, rate >> 2 & 0xFF, (rate & 3) << 6 | 0x20, 0])


def gop(h, m, s, p):
    return b"\0\0\1\xb8" + struct.pack(">I", h << 26 | m << 20 | 1 << 19 | s << 13 | p << 7)


def packet2(sid, payload):
    return bytes([0, 0, 1, sid]) + struct.pack(">H", len(payload) + 3) + b"\x80\0\0" + payload


video = sequence_header(720, 576, 3, 2875) + gop(0, 0, 0, 0)
write("riffmpeg_fuzz", "mpeg2", b"\0\0\1\xba\x44" + b"\0" * 9 + packet2(0xE0, video) +
      packet2(0xC0, b"\xff\xfd\x94\0") + packet2(0xBD, b"\x80\1\0\1\x0b\x77\0\0\x1c") +
      packet2(0xBD, b"\x88\1\0\1\x7f\xfe\x80\x01\0\0\0\0\x35\xe0") + packet2(0xBD, b"\xa0\1\0\1\0\x10") +
      b"\0" * 130 + gop(0, 1, 30, 12) + b"\0" * 130)
write("riffmpeg_fuzz", "mpeg1", b"\0\0\1\xba\x21" + b"\0" * 9 + b"\0\0\1\xe0" + struct.pack(">H", len(video)) +
      video + b"\0" * 130)
write("riffmpeg_fuzz", "m2v", sequence_header(352, 288, 1, 0x3FFFF))


# Ogg, Speex, CD tracks.
def page(serial, granule, packets, open_last=False):
    table, body = b"", b""
    for i, p in enumerate(packets):
        n = len(p)
        while n >= 255:
            table += b"\xff"
            n -= 255
        if not (open_last and i == len(packets) - 1):
            table += bytes([n])
        body += p
    return b"OggS\0\0" + struct.pack("<IIIII", granule, 0, serial, 0, 0) + bytes([len(table)]) + table + body


def comments(items):
    out = struct.pack("<I", 6) + b"vendor" + struct.pack("<I", len(items))
    for c in items:
        out += struct.pack("<I", len(c)) + c
    return out


vorbis_id = b"\x01vorbis" + struct.pack("<IBIIIIBB", 0, 2, 44100, 0, 128000, 0, 0xB8, 1)
write("oggspeex_fuzz", "vorbis", page(1, 0, [vorbis_id]) +
      page(1, 0, [b"\x03vorbis" + comments([b"TITLE=T", b"ARTIST=A", b"DATE=2004", b"COPYRIGHT=c"]) + b"\x01",
                  b"\x05vorbis"]) + page(1, 44100, [b"a" * 120]))


def media_header(kind, unit, samples, a, b, c=0):
    return b"\x01" + kind.ljust(8, b"\0") + b"XVID" + struct.pack("<IQQIIHHIII", 0, unit, samples, 0, 0, 0, 0, a, b, c)


write("oggspeex_fuzz", "ogm", page(1, 0, [media_header(b"video", 400000, 1, 64, 48)]) +
      page(2, 0, [media_header(b"audio", 10000000, 48000, 2 | 4 << 16, 16000)]) +
      page(3, 0, [media_header(b"text", 1, 1, 0, 0)]) + page(1, 250, [b"v" * 110]))
speex_header = b"Speex   " + b"speex-1.2".ljust(20, b"\0") + struct.pack("<13I", 1, 80, 16000, 1, 4, 1, 0xFFFFFFFF,
                                                                          320, 0, 1, 0, 0, 0)
write("oggspeex_fuzz", "speex", page(9, 0, [speex_header]) + page(9, 0, [comments([b"TITLE=T"])[:20]], True) +
      page(9, 0, [comments([b"TITLE=T"])[20:]]) + page(9, 16000, [b"x" * 40]))
write("oggspeex_fuzz", "cdda", b"RIFF" + struct.pack("<I", 36) + b"CDDAfmt " + struct.pack("<IHHIIIII", 24, 1, 3,
                                                                                           0x0A1B2C3D, 0, 13500, 0, 0))


# QuickTime, RealMedia, DVD.
def atom(kind, data):
    return struct.pack(">I", len(data) + 8) + kind + data


def track(scale, duration, description):
    mdhd = atom(b"mdhd", struct.pack(">IIIIIHH", 0, 0, 0, scale, duration, 0, 0))
    stsd = atom(b"stsd", struct.pack(">II", 0, 1) + struct.pack(">I", len(description) + 4) + description)
    return atom(b"trak", atom(b"mdia", mdhd + atom(b"minf", atom(b"stbl", stsd))))


vide = b"avc1" + b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 16 + struct.pack(">HH", 64, 48) + b"\0" * 10
soun = b"mp4a" + b"\0" * 6 + struct.pack(">HHH", 1, 1, 0) + b"appl" + struct.pack(">HHHHHH", 2, 16, 0, 0, 44100, 0) + \
    b"\0" * 16 + atom(b"wave", b"")
movie = track(600, 54000, vide) + track(44100, 4410000, soun)
udta = atom(b"udta", struct.pack(">I", 16) + b"\xa9nam" + struct.pack(">HH", 4, 0) + b"Clip")
write("qtrmdvd_fuzz", "mov", atom(b"moov", movie) + atom(b"mdat", b"\0" * 8) + udta)
packed = zlib.compress(movie, 9)
write("qtrmdvd_fuzz", "cmov", atom(b"moov", atom(b"cmov", atom(b"dcom", b"zlib") +
                                                 atom(b"cmvd", struct.pack(">I", len(movie)) + packed))) +
      b"\0" * 40 + udta)


def rm_chunk(cid, body):
    return cid + struct.pack(">I", len(body) + 8) + body


prop = rm_chunk(b"PROP", struct.pack(">HIIIIIIIIIHH", 0, 0, 0, 0, 0, 0, 215000, 0, 0, 0, 2, 0))


def mdpr(average, mime):
    return rm_chunk(b"MDPR", struct.pack(">HHIIIIIII", 0, 0, 0, average, 0, 0, 0, 0, 0) + b"\x06Stream" +
                    bytes([len(mime)]) + mime + b"\0" * 4)


cont = rm_chunk(b"CONT", struct.pack(">HH", 0, 4) + b"Song" + struct.pack(">H", 4) + b"Band" + b"\0" * 4)
write("qtrmdvd_fuzz", "rm", pad(rm_chunk(b".RMF", struct.pack(">HII", 0, 0, 4)) + prop +
                                mdpr(44100, b"audio/x-pn-realaudio") + mdpr(300000, b"video/x-pn-realvideo") + cont,
                                200))
write("qtrmdvd_fuzz", "ifo", pad(b"DVDVIDEO-VTS", 512) + bytes([0x10, 0x18]) + struct.pack(">H", 1) + b"\0" * 8)
write("qtrmdvd_fuzz", "vmg", pad(b"DVDVIDEO-VMG", 64))


# Compound documents with their property sets.
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
SUMMARY = struct.pack("<IHH", 0xF29F85E0, 0x4FF9, 0x1068) + bytes([0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9])
DOCSUMMARY = struct.pack("<IHH", 0xD5CDD502, 0x2E9C, 0x101B) + bytes([0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE])


def text_value(text):
    data = struct.pack("<II", 30, len(text) + 1) + text + b"\0"
    return data + b"\0" * (-len(data) % 4)


def property_set(fmtid, values):
    start = 8 + 8 * len(values)
    table, data = b"", b""
    for pid, value in values:
        table += struct.pack("<II", pid, start + len(data))
        data += value
    section = struct.pack("<II", start + len(data), len(values)) + table + data
    return struct.pack("<HHI", 0xFFFE, 0, 0x00020005) + b"\0" * 16 + struct.pack("<I", 1) + fmtid + \
        struct.pack("<I", 48) + section


def entry(name, kind, right, child, start, size):
    utf16 = name.encode("utf-16-le")
    return utf16.ljust(64, b"\0") + struct.pack("<HBBIII", len(utf16) + 2, kind, 1, FREE, right, child) + \
        b"\0" * 36 + struct.pack("<III", start, size, 0)


def compound(streams):
    """Small streams only: they all go to the mini stream."""
    mini, mini_fat, starts = b"", b"", []
    for _, data in streams:
        starts.append(len(mini) // 64)
        for at in range(0, len(data), 64):
            mini += data[at:at + 64].ljust(64, b"\0")
            mini_fat += struct.pack("<I", len(mini) // 64 if at + 64 < len(data) else END)
    sectors, fat = [], []

    def chain(data):
        start = len(sectors)
        for at in range(0, len(data), 512):
            sectors.append(data[at:at + 512].ljust(512, b"\0"))
            fat.append(len(sectors) if at + 512 < len(data) else END)
        return start

    mini_start = chain(mini)
    mini_fat_start = chain(mini_fat)
    directory = entry("Root Entry", 5, FREE, 1, mini_start, len(mini))
    for i, (name, data) in enumerate(streams):
        directory += entry(name, 2, i + 2 if i + 1 < len(streams) else FREE, FREE, starts[i], len(data))
    directory_start = chain(directory)
    fat_start = len(sectors)
    fat.append(FATSECT)
    fat += [FREE] * (128 - len(fat))
    header = bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + \
        b"\0" * 6 + struct.pack("<IIIIIIIII", 0, 1, directory_start, 0, 4096, mini_fat_start,
                                (len(mini_fat) + 511) // 512, END, 0)
    header += struct.pack("<I", fat_start) + struct.pack("<I", FREE) * 108
    return header + b"".join(sectors) + b"".join(struct.pack("<I", f) for f in fat)


summary = property_set(SUMMARY, [(1, struct.pack("<IHH", 2, 1252, 0)), (2, text_value(b"Report")),
                                 (4, text_value(b"Author")), (12, struct.pack("<IQ", 64, 129339412550000000)),
                                 (14, struct.pack("<II", 3, 3))])
write("propertyset_fuzz", "doc", compound([("\x05SummaryInformation", summary),
                                           ("\x05DocumentSummaryInformation",
                                            property_set(DOCSUMMARY, [(15, text_value(b"Firm"))]))]))
write("propertyset_fuzz", "set", property_set(SUMMARY, [(2, struct.pack("<II", 31, 2) + b"A\0\0\0"),
                                                        (11, struct.pack("<IHH", 11, 0xFFFF, 0))]))
