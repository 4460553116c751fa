#!/usr/bin/env python3
"""Writes the round-trip target's seeds that drive a frozen model's context
total past 2^15 (fuzz/regressions/roundtrip/frozen-*): a fourth byte of 222
expands the text to 31 changed copies and then 31 plain ones. The text
starts with lines that only the copy changed by 37 reads as "<U0", "<U2",
"<UF" and "U" followed by 21 letters, so "<U" holds three symbols and "U"
a full array of 24 before the freeze; the changed copies of the words
after them fill 1 MB; then each plain copy's "<U3..." to "<U9..." lines
are added to "<U" and taken back by the next shortage, again and again.
Run from the repository's top folder; the output is deterministic."""
import random

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def text(seed, wordBytes):
    r = random.Random(seed)
    header = "".join("<U%s1>" % d for d in "02F") + " " + " ".join("U" + f for f in LETTERS[:21]) + "\n"
    head = bytes(b ^ 37 for b in header.encode())
    words = ["".join(r.choice(LETTERS) for _ in range(r.randint(2, 8))) for _ in range(300)]
    chosen, size = [], 0
    while size < wordBytes:
        w = r.choice(words)
        chosen.append(w)
        size += len(w) + 1
    body = head + (" ".join(chosen) + "\n").encode()
    while True:
        line = ("".join("<U%X%03X>" % (r.randint(3, 9), r.randrange(4096)) for _ in range(4)) + "\n").encode()
        if len(body) + len(line) > 4092:
            return body
        body += line


# Settings bytes: order 2 + b % 15, memory 1 + b % 2 MB, method b % 3, copies.
SEEDS = {
    "frozen-total-saturates": (bytes([6, 0, 2, 222]), text(1, 1500)),     # order 8
    "frozen-total-above-range": (bytes([2, 0, 2, 222]), text(1, 2000)),   # order 4
}
for name, (settings, body) in SEEDS.items():
    with open("fuzz/regressions/roundtrip/" + name, "wb") as out:
        out.write(settings + body)
