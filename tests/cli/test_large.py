#!/usr/bin/env python3
"""A ZIP64 archive of more than 5 GiB, made at test time: one stored entry of 5 GiB (beyond what
32-bit sizes hold) and 70000 small entries behind it (beyond 65535 entries, at offsets beyond
4 GiB). kavunzip-cli must extract every entry exactly, within 8 MB of memory one entry after the
other (-j 1) and within 16 MB with 8 workers. Skipped, with a message, where the disk has no room
for the archive and its extraction.

Usage: test_large.py CLI WORKDIR
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

CLI, WORKROOT = sys.argv[1:3]
BIG = 5 << 30
BLOCK = 1 << 20
SMALL = 70_000
# Workers and the most memory the extraction may take with them.
RUNS = [(1, 8 << 20), (8, 16 << 20)]
ROOM_NEEDED = 2 * BIG + (2 << 30)


def big_blocks():
    """The big entry's content: a pseudo-random block, each copy marked with its number."""
    base = bytearray(random_block())
    for index in range(BIG // BLOCK):
        base[0:8] = index.to_bytes(8, "little")
        yield bytes(base)


def random_block():
    state = 0x9E3779B97F4A7C15
    out = bytearray()
    while len(out) < BLOCK:
        state = (state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out += state.to_bytes(8, "little")
    return bytes(out[:BLOCK])


def small_name(index):
    return f"small/{index // 1000:02d}/{index}.txt"


def small_content(index):
    return f"entry {index}\n".encode()


def make_archive(path):
    digest = hashlib.sha256()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        with z.open("big.bin", "w", force_zip64=True) as entry:
            for block in big_blocks():
                entry.write(block)
                digest.update(block)
        for index in range(SMALL):
            z.writestr(small_name(index), small_content(index))
    return digest.hexdigest()


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 22), b""):
            digest.update(chunk)
    return digest.hexdigest()


def extract(archive, target, work, workers, most, big_digest):
    """Extracts the archive with workers threads; the failures found."""
    # GNU time reports the peak of the program alone (the peak of a child of this process
    # would include what the fork took over from this one).
    peak_file = os.path.join(work, "peak")
    result = subprocess.run(["/usr/bin/time", "-o", peak_file, "-f", "%M",
                             CLI, "-j", str(workers), "extract", target, archive],
                            stdout=subprocess.PIPE)
    peak = int(open(peak_file).read().split()[-1]) * 1024
    lines = result.stdout.decode().splitlines()
    failures = []
    if result.returncode != 0 or lines[-1] != "Entpacken beendet - 0 Fehler":
        failures.append(f"exit {result.returncode}, last line {lines[-1]!r}")
    if len(lines) != SMALL + 4:
        failures.append(f"{len(lines)} log lines")
    if sha256_file(os.path.join(target, "big.bin")) != big_digest:
        failures.append("big.bin differs")
    wrong = [i for i in range(SMALL)
             if open(os.path.join(target, small_name(i)), "rb").read() != small_content(i)]
    if wrong:
        failures.append(f"{len(wrong)} small entries differ, the first {wrong[0]}")
    print(f"-j {workers}: {SMALL + 1} entries; peak memory of the extraction "
          f"{peak / (1 << 20):.1f} MB")
    if peak > most:
        failures.append(f"peak memory {peak} bytes is more than {most}")
    return failures


def main():
    os.makedirs(WORKROOT, exist_ok=True)
    if shutil.disk_usage(WORKROOT).free < ROOM_NEEDED:
        print(f"skipped: {WORKROOT} has less than {ROOM_NEEDED >> 30} GiB free")
        return 0
    with tempfile.TemporaryDirectory(dir=WORKROOT) as work:
        archive = os.path.join(work, "zip64-large.zip")
        big_digest = make_archive(archive)
        size = os.path.getsize(archive)
        assert size > BIG, size
        print(f"archive {size / (1 << 30):.2f} GiB, {SMALL + 1} entries")
        failures = []
        for workers, most in RUNS:
            target = os.path.join(work, "out")
            failures += [f"-j {workers}: {failure}"
                         for failure in extract(archive, target, work, workers, most, big_digest)]
            shutil.rmtree(target)
        for failure in failures:
            print("FAILED:", failure)
        return 1 if failures else 0


sys.exit(main())
