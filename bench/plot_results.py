#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draw the benchmark's chart: ns per character by contender and workload.

Reads the JSON that icv_bench --json writes and writes one SVG, a group of
horizontal bars per text workload (the per-call workloads, one-shot strings
and open plus close, are left out: their cost is per call, not per
character).  Needs nothing beyond the Python standard library.

Usage: plot_results.py RESULTS.json OUT.svg
"""

import json
import sys
from xml.sax.saxutils import escape

COLOURS = {
    "module": "#1f77b4",
    "glibc iconv": "#d62728",
    "ICU": "#ff7f0e",
    "bare loop": "#9a9a9a",
    "bare, branchless": "#6f6f6f",
    "bare, 8 interleaved": "#2ca02c",
    "memcpy": "#9467bd",
}
BAR, GAP, GROUP_GAP = 16, 3, 26
LEFT, RIGHT, TOP = 190, 90, 64
WIDTH = 900


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        run = json.load(f)
    groups = []
    for r in run["results"]:
        if "ns_per_char" not in r or "ns_per_call" in r:
            continue
        if not groups or groups[-1][0] != r["workload"]:
            groups.append((r["workload"], r["title"], []))
        groups[-1][2].append((r["contender"], r["ns_per_char"]))
    if not groups:
        sys.stderr.write("plot_results.py: no per-character results in %s\n" % argv[1])
        return 1
    top = max(v for _, _, bars in groups for _, v in bars)
    scale = (WIDTH - LEFT - RIGHT) / top
    height = TOP + sum(22 + len(b) * (BAR + GAP) + GROUP_GAP for _, _, b in groups) + 30

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (WIDTH, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="24" font-size="16" font-weight="bold">%s: ns per character '
           '(median, lower is better)</text>' % (LEFT - 170, escape(run["benchmark"])),
           '<text x="%d" y="44" fill="#555">%s; %s; load average %s; %d repetitions</text>'
           % (LEFT - 170, escape(run["machine"]), escape(run["peers"]),
              escape(run["load_average_start"]), run["repetitions"])]
    y = TOP
    for _, title, bars in groups:
        out.append('<text x="%d" y="%d" font-weight="bold">%s</text>' % (LEFT - 170, y + 12,
                                                                          escape(title)))
        y += 22
        for name, value in bars:
            w = max(1.0, value * scale)
            colour = COLOURS.get(name, "#444")
            out.append('<text x="%d" y="%d" text-anchor="end">%s</text>'
                       % (LEFT - 8, y + BAR - 4, escape(name)))
            out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                       % (LEFT, y, w, BAR, colour))
            out.append('<text x="%.1f" y="%d">%.2f</text>' % (LEFT + w + 5, y + BAR - 4, value))
            y += BAR + GAP
        y += GROUP_GAP
    out.append('</svg>')
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
