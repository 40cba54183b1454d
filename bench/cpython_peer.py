#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""CPython's codecs as a peer of the benchmark, measured apart from it.

For each corpus (prose, hangul) the text is prepared in UTF-8 and EUC-KR,
then each direction is timed as a Python program would convert bytes to
bytes, the decode and the encode both counted:
  UTF-8 to EUC-KR     data.decode("utf-8").encode("euc_kr")
  EUC-KR to UTF-8     data.decode("euc_kr").encode("utf-8")
  EUC-KR to UCS-4LE   data.decode("euc_kr").encode("utf-32-le")
Prints the median ns per character of REPS runs, one line per direction
and corpus, and as JSON with --json FILE.

Usage: cpython_peer.py CORPUS_DIR [--reps N] [--json FILE]
"""

import json
import statistics
import sys
import time


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    corpus, reps, json_path = args[0], 9, None
    i = 1
    while i < len(args):
        if args[i] == "--reps" and i + 1 < len(args):
            reps = int(args[i + 1])
            i += 2
        elif args[i] == "--json" and i + 1 < len(args):
            json_path = args[i + 1]
            i += 2
        else:
            sys.stderr.write(__doc__)
            return 2
    results = []
    print("CPython %s codecs, medians of %d runs" % (sys.version.split()[0], reps))
    for name in ("prose", "hangul"):
        with open("%s/%s.ucs4" % (corpus, name), "rb") as f:
            text = f.read().decode("utf-32-le")
        utf8 = text.encode("utf-8")
        euckr = text.encode("euc_kr")
        cases = [
            ("UTF-8 to EUC-KR", utf8, lambda d: d.decode("utf-8").encode("euc_kr")),
            ("EUC-KR to UTF-8", euckr, lambda d: d.decode("euc_kr").encode("utf-8")),
            ("EUC-KR to UCS-4LE", euckr, lambda d: d.decode("euc_kr").encode("utf-32-le")),
        ]
        for direction, data, convert in cases:
            samples = []
            for _ in range(reps):
                t0 = time.perf_counter_ns()
                convert(data)
                samples.append(time.perf_counter_ns() - t0)
            ns = statistics.median(samples) / len(text)
            print("%-18s %-7s %8.3f ns/char" % (direction, name, ns))
            results.append({"direction": direction, "corpus": name, "ns_per_char": ns})
    if json_path:
        with open(json_path, "w", encoding="utf-8") as f:
            json.dump({"python": sys.version.split()[0], "results": results}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
