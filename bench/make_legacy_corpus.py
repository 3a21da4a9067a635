#!/usr/bin/env python3
"""Builds large legacy-method archives for the extraction comparison.

Usage: make_legacy_corpus.py LEGACY_DIR OUTDIR [--megabytes N]

The fixtures of LEGACY_DIR (tests/data/legacy) hold real shrunk, reduced and imploded entries,
but all of them together decode in a few milliseconds, far less than a process takes to start.
This script repeats the larger ones (15,000 bytes and up, each distinct stream once) under
distinct names until each archive holds at least N MB (default 48) of uncompressed data, so
that decoding dominates the time. Each stream is repeated until it contributes about the same
number of uncompressed bytes, so that the 1 MB repeated line does not outweigh the text, the
binary and the random data. The local records are copied raw: the compressed bytes, the
method, the flags (which choose the implode variant), the CRC-32, the sizes and the time stamp
are the fixture's own; nothing is recompressed. Deterministic: the same fixtures give
byte-identical archives.

  legacy-shrink.zip   method 1            (unzip and 7zz extract it too)
  legacy-implode.zip  method 6, all four  (unzip and 7zz extract it too)
  legacy-reduce.zip   methods 2 to 5      (neither unzip nor 7zz extracts it)
"""
import argparse
import math
import pathlib
import struct
import sys
import zipfile

GROUPS = {"shrink": {1}, "implode": {6}, "reduce": {2, 3, 4, 5}}
MIN_ENTRY_SIZE = 15000
LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
FLAG_DATA_DESCRIPTOR = 0x0008
VERSION_MADE_BY = 20  # 2.0, host 0 (MS-DOS): no Unix permissions to apply


def collect(legacy_dir, methods):
    """The fixture entries of the given methods, each distinct stream once, in path order."""
    entries, seen = [], set()
    for path in sorted(pathlib.Path(legacy_dir).rglob("*")):
        if path.suffix.lower() != ".zip" or not path.is_file():
            continue
        raw = path.read_bytes()
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
        for info in infos:
            if info.compress_type not in methods or info.file_size < MIN_ENTRY_SIZE:
                continue
            key = (info.compress_type, info.flag_bits, info.CRC, info.compress_size)
            if key in seen:
                continue
            seen.add(key)
            (signature, version, flags, method, time, date, _crc, _csize, _usize, name_length,
             extra_length) = struct.unpack_from("<IHHHHHIIIHH", raw, info.header_offset)
            if signature != LOCAL_SIGNATURE or flags & FLAG_DATA_DESCRIPTOR:
                sys.exit(f"{path}: {info.filename}: no plain local record to copy")
            start = info.header_offset + 30 + name_length + extra_length
            entries.append({
                "name": f"{path.stem}-{info.filename}",
                "version": version, "flags": flags, "method": method, "time": time,
                "date": date, "crc": info.CRC, "usize": info.file_size,
                "data": raw[start:start + info.compress_size],
            })
    return entries


def write_archive(path, entries, repeats):
    """Writes entry i repeats[i] times; its repetition r lies in the directory rNNNN/."""
    local, central, count = bytearray(), bytearray(), 0
    for r in range(max(repeats)):
        for e, n in zip(entries, repeats):
            if r >= n:
                continue
            name = f"r{r:04d}/{e['name']}".encode("ascii")
            offset = len(local)
            fields = (e["version"], e["flags"], e["method"], e["time"], e["date"], e["crc"],
                      len(e["data"]), e["usize"], len(name))
            local += struct.pack("<IHHHHHIIIHH", LOCAL_SIGNATURE, *fields, 0) + name + e["data"]
            central += struct.pack("<IH", CENTRAL_SIGNATURE, VERSION_MADE_BY)
            central += struct.pack("<HHHHHIIIHHHHHII", *fields, 0, 0, 0, 0, 0, offset) + name
            count += 1
    if count > 0xFFFF or len(local) + len(central) > 0xFFFFFFFF:
        sys.exit(f"{path}: too large for an archive without ZIP64")
    end = struct.pack("<IHHHHIIH", END_SIGNATURE, 0, 0, count, count, len(central), len(local), 0)
    path.write_bytes(bytes(local + central + end))
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("legacy_dir")
    parser.add_argument("outdir")
    parser.add_argument("--megabytes", type=float, default=48)
    args = parser.parse_args()
    outdir = pathlib.Path(args.outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    for group, methods in GROUPS.items():
        entries = collect(args.legacy_dir, methods)
        if not entries:
            sys.exit(f"no fixture entries of methods {sorted(methods)} in {args.legacy_dir}")
        share = args.megabytes * 1e6 / len(entries)
        repeats = [math.ceil(share / e["usize"]) for e in entries]
        path = outdir / f"legacy-{group}.zip"
        count = write_archive(path, entries, repeats)
        unpacked = sum(e["usize"] * n for e, n in zip(entries, repeats))
        packed = sum(len(e["data"]) * n for e, n in zip(entries, repeats))
        print(f"{path.name:20} entries={count} ({len(entries)} streams) "
              f"uncompressed={unpacked} compressed={packed}")


if __name__ == "__main__":
    main()
