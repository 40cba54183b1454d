#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measure which characters without EUC-KR counterpart occur in real text,
and how many of their occurrences the transliteration plug-in answers.

The text is what this machine holds, read as UTF-8 (a file that is not valid
UTF-8 is skipped and counted as such):

  ko-man    the Korean man pages, /usr/share/man/ko (troff source, gzip'd)
  ko-mo     the msgstr strings of the Korean message catalogues,
            /usr/share/locale/ko/LC_MESSAGES/*.mo (the header entry left out)
  bench     the benchmark corpora, made by tools/gen_corpus.py in a
            temporary folder
  readme    /usr/share/doc/*/README* (plain or gzip'd)
  man1      the English man pages, /usr/share/man/man1 (troff source)

A character without counterpart is one that EUC-KR cannot write: not ASCII,
not a key of the KS X 1001 table encodings/euckr_tables.h, not in the
user-defined window U+F700..U+F7BB.  U+FEFF is left out (the reader skips
it wherever it stands), and so are U+FFFE and U+FFFF (illegal input).

The plug-in is loaded from the built shared object and asked about every
distinct such character.  Its answer is an offer (characters written in
place), a drop (an answer of length 0: nothing is written), or none (the
module writes "?").  The tool prints, per corpus, the occurrences of such
characters and the share answered, then the most frequent characters with
their counts per corpus and the plug-in's answer; the ranking leaves out
the made-up benchmark text unless it is the only corpus measured.

Usage:
  measure_translit.py [--plugin SO] [--table FILE] [--top N] [--corpus NAME]...
"""

import argparse
import ctypes
import glob
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_TABLE = os.path.join(REPO_ROOT, "encodings", "euckr_tables.h")
DEFAULT_PLUGIN = os.path.join(REPO_ROOT, "build", "translit", "cjkv_translit.so.1")
USER_DEFINED = range(0xF700, 0xF7BC)
NEVER_OFFERED = {0xFEFF, 0xFFFE, 0xFFFF}
NON_ASCII = re.compile(r"[^\x00-\x7f]+")
CORPORA = ("ko-man", "ko-mo", "bench", "readme", "man1")


def read_table_keys(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = re.search(r"\buni2euc_tbl\s*\[[^\]]*\]\s*=\s*\{", text)
    if not start:
        sys.exit("measure_translit: %s: no definition of uni2euc_tbl" % path)
    end = text.find("};", start.end())
    return {int(k, 16) for k in
            re.findall(r"\{\s*0x([0-9A-Fa-f]+)\s*,", text[start.end():end])}


class Plugin:
    """The plug-in's answer for one character: a list of values (empty for a
    drop) or None for no offer."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(os.path.abspath(path))
        self.fn = self.lib.transliterate
        self.fn.restype = ctypes.c_int
        self.fn.argtypes = (ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_size_t),
                            ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t)
        self.memo = {}

    def answer(self, c):
        if c not in self.memo:
            out = (ctypes.c_uint32 * 8)()
            out_len = ctypes.c_size_t(0)
            inp = ctypes.c_uint32(c)
            if self.fn(out, ctypes.byref(out_len), ctypes.byref(inp), 4) == 0:
                self.memo[c] = None
            else:
                self.memo[c] = list(out[:min(out_len.value, 32) // 4])
        return self.memo[c]


def decoded(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def read_maybe_gzip(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError):
            return None
    return data


def files_texts(paths):
    for path in sorted(paths):
        if not os.path.isfile(path):
            continue
        data = read_maybe_gzip(path)
        yield decoded(data) if data is not None else None


def mo_strings(path):
    """The msgstr strings of a .mo file, decoded by the catalogue's charset."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20:
        return
    for order in ("<", ">"):
        magic, _, count, orig, trans = struct.unpack(order + "5I", data[:20])
        if magic == 0x950412DE:
            break
    else:
        return
    charset = "utf-8"
    for i in range(count):
        olen, ooff = struct.unpack_from(order + "2I", data, orig + 8 * i)
        tlen, toff = struct.unpack_from(order + "2I", data, trans + 8 * i)
        msgstr = data[toff:toff + tlen]
        if olen == 0:
            m = re.search(rb"charset=([A-Za-z0-9_.:-]+)", msgstr)
            if m:
                charset = m.group(1).decode("ascii")
            continue
        try:
            yield msgstr.decode(charset)
        except (UnicodeDecodeError, LookupError):
            yield None


def ko_mo_texts():
    for path in sorted(glob.glob("/usr/share/locale/ko/LC_MESSAGES/*.mo")):
        yield from mo_strings(path)


def bench_texts():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, os.path.join(REPO_ROOT, "tools", "gen_corpus.py"),
                        "--out", folder], check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            yield data.decode("utf-32-le", errors="replace")


def texts(corpus):
    if corpus == "ko-man":
        return files_texts(glob.glob("/usr/share/man/ko/**/*", recursive=True))
    if corpus == "ko-mo":
        return ko_mo_texts()
    if corpus == "bench":
        return bench_texts()
    if corpus == "readme":
        return files_texts(glob.glob("/usr/share/doc/*/README*"))
    return files_texts(glob.glob("/usr/share/man/man1/*"))


def measure(corpus, writable):
    """(characters, units skipped as not UTF-8, occurrences per character
    without counterpart)."""
    total = 0
    skipped = 0
    counts = {}
    for text in texts(corpus):
        if text is None:
            skipped += 1
            continue
        total += len(text)
        for run in NON_ASCII.findall(text):
            for ch in run:
                c = ord(ch)
                if c in writable or c in NEVER_OFFERED:
                    continue
                counts[c] = counts.get(c, 0) + 1
    return total, skipped, counts


def spelled(answer):
    if answer is None:
        return "(none)"
    if not answer:
        return "(drop)"
    return '"%s"' % "".join(chr(v) for v in answer)


def name_of(c):
    return unicodedata.name(chr(c), "U+%04X" % c)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--plugin", default=DEFAULT_PLUGIN, help="the built plug-in")
    ap.add_argument("--table", default=DEFAULT_TABLE, help="the KS X 1001 table header")
    ap.add_argument("--top", type=int, default=40, help="characters in the frequency table")
    ap.add_argument("--corpus", action="append", choices=CORPORA,
                    help="measure only this corpus (repeatable)")
    args = ap.parse_args()
    if not os.path.isfile(args.plugin):
        sys.exit("measure_translit: %s not found; build the plug-in or give --plugin"
                 % args.plugin)
    writable = set(range(0x80)) | set(USER_DEFINED) | read_table_keys(args.table)
    plugin = Plugin(args.plugin)
    corpora = args.corpus or list(CORPORA)

    results = {}
    print("%-8s %12s %8s %10s %8s %7s %7s %7s" % ("corpus", "characters", "not-utf8",
                                                 "no-counterp", "distinct", "offer", "drop",
                                                 "answered"))
    for corpus in corpora:
        total, skipped, counts = measure(corpus, writable)
        results[corpus] = counts
        n = sum(counts.values())
        offered = sum(k for c, k in counts.items() if plugin.answer(c))
        dropped = sum(k for c, k in counts.items() if plugin.answer(c) == [])
        share = "%6.1f%%" % (100.0 * (offered + dropped) / n) if n else "     -"
        print("%-8s %12d %8d %10d %8d %7d %7d %7s" % (corpus, total, skipped, n, len(counts),
                                                     offered, dropped, share))

    # The made-up benchmark text would swamp the ranking of real text.
    ranked_by = [c for c in corpora if c != "bench"] or corpora
    overall = {}
    for corpus in ranked_by:
        for c, k in results[corpus].items():
            overall[c] = overall.get(c, 0) + k
    print()
    print("ranked by the occurrences in: %s" % ", ".join(ranked_by))
    print("%-3s %-8s %6s  %s  %-10s %s" % ("#", "char", "ranked",
                                          " ".join("%7s" % c for c in corpora), "answer", "name"))
    ranked = sorted(overall.items(), key=lambda item: (-item[1], item[0]))[:args.top]
    for rank, (c, k) in enumerate(ranked, 1):
        per = " ".join("%7d" % results[corpus].get(c, 0) for corpus in corpora)
        print("%-3d U+%04X%*s %6d  %s  %-10s %s" % (rank, c, 6 - len("%04X" % c), "", k, per,
                                                  spelled(plugin.answer(c)), name_of(c)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
