#!/usr/bin/env python3
"""Makes the ZIP64 benchmark archive: one stored entry of 4.5 GiB (more than 32-bit sizes hold)
followed by 20000 small deflated text files (at offsets beyond 4 GiB), about 4.6 GiB in all, with
Python's zipfile. Deterministic; about a minute once.

Usage: make_zip64_corpus.py OUTPUT.zip
"""
import os
import random
import sys
import zipfile

BIG = 9 << 29  # 4.5 GiB
BLOCK = 1 << 20
SMALL = 20_000


def main():
    output = sys.argv[1]
    rng = random.Random(2026)
    words = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9)))
             for _ in range(2000)]
    block = bytearray(rng.randbytes(BLOCK))
    partial = output + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        info = zipfile.ZipInfo("big/payload.bin", date_time=(2026, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as entry:
            for index in range(BIG // BLOCK):
                block[0:8] = index.to_bytes(8, "little")
                entry.write(block)
        for index in range(SMALL):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(50, 600))) + "\n"
            z.writestr(f"small/d{index // 200:03d}/f{index:05d}.txt", text)
    os.replace(partial, output)


main()
