#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""UTF-8 into EUC-KR against CPython's UTF-8 decoder, on random bytes.

CPython splits ill-formed UTF-8 into its maximal subparts, as the module
must.  Each such part is one illegal sequence for the module: with illegal
input replaced, it becomes one "?".  Every well-formed character between
them is converted on its own by the module, so that only the division of
the bytes is compared.

Usage: check_utf8_segments.py MODULE_FILE
"""

import codecs
import random
import sys

import module_oneshot

CONV_SKIP_NUL = 0x0001
CONV_REPLACE_ILLEGAL = 0x0002
MARK = "\udfff"  # no well-formed UTF-8 decodes to a lone surrogate


def main():
    iconvstr = module_oneshot.load(sys.argv[1])

    def convert(data):
        _, src_left, out = iconvstr(data, CONV_SKIP_NUL | CONV_REPLACE_ILLEGAL, 32 * len(data) + 16)
        if src_left != 0:
            raise SystemExit("input left unconverted: %s" % data.hex(" "))
        return out

    codecs.register_error("icv_mark", lambda e: (MARK, e.end))
    rng = random.Random(11)
    pieces = [b"\xe0", b"\xed", b"\xf0", b"\xf4", b"\xc2", b"\xe1", b"\x80", b"\xbf", b"\xa0",
              b"\x90", b"\x8f", b"A", "한".encode(), "😀".encode(), b"\xef\xbb\xbf"]
    for n in range(3000):
        data = b"".join(rng.choice(pieces) if rng.random() < 0.7 else bytes([rng.randrange(256)])
                        for _ in range(rng.randrange(1, 24)))
        want = b""
        for ch in data.decode("utf-8", "icv_mark"):
            want += b"?" if ch == MARK else convert(ch.encode("utf-8"))
        got = convert(data)
        if got != want:
            raise SystemExit("%s: module %s, expected %s" % (data.hex(" "), got.hex(" "),
                                                             want.hex(" ")))
    print("3000 byte strings divided as CPython divides them")


if __name__ == "__main__":
    main()
