#!/usr/bin/env python3
"""Fills fuzz/corpus/ with seeds taken from the project's test archives.

Usage: make_seeds.py TOOLDATA   (the folder the test suite's make_tool_archives.py made)

Whole archives of at most 64 KB (corpus/archives) seed the directory, listing and archive
targets (fuzz/targets.txt); small archives of several entries seed the batch target. Every
entry of at most 64 KB of compressed data seeds the target of its method, as the decoder
targets read their input: one byte of options, four bytes of uncompressed size, the compressed
data. No tool here writes zstd into an archive, so the zstd
tool's streams of the tool data's small sources seed the zstd target besides the fixture.
"""
import hashlib
import os
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TESTDATA = os.path.join(HERE, "..", "tests", "data")
LIMIT = 64 * 1024
METHOD_TARGETS = {0: "stored", 1: "unshrink", 2: "unreduce", 3: "unreduce", 4: "unreduce",
                  5: "unreduce", 6: "explode", 8: "inflate", 9: "inflate", 12: "bzip2", 14: "lzma",
                  20: "zstd", 93: "zstd", 95: "xz"}
ZSTD_SOURCES = ["small.txt", "one.txt", "dir/sub/nested.txt", "text.txt"]


def save(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def entry_seeds(path):
    raw = open(path, "rb").read()
    try:
        infos = zipfile.ZipFile(path).infolist()
    except zipfile.BadZipFile:
        return
    for info in infos:
        target = METHOD_TARGETS.get(info.compress_type)
        if target is None or info.flag_bits & 1 or info.compress_size > LIMIT:
            continue
        name_len, extra_len = struct.unpack_from("<HH", raw, info.header_offset + 26)
        start = info.header_offset + 30 + name_len + extra_len
        data = raw[start:start + info.compress_size]
        if info.compress_type == 6:
            options = (info.flag_bits >> 1) & 3
        elif 2 <= info.compress_type <= 5:
            options = info.compress_type - 2
        elif info.compress_type == 14:
            options = (info.flag_bits >> 1) & 1  # the end-of-stream marker
        elif info.compress_type in (9, 20):
            options = 1  # Deflate64; zstd under its first number
        else:
            options = 0
        save(target, bytes([options]) + struct.pack("<I", info.file_size) + data)


def encrypted_seeds(sources):
    """Small archives of the tools' ciphers over the small sources, password "secret"."""
    import tempfile
    files = ["one.txt", "small.txt", "dir/sub/nested.txt"]
    commands = {
        "infozip-zipcrypto.zip": ["zip", "-q", "-X", "-P", "secret", "{out}", *files],
        "7zz-zipcrypto.zip": ["7zz", "a", "-bd", "-bso0", "-tzip", "-psecret", "-mem=ZipCrypto",
                              "{out}", *files],
        "7zz-aes256.zip": ["7zz", "a", "-bd", "-bso0", "-tzip", "-psecret", "-mem=AES256",
                           "{out}", *files],
        "7zz-aes128-lzma.zip": ["7zz", "a", "-bd", "-bso0", "-tzip", "-psecret", "-mem=AES128",
                                "-mm=LZMA", "{out}", *files],
        "bsdtar-aes128.zip": ["bsdtar", "--format", "zip", "--passphrase", "secret", "--options",
                              "zip:encryption=aes128", "-cf", "{out}", *files],
    }
    with tempfile.TemporaryDirectory() as scratch:
        for name, command in commands.items():
            out = os.path.join(scratch, name)
            subprocess.run([out if part == "{out}" else part for part in command], cwd=sources,
                           check=True)
            save("encrypted", open(out, "rb").read())


def batch_seeds():
    """Small archives of several entries whose outcomes depend on the entries before them, for the
    target that extracts with several workers: duplicate names, a file and a directory of one
    name, a link and a file below it, many tiny entries, a cut-off copy (no directory) and
    traditional encryption with the password "secret"."""
    import io
    import tempfile

    def archive(entries):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data, method, mode in entries:
                info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 14, 5, 8))
                info.compress_type = method
                if mode:
                    info.create_system = 3
                    info.external_attr = mode << 16
                z.writestr(info, data)
        return buffer.getvalue()
    text = b"".join(b"line %d\n" % i for i in range(300))
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    mixed = archive([("a.txt", b"first", stored, 0o100644), ("d/", b"", stored, 0o40755),
                     ("d/text.txt", text, deflated, 0o100600), ("a.txt", b"second", deflated, 0),
                     ("run.sh", b"#!/bin/sh\n", stored, 0o100755)])
    save("batch", mixed)
    save("batch", mixed[:len(mixed) * 2 // 3])
    save("batch", archive([("same", b"file", stored, 0), ("same/", b"", stored, 0o40755),
                           ("same/x", b"below", stored, 0), ("ln", b"real", stored, 0o120777),
                           ("real/", b"", stored, 0o40755), ("ln/x", b"through", deflated, 0),
                           ("real/y", text[:500], deflated, 0o100644)]))
    save("batch", archive([(f"n/{i:02d}", b"%d" % i * (i % 5), deflated if i % 2 else stored, 0)
                           for i in range(64)]))
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in (("one.txt", b"A"), ("text.txt", text)):
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
        out = os.path.join(scratch, "encrypted.zip")
        subprocess.run(["zip", "-q", "-X", "-P", "secret", out, "one.txt", "text.txt"],
                       cwd=scratch, check=True)
        save("batch", open(out, "rb").read())


def main():
    archives = []
    for root in [TESTDATA, os.path.join(sys.argv[1], "archives")]:
        for folder, _dirs, files in os.walk(root):
            archives += [os.path.join(folder, f) for f in sorted(files) if ".zip" in f.lower()]
    for path in archives:
        if os.path.getsize(path) <= LIMIT:
            data = open(path, "rb").read()
            save("archives", data)
        entry_seeds(path)
    # Archives of today (ZIP64 records, data in front, extra fields) seed the whole-archive
    # targets; their entries are of the methods above and add nothing to the decoders' seeds.
    features = os.path.join(sys.argv[1], "features")
    for name in sorted(os.listdir(features)):
        path = os.path.join(features, name)
        if os.path.getsize(path) <= LIMIT:
            save("archives", open(path, "rb").read())
    for name in ZSTD_SOURCES:
        data = open(os.path.join(sys.argv[1], "src", name), "rb").read()
        stream = subprocess.run(["zstd", "-q", "-3", "-c"], input=data, capture_output=True,
                                check=True).stdout
        save("zstd", bytes([0]) + struct.pack("<I", len(data)) + stream)
    encrypted_seeds(os.path.join(sys.argv[1], "src"))
    batch_seeds()


main()
