#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the sample text for icv, as UCS-4LE (samples/korean.ucs4le) and as
UTF-8 (samples/korean.utf8).

The text is ordinary Korean prose with a few characters that EUC-KR cannot
write: hangul syllables outside KS X 1001 (똠, 쀍, 햏), a Latin letter with
an accent (é), an em dash (—) and an emoji (😀).

    make_sample.py           write the files
    make_sample.py --check   exit 1 when a committed file differs
"""
import pathlib
import sys

TEXT = """\
# 작은 도시의 하루

아침 일곱 시, 시청 앞 광장에는 벌써 사람들이 모여들기 시작한다.
버스 정류장 옆 빵집에서는 갓 구운 식빵 냄새가 흘러나오고,
자전거를 탄 학생들이 종을 울리며 골목을 빠져나간다.

광장 모퉁이에는 오래된 café가 하나 있다. 주인 할머니는 이 가게를
사십 년 동안 지켜 왔다고 한다. 단골손님들은 할머니를 "똠방각하"라고
부르는데, 옛날 소설에서 따온 별명이라고 했다.

점심때가 되면 시장 골목이 가장 붐빈다. 국수 한 그릇에 오천 원,
김밥 한 줄에 삼천 원 — 값은 조금 올랐지만 맛은 그대로다.
생선 가게 아저씨는 손님이 올 때마다 "햏, 오늘 고등어 좋습니다!" 하고
큰 소리로 외친다. 아이들은 그 소리를 흉내 내며 웃는다.

오후에는 도서관 열람실이 조용해진다. 창가 자리에 앉은 대학생은
시험 공부를 하다가 공책 한구석에 "쀍"이라는 낯선 글자를 적어 놓았다.
친구에게 보낸 문자에는 웃는 얼굴 😀 하나만 덧붙였다.

해가 지면 광장에 불이 켜진다. 분수대 주변에서 거리 악사가 기타를 치고,
산책 나온 가족들이 벤치에 앉아 이야기를 나눈다.
하루가 이렇게 저물어 간다. 내일도 비슷한 하루가 오겠지만,
사람들은 그 평범함을 고맙게 여긴다.

숫자와 기호: 2024년 3월 15일, 기온 12℃, 거리 3.5㎞, 무게 2㎏.
목록: ① 빵 ② 우유 ③ 사과 — 모두 합쳐 12,500원.
"""

HERE = pathlib.Path(__file__).resolve().parent
OUTS = {HERE / "korean.ucs4le": "utf-32-le", HERE / "korean.utf8": "utf-8"}


def main():
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(__doc__)
    for out, encoding in OUTS.items():
        data = TEXT.encode(encoding)
        if sys.argv[1:] == ["--check"]:
            if not out.exists() or out.read_bytes() != data:
                sys.exit(f"{out.name} differs from what {pathlib.Path(__file__).name} makes")
        else:
            out.write_bytes(data)


if __name__ == "__main__":
    main()
