#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Write the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small input in the target's layout (see the comment at the
top of fuzz_<target>.cpp) that reaches one behaviour: the conversion of each
kind of character, the hex replacements and their restoration across calls,
transliteration, control requests, one-shot conversions, the locale
methods' valid and invalid codes, icv's options and read sizes, and scenarios
that compare the bulk converter with the build without it.  Run it from anywhere; it rewrites the
corpus folders.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

SKIP_NUL, REPLACE_ILLEGAL = 0x0001, 0x0002
DISCARD_ILLEGAL, HEX_ILLEGAL, UNHEX_ILLEGAL = 0x0100, 0x0200, 0x0400
DISCARD_NON_ID, HEX_NON_ID, UNHEX_NON_ID, TRANSLIT = 0x0800, 0x1000, 0x2000, 0x4000


def ucs4le(text):
    """UCS-4LE of a str, or of a list of code points and strs."""
    out = b""
    for item in ([text] if isinstance(text, str) else text):
        cps = [ord(c) for c in item] if isinstance(item, str) else [item]
        out += b"".join(struct.pack("<I", cp) for cp in cps)
    return out


def engine(flags, calls, text):
    """flags, [(op, a, b), ...], text bytes."""
    head = struct.pack("<IB", flags, len(calls))
    return head + b"".join(bytes(c) for c in calls) + text


CONVERT, FLUSH, RESET, CONTROL, ONE_SHOT = 0, 4, 5, 6, 7

MIXED = ucs4le(["A", 0xAC00, 0xE9, 0x3400, 0xF700, 0xF7BB, 0xB894, 0xFEFF, 0x1F600,
                0x110000, 0x20AC, "z"])
ILLEGAL = ucs4le(["a", 0xD800, "b", 0xFFFE, 0xFFFF, 0xDFFF]) + struct.pack("<I", 0x80000000)

ENGINE = {
    "plain": engine(0, [], MIXED),
    "small-rooms": engine(0, [(CONVERT, 5, 1), (CONVERT, 7, 2), (CONVERT, 9, 0),
                              (CONVERT, 255, 3), (FLUSH, 0, 0)], MIXED),
    "cut-short-tail": engine(0, [(CONVERT, 255, 255)], ucs4le("AB") + b"\x42\x00"),
    "hex-both": engine(HEX_ILLEGAL | HEX_NON_ID, [(CONVERT, 16, 23), (CONVERT, 255, 255)],
                       ILLEGAL + MIXED),
    "discard-both": engine(DISCARD_ILLEGAL | DISCARD_NON_ID, [], ILLEGAL + MIXED),
    "replace-illegal": engine(REPLACE_ILLEGAL, [(CONVERT, 3, 4), (CONVERT, 11, 4)], ILLEGAL),
    "translit": engine(TRANSLIT, [(CONVERT, 8, 8), (CONVERT, 255, 40)],
                       ucs4le([0xAC02, 0xE9, 0x3131, 0xFF21, 0x2460, 0x1100, 0xD7A3])),
    "unhex-split": engine(UNHEX_ILLEGAL | UNHEX_NON_ID,
                          [(CONVERT, 12, 10), (CONVERT, 8, 1), (FLUSH, 0, 2), (CONVERT, 255, 9),
                           (RESET, 1, 0), (CONVERT, 255, 255)],
                          ucs4le("IL-IL--41NI--c3IIL--4gNI--0")),
    "unhex-held-flush": engine(UNHEX_ILLEGAL, [(CONVERT, 255, 255), (FLUSH, 0, 3)],
                               ucs4le("xIL--4")),
    "controls": engine(0x10000, [(CONTROL, 1, 0), (CONTROL, 4, 0x41), (CONTROL, 5, 1),
                                 (CONTROL, 6, 2), (CONTROL, 2, 0), (CONTROL, 8, 0),
                                 (CONTROL, 0, 0), (CONTROL, 7, 0), (CONVERT, 255, 255)],
                       ILLEGAL + MIXED),
    "one-shot": engine(0xFFFF, [(ONE_SHOT, 40, 30), (ONE_SHOT, 255, 2), (CONVERT, 255, 255)],
                       ucs4le(["A", 0, "B", 0xE9, 0xD800]) + b"\x01\x02"),
}

LOCALE = {
    "bytes": b"A\x00\xb0\xa1\xc9\xa1\xfe\xfe\xa1\xa1\x80A\xb0A\xb0\xff\xff\xa0\xa1\xb0",
    "codes": struct.pack("<8I", 0x30001821, 0x300010A1, 0x30003F7E, 0x41, 0,
                         0x10001821, 0x30000021, 0xFFFFFFFF) + b"\x21\x18",
}


