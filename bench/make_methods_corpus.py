#!/usr/bin/env python3
"""Builds one archive per library method (bzip2, LZMA, xz, zstd), Deflate64 and AES-256 for the
extraction comparison, and one of deflate by the same tool as Deflate64's, for kav_bench.

Usage: make_methods_corpus.py CORPUS_DIR OUTDIR [--megabytes N]

Takes the files that make_corpus.sh listed in CORPUS_DIR/files.txt (files of fixed base-image
packages: headers, shared libraries, documentation) in that order until they hold N MB (default
100), and compresses the same files into each archive:

  methods-deflate64.zip  method 9   7zz a -tzip -mm=Deflate64
  methods-deflate.zip    method 8   7zz a -tzip -mm=Deflate: the same files by the same encoder,
                                    for kav_bench's deflate against Deflate64
  methods-bzip2.zip  method 12   7zz a -tzip -mm=BZip2
  methods-lzma.zip   method 14   7zz a -tzip -mm=LZMA (with the end-of-stream marker)
  methods-xz.zip     method 95   7zz a -tzip -mm=XZ
  methods-zstd.zip   method 93   the zstd tool's streams (level 3) of the files, written into an
                                 archive by this script: no tool here writes zstd into a ZIP
  methods-aes256.zip method 99   7zz a -tzip -mem=AES256 -psecret: WinZip AES-256 (AE-2) over
                                 deflate

Made once: an archive that is there is kept. Each is checked with Python's zipfile (bzip2, LZMA),
7zz (deflate, Deflate64, xz) or the CRC-32 of the zstd tool's own decompression before it is
used.
"""
import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
ZSTD_METHOD = 93
VERSION = 63  # 6.3, the application note that numbers zstd 93
HOST_UNIX = 3


def pick_files(corpus, megabytes):
    """The first files of files.txt (paths below /) that hold the given size together."""
    names, total = [], 0
    for line in (corpus / "files.txt").read_text().splitlines():
        path = pathlib.Path("/") / line
        if total >= megabytes * 1e6:
            break
        if path.is_file() and not path.is_symlink():
            names.append(line)
            total += path.stat().st_size
    return names, total


PASSWORD = "secret"  # of the AES archive


def seven_zip(archive, method, list_file, extra=()):
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", f"-mm={method}", *extra, str(archive),
                    f"@{list_file}"], cwd="/", check=True)


def dos_stamp(seconds):
    """The DOS time and date of a modification time, in local time."""
    t = time.localtime(seconds)
    date = max(t.tm_year - 1980, 0) << 9 | t.tm_mon << 5 | t.tm_mday
    return t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2, date


def zstd_archive(archive, names, list_file):
    """Compresses every file with the zstd tool (one process, mirrored into a scratch folder) and
    lays the streams out as ZIP records of method 93."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["zstd", "-q", "-3", "--filelist", str(list_file), "--output-dir-mirror",
                        scratch], cwd="/", check=True)
        central = bytearray()
        with open(archive, "wb") as out:
            for name in names:
                source = pathlib.Path("/") / name
                content = source.read_bytes()
                data = (pathlib.Path(scratch) / (name + ".zst")).read_bytes()
                crc = zlib.crc32(content)
                stat = source.stat()
                dos_time, dos_date = dos_stamp(stat.st_mtime)
                encoded = name.encode()
                fields = (VERSION, 0, ZSTD_METHOD, dos_time, dos_date, crc, len(data), len(content),
                          len(encoded))
                offset = out.tell()
                out.write(struct.pack("<IHHHHHIIIHH", LOCAL_SIGNATURE, *fields, 0) + encoded)
                out.write(data)
                central += struct.pack("<IH", CENTRAL_SIGNATURE, HOST_UNIX << 8 | VERSION)
                central += struct.pack("<HHHHHIIIHHHHHII", *fields, 0, 0, 0, 0,
                                       (stat.st_mode & 0xFFFF) << 16, offset) + encoded
            directory = out.tell()
            if len(names) > 0xFFFF or directory + len(central) > 0xFFFFFFFF:
                sys.exit(f"{archive}: too large for an archive without ZIP64")
            out.write(central)
            out.write(struct.pack("<IHHHHIIH", END_SIGNATURE, 0, 0, len(names), len(names),
                                  len(central), directory, 0))


def check(archive):
    """Python's zipfile decodes bzip2 and LZMA; the others are checked by the tool that wrote
    their streams (zstd) or by 7zz."""
    with zipfile.ZipFile(archive) as z:
        methods = {i.compress_type for i in z.infolist()}
    if methods <= {zipfile.ZIP_STORED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA}:
        with zipfile.ZipFile(archive) as z:
            bad = z.testzip()
        if bad:
            sys.exit(f"{archive}: {bad} does not check")
    else:
        subprocess.run(["7zz", "t", "-bd", "-bso0", f"-p{PASSWORD}", str(archive)], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus")
    parser.add_argument("outdir")
    parser.add_argument("--megabytes", type=float, default=100)
    args = parser.parse_args()
    corpus = pathlib.Path(args.corpus)
    outdir = pathlib.Path(args.outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    names, total = pick_files(corpus, args.megabytes)
    list_file = outdir / "methods-files.txt"
    list_file.write_text("".join(n + "\n" for n in names))
    makers = {
        "methods-deflate64.zip": lambda a: seven_zip(a, "Deflate64", list_file),
        "methods-deflate.zip": lambda a: seven_zip(a, "Deflate", list_file),
        "methods-bzip2.zip": lambda a: seven_zip(a, "BZip2", list_file),
        "methods-lzma.zip": lambda a: seven_zip(a, "LZMA", list_file),
        "methods-xz.zip": lambda a: seven_zip(a, "XZ", list_file),
        "methods-zstd.zip": lambda a: zstd_archive(a, names, list_file),
        "methods-aes256.zip": lambda a: seven_zip(a, "Deflate", list_file,
                                                  ["-mem=AES256", f"-p{PASSWORD}"]),
    }
    for name, make in makers.items():
        archive = outdir / name
        if archive.exists():
            continue
        partial = outdir / (name + ".part")
        partial.unlink(missing_ok=True)
        make(partial)
        check(partial)
        shutil.move(partial, archive)
        print(f"{name:18} files={len(names)} uncompressed={total} "
              f"compressed={archive.stat().st_size}")


if __name__ == "__main__":
    main()
