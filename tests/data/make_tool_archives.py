#!/usr/bin/env python3
"""Makes the archives of other tools that the tests extract, and manifests of what they hold.

Usage: make_tool_archives.py OUTDIR

OUTDIR/src/         the source files (deterministic)
OUTDIR/archives/    one archive per tool and setting
OUTDIR/content.tsv  archive, entry name, SHA-256 of the content, size  (files only)
OUTDIR/directory.tsv  the central directory as Python's zipfile reads it, one row per entry:
                    archive, index, name, method, flags, crc, compressed, uncompressed,
                    header offset, DOS date-time, external attributes, host system
OUTDIR/features/    archives with ZIP64 records, exact times, modes, links, data in front
OUTDIR/features.tsv what each entry of those must extract to (write_feature_manifest)
OUTDIR/streams/     large.bin (about 4 MB) and the xz, zstd and bzip2 streams of it that
                    make_streams lists, for the tests to put into archives of their own
OUTDIR/split/       split and cut archives, one set per directory (make_split_sets)
OUTDIR/split-sets.tsv  set, the file that stands for it, its files in disk order
OUTDIR/split.tsv    set, entry name, SHA-256 of the content, size, the first and the last part
                    (from 0) that the entry's local header, data and descriptor lie in
Nothing is made again while the script is unchanged and the stamp is there.
"""
import bz2
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

OUT = os.path.abspath(sys.argv[1])
SRC = os.path.join(OUT, "src")
ARC = os.path.join(OUT, "archives")
STAMP = os.path.join(OUT, ".stamp")
BIG_SIZE = 105 * 1024 * 1024  # more than 100 MB
FIXED_TIME = 1700000000  # 2023-11-14, so that DOS times are the same on every run


def script_hash():
    with open(__file__, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(path, data, root=None):
    full = os.path.join(root or SRC, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    os.utime(full, (FIXED_TIME, FIXED_TIME))


def pseudo_text(rng, size):
    words = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9)))
             for _ in range(800)]
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def make_sources():
    rng = random.Random(1951)
    write("empty.txt", b"")
    write("one.txt", b"A")
    write("small.txt", pseudo_text(rng, 100))
    write("text.txt", pseudo_text(rng, 120_000))           # larger than the 32 KB window
    write("random.bin", rng.randbytes(70_000))             # incompressible: stored blocks
    write("zeros.bin", bytes(300_000))                     # distance 1, length 258
    write("dir/sub/nested.txt", pseudo_text(rng, 5000))
    write("Übersicht.txt", "Grüße aus Köln\n".encode())
    # Mixed: text with runs and binary noise, for varied block types within one entry.
    mixed = b"".join(pseudo_text(rng, 3000) + bytes(rng.randint(0, 600)) + rng.randbytes(500)
                     for _ in range(40))
    write("mixed.bin", mixed)
    # For Deflate64: random blocks of 40 and 60 KB three times over each (matches from farther
    # back than deflate's 32 KB, with distance symbols 30 and 31) and a run of 100 KB of one byte.
    write("repeats.bin", rng.randbytes(40_000) * 3 + rng.randbytes(60_000) * 3 + b"R" * 100_000)