def icv(read_size, illegal=0, unmappable=0, discard=False, unhex=0, text=b""):
    """icv's read size and options, then its input file."""
    opts = illegal | unmappable << 2 | (0x10 if discard else 0) | unhex << 5
    return bytes([(read_size - 1) & 0x3F, opts]) + text


STOP, DISCARD, REPLACE, HEX = 0, 1, 2, 3
TRANSLIT_CHOICE = 3

ICV = {
    "plain-read-1": icv(1, text=MIXED),
    "plain-read-7": icv(7, text=MIXED),
    "illegal-stops": icv(5, text=ucs4le("abc") + ILLEGAL),
    "illegal-hex": icv(6, illegal=HEX, unmappable=HEX, text=ILLEGAL + MIXED),
    "discard-option": icv(3, discard=True, text=ILLEGAL + MIXED),
    "translit": icv(9, illegal=REPLACE, unmappable=TRANSLIT_CHOICE,
                    text=ucs4le([0xAC02, 0xE9, 0x2014, 0x1100, "x"])),
    "unhex": icv(4, unhex=3, text=ucs4le("IL--41IL-NI--c3IIL--4gNI--0")),
    "cut-short-end": icv(2, text=ucs4le("AB") + b"\x42\x00"),
    "bom-and-old-hangul": icv(11, text=ucs4le([0xFEFF, 0x3400, 0x3D2D, 0xFEFF, "k"])),
}


def bulk(flags, calls, text):
    """flags, [(op, a, b, c), ...], compact text (see tests/bulk/bulk_diff.h)."""
    head = struct.pack("<IB", flags, len(calls))
    return head + b"".join(bytes(c) for c in calls) + bytes(text)


B_CONVERT, B_ROOM, B_FLUSH, B_RESET, B_CONTROL, B_ONE_SHOT = 0, 2, 3, 4, 5, 6
(RUN_ASCII, RUN_CONTROL, RUN_SYLLABLE, RUN_HANGUL, RUN_TABLE, RUN_USER, RUN_PRIVATE, RUN_EDGE,
 RUN_NEAR, RUN_NON_ID, RUN_ILLEGAL, RUN_MARK, RUN_MIXED, RUN_HEX) = range(14)


def run(cls, count, seed=1):
    return [0xF0 + cls, count - 1, seed]


PROSE = (b"ab " + bytes(run(RUN_SYLLABLE, 30)) + b" x" + bytes(run(RUN_TABLE, 9)) + b"." +
         bytes(run(RUN_ASCII, 40)) + bytes(run(RUN_SYLLABLE, 200, 7)))
EVERY_CLASS = b"".join(bytes(run(c, 12, c)) + b" " for c in range(14))

BULK = {
    "prose": bulk(0, [], PROSE),
    "prose-small-rooms": bulk(0, [(B_ROOM, 1, 0, 0), (B_ROOM, 17, 0, 0), (B_CONVERT, 33, 0, 5),
                                  (B_ROOM, 0, 0, 0), (B_FLUSH, 0, 0, 0)], PROSE),
    "every-class": bulk(0, [(B_CONVERT, 100, 0, 200), (B_ROOM, 7, 0, 0)], EVERY_CLASS),
    "non-id-choices": bulk(DISCARD_NON_ID, [(B_CONVERT, 0xFF, 0xFF, 40),
                                            (B_CONTROL, 4, HEX_NON_ID & 0xFF, HEX_NON_ID >> 8),
                                            (B_CONVERT, 0xFF, 0xFF, 200)],
                           bytes(run(RUN_MIXED, 100)) + bytes(run(RUN_NON_ID, 50))),
    "translit": bulk(TRANSLIT, [], bytes(run(RUN_NON_ID, 60)) + bytes(run(RUN_SYLLABLE, 60))),
    "unhex": bulk(UNHEX_ILLEGAL | UNHEX_NON_ID, [(B_CONVERT, 30, 0, 9), (B_RESET, 1, 0, 0)],
                  bytes(run(RUN_HEX, 40)) + bytes(run(RUN_SYLLABLE, 40))),
    "one-shot-nul": bulk(0, [(B_ONE_SHOT, 0xFF, 0xFF, 200), (B_ONE_SHOT + 1 + 8, 0xFF, 0xFF, 3)],
                         bytes(run(RUN_CONTROL, 64)) + b"\x00\x00" + bytes(run(RUN_ASCII, 20))),
    "marks-illegal": bulk(REPLACE_ILLEGAL, [(B_CONVERT, 0xFF, 0xFF, 150)],
                          bytes(run(RUN_MARK, 3)) + bytes(run(RUN_ILLEGAL, 20)) + PROSE),
    "edges": bulk(0, [], bytes(run(RUN_EDGE, 255)) + bytes(run(RUN_NEAR, 255)) + b"\xff\x01"),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("engine", ENGINE)
write("locale", LOCALE)
write("icv", ICV)
write("bulk", BULK)
