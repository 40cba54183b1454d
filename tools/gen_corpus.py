#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Generate the benchmark corpora: UCS-4LE text that reads like Korean prose.

The project ships no third-party text, so the corpora are made up from a
model of Korean prose, written down here: words of one to four syllables
drawn with a Zipf-like law over a ranking of common syllables, grammatical
endings, spaces, punctuation, digits and Latin words, some hanja and
symbols.  The ranking of COMMON_SYLLABLES is an approximation of syllable
frequencies in present-day prose; the other KS X 1001 syllables follow it
as a long tail in a seeded order.  What EUC-KR can write is read from the
module's own table, encodings/euckr_tables.h.

The same seed gives the same files, byte for byte.  Each corpus holds
exactly CHARS characters (8 MiB of UCS-4):

  prose.ucs4    Korean prose mixed with ASCII; every character converts
  hangul.ucs4   hangul-dense text: syllables, with a space now and then
  nocp.ucs4     prose in which about 4% of the characters have no EUC-KR
                counterpart: syllables outside KS X 1001, accented Latin
                letters, emoji and hanja outside the table

Usage: gen_corpus.py --out DIR [--seed N] [--chars N] [--table FILE]
"""

import argparse
import array
import itertools
import os
import random
import re
import sys

CHARS = 8 * 1024 * 1024 // 4
DEFAULT_SEED = 20240601
DEFAULT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                             "encodings", "euckr_tables.h")

SYLLABLE_FIRST = 0xAC00
SYLLABLE_LAST = 0xD7A3

COMMON_SYLLABLES = (
    "이다의는에하고을가지기로서한사도리자대어나아인정들시수일게적를은부주전제보장해라상"
    "있성우여구위것국비무만스소중동원경내과생연화공미신마면문선계거그오조실야방발관회학세"
    "드치요니되개르영결교분물러음양모히저식통까했말민각명행없당산간안터금같단호체반복초석"
    "현였던습입출진심업추천득점차역본감법년월날때데트크프유강개발책임력표준비용품질형태"
    "운동작업무실질문제해결방법시간공간사람생각마음이야기세상사회경제정치문화예술역사"
    "자연과학기술교육환경건강가족친구학교회사도시나라세계미래현재과거")

ENDINGS = ("는", "은", "이", "가", "을", "를", "의", "에", "에서", "으로", "로", "와",
           "과", "도", "만", "하다", "했다", "한다", "하는", "하고", "되어", "된다",
           "있다", "없다", "이다", "입니다", "했습니다", "에게", "까지", "부터",
           "라고", "지만", "면서", "으며", "고", "게", "기", "며", "서", "는데",
           "했던", "하여", "들은", "들이", "에는", "보다")

COMMON_HANJA = "大韓民國人中日學年月會社政府法經濟文化生活新聞世界時代自由平和市場"

SYMBOLS = ("“", "”", "‘", "’", "·", "…", "「", "」", "『", "』", "※", "○", "●",
           "◆", "□", "■", "△", "▲", "→", "℃", "㎞", "㎏", "～", "、", "。")

LATIN_WORDS = ("CPU", "GPU", "OECD", "GDP", "IT", "TV", "PC", "USB", "Wi-Fi",
               "e-mail", "online", "data", "software", "smart", "app", "web",
               "server", "cloud", "network", "COVID-19", "AI", "SNS", "PDF", "OK")

NO_COUNTERPART_OTHER = ("é", "ü", "ñ", "ç", "ő", "ā", "ș",
                        "😀", "😂", "👍", "🎉", "🙏",
                        "们", "这", "说", "时", "么", "对")


# How common a syllable's shape is, by its initial, medial and final sound
# (the order of the Hangul Syllables block): plain consonants, simple vowels
# and no final or a sonorant final are the common ones.
INITIAL_WEIGHT = (1.0, 0.15, 1.0, 1.0, 0.15, 1.0, 1.0, 1.0, 0.15, 1.0, 0.15,
                  1.0, 1.0, 0.15, 0.4, 0.4, 0.4, 0.4, 1.0)
MEDIAL_WEIGHT = (1.0, 0.4, 0.1, 0.1, 1.0, 0.4, 0.4, 0.1, 1.0, 0.4, 0.1,
                 0.4, 0.4, 1.0, 0.4, 0.1, 0.4, 0.4, 1.0, 0.4, 1.0)
FINAL_WEIGHT = {0: 1.0, 1: 0.6, 4: 0.6, 8: 0.6, 16: 0.6, 21: 0.6, 17: 0.3, 19: 0.3,
                20: 0.3}
ZIPF_EXPONENT = 1.15


def shape_weight(u):
    i = u - SYLLABLE_FIRST
    return (INITIAL_WEIGHT[i // 588] * MEDIAL_WEIGHT[i // 28 % 21]
            * FINAL_WEIGHT.get(i % 28, 0.05))


def read_table(path):
    """The Unicode keys of uni2euc_tbl and, for each, its EUC-KR code."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("uni2euc_tbl[")
    end = text.index("euc2uni_tbl[", start)
    pairs = re.findall(r"\{0x([0-9A-Fa-f]+), 0x([0-9A-Fa-f]+)\}", text[start:end])
    table = {int(k, 16): int(v, 16) for k, v in pairs}
    if len(table) != 10581:
        sys.exit(f"{path}: expected 10581 records of uni2euc_tbl, found {len(table)}")
    return table


class Model:
    def __init__(self, table, rng):
        # Syllables of KS X 1001 proper; those placed in the user-defined row
        # C9 are not in every EUC-KR converter and stay out of the text.
        ksx = sorted(u for u, code in table.items()
                     if SYLLABLE_FIRST <= u <= SYLLABLE_LAST and code >> 8 != 0xC9)
        ksx_set = set(ksx)
        common = list(dict.fromkeys(ord(c) for c in COMMON_SYLLABLES))
        missing = [chr(u) for u in common if u not in ksx_set]
        if missing:
            sys.exit("common syllables outside KS X 1001: " + "".join(missing))
        common_set = set(common)
        tail = [u for u in ksx if u not in common_set]
        tail.sort(key=lambda u: -shape_weight(u) * rng.uniform(0.5, 1.5))
        ranked = common + tail
        # Zipf's law with a flattened head, as syllable counts of prose show:
        # the commonest few hundred syllables make up most of a text.
        self.syllables = ranked
        self.syllable_cum = list(itertools.accumulate(
            (r + 3) ** -ZIPF_EXPONENT for r in range(len(ranked))))
        self.pool = []
        self.endings = [[ord(c) for c in e] for e in ENDINGS]
        self.hanja = [ord(c) for c in COMMON_HANJA]
        self.symbols = [ord(c) for c in SYMBOLS]
        for u in self.hanja + self.symbols:
            if u not in table:
                sys.exit(f"U+{u:04X} has no record in the table")
        self.all_hanja = sorted(u for u, code in table.items()
                                if 0x4E00 <= u <= 0x9FFF and code >= 0xCAA1)
        self.non_ksx = [u for u in range(SYLLABLE_FIRST, SYLLABLE_LAST + 1)
                        if u not in table]
        self.no_counterpart_other = [ord(c) for c in NO_COUNTERPART_OTHER]
        for u in self.no_counterpart_other:
            if u in table:
                sys.exit(f"U+{u:04X} has a record in the table")
        self.rng = rng

    def syllable_run(self, n):
        if len(self.pool) < n:
            self.pool = self.rng.choices(self.syllables, cum_weights=self.syllable_cum,
                                         k=65536)
        run = self.pool[-n:]
        del self.pool[-n:]
        return run

    def number(self):
        r = self.rng
        kind = r.random()
        if kind < 0.3:
            return f"{r.randint(1990, 2030)}"
        if kind < 0.5:
            return f"{r.randint(1, 99)}.{r.randint(0, 9)}%"
        if kind < 0.7:
            return f"{r.randint(1, 999):,}"
        return f"{r.randint(1, 31)}"

    def word(self, out, latin, hanja, no_counterpart):
        r = self.rng
        x = r.random()
        if x < latin:
            out.extend(ord(c) for c in r.choice(LATIN_WORDS))
            if r.random() < 0.5:
                out.extend(r.choice(self.endings))
            return
        x -= latin
        if x < latin:
            out.extend(ord(c) for c in self.number())
            out.extend(self.syllable_run(1))
            return
        x -= latin
        if x < hanja:
            out.append(ord("("))
            out.extend(r.choices(self.hanja, k=r.randint(2, 3)))
            if r.random() < 0.3:
                out.append(r.choice(self.all_hanja))
            out.append(ord(")"))
            return
        n = r.choices((1, 2, 3, 4), cum_weights=(20, 65, 90, 100))[0]
        stem = self.syllable_run(n)
        if no_counterpart and r.random() < no_counterpart:
            stem[r.randrange(n)] = self.odd_character()
        out.extend(stem)
        if r.random() < 0.55:
            out.extend(r.choice(self.endings))

    def odd_character(self):
        r = self.rng
        if r.random() < 0.7:
            return r.choice(self.non_ksx)
        return r.choice(self.no_counterpart_other)

    def prose(self, count, latin=0.04, hanja=0.012, no_counterpart=0.0):
        r = self.rng
        out = []
        while len(out) < count:
            for _ in range(r.randint(3, 8)):
                words = r.randint(4, 14)
                quoted = r.random() < 0.08
                if quoted:
                    out.append(ord("“"))
                for w in range(words):
                    self.word(out, latin, hanja, no_counterpart)
                    if w + 1 < words:
                        if r.random() < 0.07:
                            out.append(ord(","))
                        elif r.random() < 0.01:
                            out.append(r.choice(self.symbols))
                        out.append(ord(" "))
                out.append(ord(r.choices(".?!", weights=(90, 7, 3))[0]))
                if quoted:
                    out.append(ord("”"))
                out.append(ord(" "))
            out[-1] = ord("\n")
        return out[:count]

    def hangul(self, count):
        r = self.rng
        out = []
        while len(out) < count:
            out.extend(self.syllable_run(r.randint(8, 40)))
            out.append(ord(" ") if r.random() < 0.95 else ord("\n"))
        return out[:count]


def write_ucs4le(path, chars):
    data = array.array("I", chars)
    if data.itemsize != 4:
        data = array.array("L", chars)
    if sys.byteorder == "big":
        data.byteswap()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data.tobytes())
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="folder for the corpora")
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--chars", type=int, default=CHARS, help="characters per corpus")
    ap.add_argument("--table", default=DEFAULT_TABLE, help="the KS X 1001 table header")
    args = ap.parse_args()
    if args.chars < 1:
        sys.exit("--chars must be positive")
    table = read_table(args.table)
    os.makedirs(args.out, exist_ok=True)
    # One generator per corpus, so that each file depends only on the seed.
    corpora = {
        "prose": lambda m: m.prose(args.chars),
        "hangul": lambda m: m.hangul(args.chars),
        "nocp": lambda m: m.prose(args.chars, no_counterpart=0.2),
    }
    for i, (name, make) in enumerate(corpora.items()):
        model = Model(table, random.Random(args.seed * 16 + i))
        write_ucs4le(os.path.join(args.out, name + ".ucs4"), make(model))


if __name__ == "__main__":
    main()
