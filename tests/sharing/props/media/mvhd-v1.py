#!/usr/bin/env python3
"""Rewrites an MP4 file's movie header as version 1 (64-bit times and duration), the form tools
write for long movies, moving nothing else: the movie atom must follow the media data."""
import struct
import sys


def atoms(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            break
        yield at, size, kind
        at += size


src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, "rb").read())
top = list(atoms(data, 0, len(data)))
kinds = [k for _, _, k in top]
assert kinds.index(b"moov") > kinds.index(b"mdat"), "the movie atom must come last"
moov_at, moov_size, _ = next(a for a in top if a[2] == b"moov")
mvhd_at, mvhd_size, _ = next(a for a in atoms(data, moov_at + 8, moov_at + moov_size) if a[2] == b"mvhd")
body = data[mvhd_at + 8:mvhd_at + mvhd_size]
assert body[0] == 0
created, modified, scale, duration = struct.unpack(">IIII", body[4:20])
new_body = bytes([1]) + body[1:4] + struct.pack(">QQIQ", created, modified, scale, duration) + body[20:]
new_mvhd = struct.pack(">I4s", 8 + len(new_body), b"mvhd") + new_body
grow = len(new_mvhd) - mvhd_size
data[mvhd_at:mvhd_at + mvhd_size] = new_mvhd
struct.pack_into(">I", data, moov_at, moov_size + grow)
open(dst, "wb").write(bytes(data))
