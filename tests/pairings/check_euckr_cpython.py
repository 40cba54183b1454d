#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""EUC-KR into UTF-8 against CPython's euc_kr codec, the one peer that
reads the eight-byte composed form of hangul.

The texts mix ASCII, KS X 1001 characters and the eight-byte forms that
CPython's encoder writes for the syllables KS X 1001 lacks.  CPython fails
on every form that does not complete (a filler alone, a filler before
anything but three jamo), which the module reads as the characters they
are; those are left to the module's own tests.

Usage: check_euckr_cpython.py MODULE_FILE
"""

import random
import sys

import module_oneshot


def main():
    iconvstr = module_oneshot.load(sys.argv[1])

    def decode(data):
        r, src_left, out = iconvstr(data, 0, 4 * len(data) + 16)
        if r != 0 or src_left != 0:
            raise SystemExit("not decoded whole: %s" % data.hex(" "))
        return out

    syllables = [chr(u) for u in range(0xAC00, 0xD7A4)]
    eight = [s.encode("euc_kr") for s in syllables]
    forms = [e for e in eight if len(e) == 8]
    codes = [e for e in eight if len(e) == 2]
    if len(forms) != 11172 - 2350:
        raise SystemExit("CPython writes %d eight-byte forms" % len(forms))
    symbols = [c.encode("euc_kr") for c in "、。·‥…¨〃―∥＼∼‘’“”〔〕〈〉《》「」『』【】±×÷≠≤≥∞"]
    rng = random.Random(5)
    checked = 0
    for n in range(4000):
        data = b"".join(rng.choice([rng.choice(forms), rng.choice(codes), rng.choice(symbols),
                                    bytes([rng.randrange(0x20, 0x7F)])])
                        for _ in range(rng.randrange(1, 30)))
        want = data.decode("euc_kr").encode("utf-8")
        got = decode(data)
        if got != want:
            raise SystemExit("%s: module %s, CPython %s" % (data.hex(" "), got.hex(" "),
                                                            want.hex(" ")))
        checked += 1
    # Every syllable's own encoding, alone.
    for s, e in zip(syllables, eight):
        if decode(e) != s.encode("utf-8"):
            raise SystemExit("%s: %s" % (e.hex(" "), decode(e).hex(" ")))
    print("%d texts and every syllable read as CPython reads them" % checked)


if __name__ == "__main__":
    main()