def make_big_source():
    rng = random.Random(100)
    blocks = [pseudo_text(rng, 1 << 20), rng.randbytes(1 << 20), bytes(1 << 20)]
    path = os.path.join(OUT, "big", "big.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        written = 0
        i = 0
        while written < BIG_SIZE:
            block = blocks[i % 3] if i % 5 else blocks[0][i % 4096:] + blocks[1][:i % 4096]
            f.write(block)
            written += len(block)
            i += 1
    os.utime(path, (FIXED_TIME, FIXED_TIME))


FILES = ["empty.txt", "one.txt", "small.txt", "text.txt", "random.bin", "zeros.bin",
         "mixed.bin", "dir/sub/nested.txt"]


def run(cmd, cwd=SRC, **kw):
    subprocess.run(cmd, cwd=cwd, check=True, **kw)


def info_zip(name, level, extra=()):
    run(["zip", "-q", "-X", f"-{level}", *extra, os.path.join(ARC, name), *FILES])


def info_zip_pipe(name, level):
    # Written to a pipe, zip cannot seek back: flag bit 3 and data descriptors with signature.
    with open(os.path.join(ARC, name), "wb") as out:
        zip_proc = subprocess.Popen(["zip", "-q", "-X", f"-{level}", "-", *FILES], cwd=SRC,
                                    stdout=subprocess.PIPE)
        shutil.copyfileobj(zip_proc.stdout, out)
        if zip_proc.wait() != 0:
            raise SystemExit("zip to a pipe failed")


class Unseekable:
    """A write-only stream that cannot seek or tell, as a pipe."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def python_zip(name, method, level=None, unseekable=False):
    path = os.path.join(ARC, name)
    with open(path, "wb") as raw:
        target = Unseekable(raw) if unseekable else raw
        with zipfile.ZipFile(target, "w", compression=method, compresslevel=level) as z:
            for f in FILES + ["Übersicht.txt"]:
                z.write(os.path.join(SRC, f), f)


def python_comments_duplicates(name):
    # Entry comments, extra fields and a duplicate name, all of which the walk must step over
    # or keep.
    import warnings
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(os.path.join(ARC, name), "w", zipfile.ZIP_STORED) as z:
        for index, (entry, data) in enumerate([("a.txt", b"first"), ("b.txt", b"second"),
                                              ("a.txt", b"third, same name")]):
            info = zipfile.ZipInfo(entry, date_time=(2023, 11, 14, 22, 13, 20))
            info.comment = f"comment of entry {index}".encode()
            info.extra = struct.pack("<HH", 0xCAFE, 6) + b"extra" + bytes([index])
            z.writestr(info, data)
        z.comment = b"archive comment"


def seven_zip(name, level):
    run(["7zz", "a", "-bd", "-bso0", "-tzip", f"-mx={level}", os.path.join(ARC, name), *FILES])


def python_lzma_block_edges(name):
    # LZMA entries (with their end marker) of prefixes of text.txt whose compressed data ends a
    # few bytes behind or in front of a multiple of 2048, the engine's input block: the stream's
    # last bytes reach the decoder in a call of their own, read block by block or from the
    # read-ahead. The prefixes are kept as sources edges/edge-R.txt, R the size modulo 2048.
    text = open(os.path.join(SRC, "text.txt"), "rb").read()
    wanted = {1, 2, 3, 4, 5, 2043, 2044, 2045, 2046, 2047}
    found = {}
    length = 5000
    while wanted - found.keys() and length < len(text):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("x", text[:length])
        rest = z.infolist()[0].compress_size % 2048
        if rest in wanted:
            found.setdefault(rest, length)
        length += 1
    for rest, length in found.items():
        write(f"edges/edge-{rest}.txt", text[:length])
    with zipfile.ZipFile(os.path.join(ARC, name), "w", zipfile.ZIP_LZMA) as z:
        for rest in sorted(found):
            z.write(os.path.join(SRC, f"edges/edge-{rest}.txt"), f"edges/edge-{rest}.txt")


def seven_zip_method(name, method, extra=(), files=FILES):
    # 7-Zip's encoders beyond deflate: Deflate64 (9); BZip2 (12); LZMA (14) with its end marker
    # (flag bit 1) or, with eos=off, without it; XZ (95); PPMd (98, which the engine refuses).
    run(["7zz", "a", "-bd", "-bso0", "-tzip", f"-mm={method}", *extra, os.path.join(ARC, name),
         *files])


def bsdtar_zip(name, extra=()):
    run(["bsdtar", "--format", "zip", *extra, "-cf", os.path.join(ARC, name), *FILES])


def sfx(name):
    # A DOS stub of 1000 bytes: 2 pages, 488 bytes in the last one; zip -A fixes the offsets.
    stub = bytearray(1000)
    stub[0:2] = b"MZ"
    struct.pack_into("<HH", stub, 2, 1000 - 512, 2)
    base = os.path.join(ARC, "sfx-base.zip")
    info_zip("sfx-base.zip", 6)
    with open(os.path.join(ARC, name), "wb") as f:
        f.write(stub)
        with open(base, "rb") as b:
            f.write(b.read())
    os.remove(base)
    run(["zip", "-q", "-A", os.path.join(ARC, name)], cwd=ARC)


def encrypted(name):
    run(["zip", "-q", "-X", "-P", "secret", os.path.join(ARC, name), "small.txt", "text.txt"])


PASSWORD = "secret"  # of every encrypted archive


def info_zip_encrypted(name, level):
    # Encrypting as it writes, zip sets flag bit 3 on every entry: the headers' check byte is
    # the DOS time's high byte.
    run(["zip", "-q", "-X", f"-{level}", "-P", PASSWORD, os.path.join(ARC, name), *FILES])


def seven_zip_encrypted(name, cipher, method):
    # cipher: ZipCrypto (no descriptors: the CRC-32's high byte is the check byte), AES128,
    # AES192, AES256 (AE-2); method: Copy (stored), Deflate, BZip2 or LZMA.
    run(["7zz", "a", "-bd", "-bso0", "-tzip", f"-p{PASSWORD}", f"-mem={cipher}", f"-mm={method}",
         os.path.join(ARC, name), *FILES])


def bsdtar_encrypted(name, cipher, compression):
    # cipher: zipcrypt, aes128, aes256 (AE-1, AE-2 for files under 20 bytes); descriptors on
    # every entry, and the empty file is stored without encryption.
    bsdtar_zip(name, ["--passphrase", PASSWORD, "--options",
                      f"zip:encryption={cipher},zip:compression={compression}"])


def big(name):
    run(["zip", "-q", "-X", "-1", os.path.join(ARC, name), "big.bin"], cwd=os.path.join(OUT, "big"))


# Archives of today's tools with what today's archives carry: ZIP64 records, exact times, Unix
# modes, symbolic links, data in front of the archive. Made from their own source tree in
# OUTDIR/features-src; what each entry must extract to goes to features.tsv.
FEATURES_SRC = os.path.join(OUT, "features-src")
FEATURES = os.path.join(OUT, "features")
FEATURE_TIME_NS = 1614834367123456789  # 2021-03-04 05:06:07.123456789 UTC


def make_feature_sources():
    def put(path, data, mode):
        full = os.path.join(FEATURES_SRC, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, mode)
        os.utime(full, ns=(FEATURE_TIME_NS, FEATURE_TIME_NS))
    rng = random.Random(64)
    put("run.sh", b"#!/bin/sh\necho hello\n", 0o755)
    put("private/notes.txt", pseudo_text(rng, 20_000), 0o600)
    put("shared/readme.txt", pseudo_text(rng, 3_000), 0o644)
    put("七个房间.txt", "七个房间\n".encode(), 0o644)
    put("data.bin", rng.randbytes(50_000), 0o640)
    os.symlink("shared/readme.txt", os.path.join(FEATURES_SRC, "link-inside"))
    os.symlink("../readme.txt", os.path.join(FEATURES_SRC, "shared/link-up"))
    os.symlink("../../etc/hostname", os.path.join(FEATURES_SRC, "link-outside"))
    os.symlink("/etc/hostname", os.path.join(FEATURES_SRC, "link-absolute"))
    for d in ("private", "shared"):
        os.utime(os.path.join(FEATURES_SRC, d), ns=(FEATURE_TIME_NS, FEATURE_TIME_NS))


def feature_zip(name, command):
    run([*command, os.path.join(FEATURES, name), "."], cwd=FEATURES_SRC)


def zip64_stream(name):
    # zip -fz writes ZIP64 records for input of unknown size, here standard input.
    with open(os.path.join(FEATURES_SRC, "data.bin"), "rb") as data:
        run(["zip", "-q", "-fz", os.path.join(FEATURES, name), "-"], stdin=data)


def python_zip64_stream(name):
    # Written to a stream that cannot seek: flag bit 3, ZIP64 extra fields and data descriptors
    # with 64-bit sizes.
    with open(os.path.join(FEATURES, name), "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
            for entry in ("data.bin", "shared/readme.txt"):
                with z.open(entry, "w", force_zip64=True) as f:
                    with open(os.path.join(FEATURES_SRC, entry), "rb") as source:
                        f.write(source.read())


def python_zip64(name, entries):
    # ZIP64 extra fields on every entry; with more than 65535 entries, a ZIP64 end record too.
    with zipfile.ZipFile(os.path.join(FEATURES, name), "w", zipfile.ZIP_DEFLATED) as z:
        for index in range(entries):
            with z.open(f"n/{index // 1000:03d}/{index}", "w", force_zip64=True) as f:
                f.write(str(index).encode())
        z.write(os.path.join(FEATURES_SRC, "data.bin"), "data.bin")


def prepended(name, base, prefix):
    # Data in front of an archive whose offsets do not count it, as `cat` makes it.
    with open(os.path.join(FEATURES, name), "wb") as out:
        out.write(prefix)
        with open(os.path.join(FEATURES, base), "rb") as b:
            out.write(b.read())


def pe_program():
    # The headers of a small Windows program: a DOS stub whose image does not end where the
    # archive starts, then the PE signature and a file header.
    stub = bytearray(0x200)
    stub[0:2] = b"MZ"
    struct.pack_into("<HH", stub, 2, 0x90, 3)  # 2 pages + 0x90: the image ends at 0x490
    struct.pack_into("<I", stub, 0x3C, 0x80)   # e_lfanew
    stub[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HH", stub, 0x84, 0x14C, 0)  # i386, no sections
    return bytes(stub) + bytes(range(256)) * 8


def write_feature_manifest():
    """archive, entry name, kind (file, dir, link: a link made as one, link-as-file: a link to
    outside the tree, written as a file holding its target), SHA-256, permissions, UTC seconds
    or -, link target: what each entry of each feature archive must extract to."""
    rows = []
    for archive in sorted(os.listdir(FEATURES)):
        with zipfile.ZipFile(os.path.join(FEATURES, archive)) as z:
            for info in z.infolist():
                name = info.filename
                if not info.flag_bits & 0x800 and info.create_system == 3:
                    name = name.encode("cp437").decode("utf-8")  # names from Unix as stored
                name = name[2:] if name.startswith("./") else name
                if name in ("", "./"):
                    continue
                source = os.path.join(FEATURES_SRC, name.rstrip("/"))
                exact = archive.split("-")[0] in ("infozip", "7zz", "bsdtar", "script", "pe")
                if name.startswith("n/"):
                    digest = hashlib.sha256(str(int(name.split("/")[-1])).encode()).hexdigest()
                    rows.append([archive, name, "file", digest, "-", "-", "-"])
                    continue
                if name == "-":  # standard input: data.bin
                    digest = sha256_file(os.path.join(FEATURES_SRC, "data.bin"))
                    rows.append([archive, name, "file", digest, "-", "-", "-"])
                    continue
                st = os.lstat(source)
                seconds = str(st.st_mtime_ns // 1_000_000_000) if exact else "-"
                if os.path.islink(source):
                    target = os.readlink(source)
                    inside = not os.path.isabs(target) and not os.path.normpath(
                        os.path.join(os.path.dirname(name), target)).startswith("..")
                    rows.append([archive, name, "link" if inside else "link-as-file", "-", "-",
                                 "-", target])
                    continue
                # The permissions the archive records for an entry made on Unix.
                perms = (format(info.external_attr >> 16 & 0o777, "o")
                         if info.create_system == 3 and info.external_attr >> 16 else "-")
                if os.path.isdir(source):
                    rows.append([archive, name, "dir", "-", perms, "-", "-"])
                else:
                    rows.append([archive, name, "file", sha256_file(source), perms, seconds, "-"])
    with open(os.path.join(OUT, "features.tsv"), "w", encoding="utf-8") as f:
        for row in rows:
            f.write("\t".join(map(str, row)) + "\n")


def make_feature_archives():
    os.makedirs(FEATURES)
    make_feature_sources()
    feature_zip("infozip-features.zip", ["zip", "-q", "-r", "-y", "-6"])
    feature_zip("7zz-ntfs.zip", ["7zz", "a", "-bd", "-bso0", "-tzip", "-mtc=on", "-snl"])
    run(["bsdtar", "--format", "zip", "-cf", os.path.join(FEATURES, "bsdtar-features.zip"), "."],
        cwd=FEATURES_SRC)
    zip64_stream("infozip-zip64-stdin.zip")
    python_zip64_stream("python-zip64-stream.zip")
    python_zip64("python-zip64-70000.zip", 70_000)
    prepended("script-prepended.zip", "infozip-features.zip",
              b"#!/bin/sh\necho 'an installer'\nexit 0\n")
    prepended("pe-prepended.zip", "7zz-ntfs.zip", pe_program())
    write_feature_manifest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# Streams of the xz and zstd tools (and Python's bzip2) over about 4 MB of text, random bytes and
# runs of zeros: many times the engine's read-ahead and output pieces, an xz block of 1 MiB and a
# bzip2 block of 900 KB. The tests put them into archives with their own ZIP writer.
STREAMS = os.path.join(OUT, "streams")
STREAM_COMMANDS = {
    "xz-crc64.xz": ["xz", "-6", "-T1", "--check=crc64", "-c"],
    "xz-blocks-crc32.xz": ["xz", "-1", "-T1", "--block-size=1MiB", "--check=crc32", "-c"],
    "xz-x86-sha256.xz": ["xz", "-T1", "--x86", "--lzma2=preset=0", "--check=sha256", "-c"],
    "xz-nocheck.xz": ["xz", "-0", "-T1", "--check=none", "-c"],
    "zstd-3.zst": ["zstd", "-q", "-3", "-c"],
    "zstd-12-nocheck.zst": ["zstd", "-q", "-12", "--no-check", "-c"],
    "zstd-long26.zst": ["zstd", "-q", "-5", "--long=26", "-c"],
    "zstd-size.zst": ["zstd", "-q", "-3", "-c", "--stream-size={size}"],
}


def make_streams():
    os.makedirs(STREAMS)
    rng = random.Random(95)
    text = open(os.path.join(SRC, "text.txt"), "rb").read()
    mixed = open(os.path.join(SRC, "mixed.bin"), "rb").read()
    content = b"".join(text + rng.randbytes(20000) + bytes(30000 + r) + mixed for r in range(12))
    large = os.path.join(STREAMS, "large.bin")
    with open(large, "wb") as f:
        f.write(content)
    for name, command in STREAM_COMMANDS.items():
        command = [part.format(size=len(content)) for part in command]
        with open(large, "rb") as source, open(os.path.join(STREAMS, name), "wb") as out:
            subprocess.run(command, stdin=source, stdout=out, check=True)
    with open(os.path.join(STREAMS, "python.bz2"), "wb") as f:
        f.write(bz2.compress(content))


# Methods whose entries Python's zipfile decodes itself; the others' digests are their sources'.
PYTHON_DECODES = {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA}


def write_manifests():
    content = []
    directory = []
    big_hash = sha256_file(os.path.join(OUT, "big", "big.bin"))
    for archive in sorted(os.listdir(ARC)):
        with zipfile.ZipFile(os.path.join(ARC, archive)) as z:
            for index, info in enumerate(z.infolist()):
                y, mo, d, h, mi, s = info.date_time
                dos = ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)
                directory.append([archive, index, info.filename, info.compress_type, info.flag_bits,
                                  info.CRC, info.compress_size, info.file_size, info.header_offset,
                                  dos, info.external_attr & 0xFF, info.create_system])
                if info.is_dir():
                    continue
                if info.filename == "big.bin":
                    digest = big_hash
                elif info.flag_bits & 1 or info.compress_type not in PYTHON_DECODES:
                    digest = hashlib.sha256(open(os.path.join(SRC, info.filename), "rb").read()).hexdigest()
                else:
                    digest = hashlib.sha256(z.read(info)).hexdigest()
                content.append([archive, info.filename, digest, info.file_size])
    with open(os.path.join(OUT, "content.tsv"), "w", encoding="utf-8") as f:
        for row in content:
            f.write("\t".join(map(str, row)) + "\n")
    with open(os.path.join(OUT, "directory.tsv"), "w", encoding="utf-8") as f:
        for row in directory:
            f.write("\t".join(map(str, row)) + "\n")


# Archives in several files: split sets as zip -s writes them (name.z01, name.z02, ...,
# name.zip, whose records count offsets from the start of their own part) and archives cut
# into pieces (name.zip.001, name.zip.002, ...: 7-Zip's volumes and split -b). Each set lives in
# a directory of its own below OUTDIR/split; the entries run from a few bytes to several parts,
# so that some lie within one part and others cross part boundaries, and the last part of a
# split set holds several whole entries behind the end of a large one.
SPLIT_SRC = os.path.join(OUT, "split-src")
SPLIT = os.path.join(OUT, "split")
SPLIT_FILES = ["tiny.txt", "dir/nested.txt", "text.txt", "big.bin", "mixed.bin",
               "tail-1.txt", "tail-2.bin", "tail-3.txt", "tail-4.txt"]


def make_split_sources():
    rng = random.Random(6402)

    def put(name, data):
        write(name, data, SPLIT_SRC)
    put("tiny.txt", b"tiny\n")
    put("dir/nested.txt", pseudo_text(rng, 3000))
    put("text.txt", pseudo_text(rng, 90_000))
    put("big.bin", rng.randbytes(200_000))  # incompressible: several parts long
    put("mixed.bin", b"".join(pseudo_text(rng, 2000) + rng.randbytes(1500) for _ in range(12)))
    put("tail-1.txt", pseudo_text(rng, 700))
    put("tail-2.bin", rng.randbytes(4000))
    put("tail-3.txt", b"")
    put("tail-4.txt", pseudo_text(rng, 12_000))


def split_entry_source(name):
    return os.path.join(SPLIT_SRC, "big.bin" if name == "-" else name)


def split_set_dir(name):
    path = os.path.join(SPLIT, name)
    os.makedirs(path)
    return path


def info_zip_split(name, options, stdin=None):
    # With -sp zip pauses after each part for the next disk (its prompts are answered from
    # standard input here) and, as it cannot go back into a part it has closed, writes data
    # descriptors. (-fd with -s leaves the first part under a temporary name in zip 3.0.)
    directory = split_set_dir(name)
    command = ["zip", "-q", "-X", *options, os.path.join(directory, name + ".zip"), *SPLIT_FILES]
    subprocess.run(command, cwd=SPLIT_SRC, check=True, input=stdin, stdout=subprocess.DEVNULL)


def info_zip_split_from_stdin(name):
    # An entry read from standard input ("-"): its sizes are not known when its local header is
    # written, which therefore carries a ZIP64 block; zip goes back to fill it in where it can.
    directory = split_set_dir(name)
    with open(os.path.join(SPLIT_SRC, "big.bin"), "rb") as data:
        subprocess.run(["zip", "-q", "-X", "-s", "64k", os.path.join(directory, name + ".zip"),
                        "tiny.txt", "-", "tail-1.txt", "tail-2.bin"],
                       cwd=SPLIT_SRC, stdin=data, check=True)


def seven_zip_volumes(name):
    directory = split_set_dir(name)
    run(["7zz", "a", "-bd", "-bso0", "-tzip", "-v64k", os.path.join(directory, name + ".zip"),
         *SPLIT_FILES], cwd=SPLIT_SRC)


def cut_into_pieces(directory, whole):
    run(["split", "-b", "64k", "-d", "-a", "3", "--numeric-suffixes=1", whole, whole + "."],
        cwd=directory)
    os.remove(whole)


def info_zip_cut(name):
    directory = split_set_dir(name)
    whole = os.path.join(directory, name + ".zip")
    run(["zip", "-q", "-X", "-6", whole, *SPLIT_FILES], cwd=SPLIT_SRC)
    cut_into_pieces(directory, whole)


def seven_zip_cut(name):
    directory = split_set_dir(name)
    whole = os.path.join(directory, name + ".zip")
    run(["7zz", "a", "-bd", "-bso0", "-tzip", whole, *SPLIT_FILES], cwd=SPLIT_SRC)
    cut_into_pieces(directory, whole)


def split_parts(directory):
    """The set's files in disk order (name.z01, ..., name.zip; name.zip.001, ...), and the file
    that stands for the set."""
    names = sorted(os.listdir(directory))
    if names[0].endswith(".001"):
        return names, names[0]
    last = [n for n in names if n.endswith(".zip")]
    return [n for n in names if n not in last] + last, last[0]


def split_layout(directory, parts):
    """The entries of a set in directory order: name, first and last part index of the bytes
    from its local header up to the next record (its data and descriptor included)."""
    data = b""
    starts = []
    for part in parts:
        starts.append(len(data))
        with open(os.path.join(directory, part), "rb") as f:
            data += f.read()
    end = data.rfind(b"PK\x05\x06")
    this_disk, directory_disk, _, count, _, directory_offset = struct.unpack_from(
        "<HHHHII", data, end + 4)
    # A split set counts offsets from the start of each part; the pieces of a cut archive
    # count them from the start of the whole.
    disk_start = starts if this_disk > 0 else [0]

    def part_of(offset):
        return max(i for i, start in enumerate(starts) if start <= offset)
    at = disk_start[directory_disk] + directory_offset
    entries = []
    for _ in range(count):
        assert data[at:at + 4] == b"PK\x01\x02"
        name_length, extra_length, comment_length, disk = struct.unpack_from("<HHHH", data, at + 28)
        offset = struct.unpack_from("<I", data, at + 42)[0]
        assert offset != 0xFFFFFFFF  # no ZIP64 offsets in sets this small
        name = data[at + 46:at + 46 + name_length].decode()
        entries.append([name, disk_start[disk] + offset])
        at += 46 + name_length + extra_length + comment_length
    behind = disk_start[directory_disk] + directory_offset
    for entry, following in zip(entries, [e[1] for e in entries[1:]] + [behind]):
        entry[1:] = [part_of(entry[1]), part_of(following - 1)]
    return entries


def check_split_set(directory, main, layout):
    # What the set holds, as 7-Zip reads it (it reads both kinds of sets as one archive).
    unpacked = os.path.join(OUT, "split-check")
    run(["7zz", "x", "-bd", "-bso0", "-y", f"-o{unpacked}", main], cwd=directory)
    for entry, _, _ in layout:
        with open(os.path.join(unpacked, entry), "rb") as f, \
                open(split_entry_source(entry), "rb") as source:
            assert f.read() == source.read(), (directory, entry)
    shutil.rmtree(unpacked)


def make_split_sets():
    make_split_sources()
    info_zip_split("infozip-64k", ["-6", "-s", "64k"])
    info_zip_split("infozip-100k-stored", ["-0", "-s", "100k"])
    info_zip_split("infozip-64k-descriptors", ["-6", "-s", "64k", "-sp"], stdin=b"\n" * 64)
    info_zip_split("infozip-64k-descriptors-stored", ["-0", "-s", "64k", "-sp"], stdin=b"\n" * 64)
    info_zip_split_from_stdin("infozip-64k-stdin")
    seven_zip_volumes("7zz-volumes-64k")
    info_zip_cut("infozip-cut-64k")
    seven_zip_cut("7zz-cut-64k")
    sets, rows = [], []
    for name in sorted(os.listdir(SPLIT)):
        directory = os.path.join(SPLIT, name)
        parts, main = split_parts(directory)
        layout = split_layout(directory, parts)
        check_split_set(directory, main, layout)
        # Every set has middle parts and entries that cross a part boundary, and those of
        # zip -s a last part with whole entries; the tests rely on it.
        assert len(parts) >= 3 and any(first != last for _, first, last in layout), name
        if not main.endswith(".001"):
            assert sum(first == len(parts) - 1 for _, first, _ in layout) >= 2, name
        sets.append([name, main, *parts])
        for entry, first, last in layout:
            source = split_entry_source(entry)
            rows.append([name, entry, sha256_file(source), os.path.getsize(source), first, last])
    with open(os.path.join(OUT, "split-sets.tsv"), "w", encoding="utf-8") as f:
        for row in sets:
            f.write("\t".join(row) + "\n")
    with open(os.path.join(OUT, "split.tsv"), "w", encoding="utf-8") as f:
        for row in rows:
            f.write("\t".join(map(str, row)) + "\n")


def main():
    if os.path.exists(STAMP) and open(STAMP).read() == script_hash():
        return
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(ARC)
    make_sources()
    make_big_source()
    info_zip("infozip-l1.zip", 1)
    info_zip("infozip-l6.zip", 6)
    info_zip("infozip-l9.zip", 9)
    info_zip("infozip-stored.zip", 0)
    run(["zip", "-q", "-X", "-r", "-6", os.path.join(ARC, "infozip-recursive.zip"), "dir", "text.txt"])
    info_zip_pipe("infozip-pipe-deflated.zip", 6)
    info_zip_pipe("infozip-pipe-stored.zip", 0)
    python_zip("python-l1.zip", zipfile.ZIP_DEFLATED, 1)
    python_zip("python-l9.zip", zipfile.ZIP_DEFLATED, 9)
    python_zip("python-stored.zip", zipfile.ZIP_STORED)
    python_zip("python-stream-deflated.zip", zipfile.ZIP_DEFLATED, 6, unseekable=True)
    python_zip("python-stream-stored.zip", zipfile.ZIP_STORED, unseekable=True)
    python_comments_duplicates("python-comments-duplicates.zip")
    seven_zip("7zz-mx9.zip", 9)
    seven_zip("7zz-mx1.zip", 1)
    seven_zip_method("7zz-deflate64.zip", "Deflate64", files=FILES + ["repeats.bin"])
    seven_zip_method("7zz-deflate64-mx9.zip", "Deflate64", ["-mx=9"], FILES + ["repeats.bin"])
    seven_zip_method("7zz-bzip2.zip", "BZip2")
    seven_zip_method("7zz-lzma.zip", "LZMA")
    seven_zip_method("7zz-lzma-noeos.zip", "LZMA:eos=off")
    seven_zip_method("7zz-xz.zip", "XZ")
    seven_zip_method("7zz-ppmd.zip", "PPMd")
    python_zip("python-bzip2.zip", zipfile.ZIP_BZIP2)
    python_zip("python-lzma.zip", zipfile.ZIP_LZMA)
    python_lzma_block_edges("python-lzma-edges.zip")
    python_zip("python-stream-bzip2.zip", zipfile.ZIP_BZIP2, unseekable=True)
    python_zip("python-stream-lzma.zip", zipfile.ZIP_LZMA, unseekable=True)
    bsdtar_zip("bsdtar.zip")
    bsdtar_zip("bsdtar-stored.zip", ["--options", "zip:compression=store"])
    sfx("infozip-sfx.exe.zip")
    encrypted("infozip-encrypted.zip")
    info_zip_encrypted("infozip-zipcrypto-stored.zip", 0)
    info_zip_encrypted("infozip-zipcrypto-deflated.zip", 6)
    seven_zip_encrypted("7zz-zipcrypto-deflated.zip", "ZipCrypto", "Deflate")
    seven_zip_encrypted("7zz-zipcrypto-bzip2.zip", "ZipCrypto", "BZip2")
    seven_zip_encrypted("7zz-zipcrypto-stored.zip", "ZipCrypto", "Copy")
    bsdtar_encrypted("bsdtar-zipcrypto-stored.zip", "zipcrypt", "store")
    seven_zip_encrypted("7zz-aes128-stored.zip", "AES128", "Copy")
    seven_zip_encrypted("7zz-aes192-stored.zip", "AES192", "Copy")
    seven_zip_encrypted("7zz-aes256-stored.zip", "AES256", "Copy")
    seven_zip_encrypted("7zz-aes256-deflated.zip", "AES256", "Deflate")
    seven_zip_encrypted("7zz-aes256-bzip2.zip", "AES256", "BZip2")
    seven_zip_encrypted("7zz-aes192-lzma.zip", "AES192", "LZMA")
    bsdtar_encrypted("bsdtar-aes128-stored.zip", "aes128", "store")
    bsdtar_encrypted("bsdtar-aes256-stored.zip", "aes256", "store")
    bsdtar_encrypted("bsdtar-aes128-deflated.zip", "aes128", "deflate")
    bsdtar_encrypted("bsdtar-zipcrypto-deflated.zip", "zipcrypt", "deflate")
    big("infozip-big.zip")
    write_manifests()
    make_feature_archives()
    make_streams()
    make_split_sets()
    with open(STAMP, "w") as f:
        f.write(script_hash())


main()
