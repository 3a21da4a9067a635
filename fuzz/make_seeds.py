#!/usr/bin/env python3
"""Fills fuzz/corpus/ with seeds taken from the project's test archives.

Usage: make_seeds.py TOOLDATA   (the folder the test suite's make_tool_archives.py made)

Whole archives of at most 64 KB (corpus/archives) seed the directory, listing and archive
targets (fuzz/targets.txt). Every entry of at most 64 KB of compressed data seeds the target of
its method, as the decoder targets read their input: one byte of options, four bytes of
uncompressed size, the compressed data. No tool here writes zstd into an archive, so the zstd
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


main()
