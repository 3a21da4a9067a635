#!/usr/bin/env python3
"""kavunzip-cli with several workers against one: every archive the suite has, extracted and
tested with -j 2, 4 and 16 (and with no -j, the program's default), must give what -j 1 gives:
the same tree (names, kinds, bytes, permission bits, modification times to the nanosecond, link
targets, and no temporary file left over), the same standard output and error and the same exit
code.

The archives: the tools' archives, feature archives and split sets that make_tool_archives.py
made, the fixtures in tests/data, the fuzz targets' whole-archive seeds and past findings, and
crafted ones made here: a few thousand small entries, duplicate names, a file and a directory of
one name, a link and then a file below it, records that overlap, a bomb of records on one header,
entries cut short, a damaged directory and none at all. The runs also cover passwords on standard
input (right and wrong), --include/--exclude, --keep-existing into a filled target, an archive
on standard input, and several archives into one target in one run.

Directories get no stamp of the archive's, nor do links whose entries hold only a DOS time: their
times come from the clock, and compare as "made during the run".

Usage: test_workers.py CLI TOOLDATA TESTDATA FUZZDIR [--quick]
--quick (the sanitizer builds): -j 4 against -j 1 alone, without the 100 MB archive.
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

CLI, TOOLDATA, TESTDATA, FUZZDIR = sys.argv[1:5]
QUICK = "--quick" in sys.argv[5:]
ARCHIVES = os.path.join(TOOLDATA, "archives")
FEATURES = os.path.join(TOOLDATA, "features")
SPLIT = os.path.join(TOOLDATA, "split")
PASSWORD = b"secret"  # of every encrypted archive the tools made
JOBS = ["4"] if QUICK else ["2", "4", "16", None]  # None: no -j at all
# The archive of 70,000 entries is left out for its time alone (it writes 70,000 files ten times);
# the few thousand of the crafted one do for many entries.
SLOW = {"python-zip64-70000.zip"} | ({"infozip-big.zip"} if QUICK else set())
MANY = 3000
# Files take their times from the kernel's coarse clock, which may lag the one read here.
CLOCK_SLACK_NS = 100_000_000


def run(args, stdin_bytes=None, stdin_file=None):
    if stdin_file is not None:
        with open(stdin_file, "rb") as f:
            return subprocess.run([CLI, *args], stdin=f, capture_output=True,
                                  env={**os.environ, "LC_ALL": "C.UTF-8", "TZ": "UTC"})
    return subprocess.run([CLI, *args], capture_output=True, input=stdin_bytes,
                          stdin=subprocess.DEVNULL if stdin_bytes is None else None,
                          env={**os.environ, "LC_ALL": "C.UTF-8", "TZ": "UTC"})


def tree(root, since):
    """Every path below root (as bytes): its kind, permission bits, time and content. A time from
    the clock (at or after since, the start of the run) is "now": directories and what else has
    no stamp of the archive's get the time they are made at."""
    def stamp(info):
        return "now" if info.st_mtime_ns >= since else info.st_mtime_ns
    found = {}
    if not os.path.lexists(root):
        return None
    root = os.fsencode(root)
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path), stamp(info))
            elif os.path.isdir(path):
                found[relative] = ("dir", info.st_mode & 0o7777, stamp(info))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                found[relative] = ("file", info.st_mode & 0o7777, stamp(info), digest)
            else:
                found[relative] = ("other", info.st_mode)
    return found


# A small ZIP writer for layouts no tool makes: central records on any local header, sizes and
# CRC-32 that lie, Unix modes and exact times.
DOS_STAMP = (2024 - 1980) << 25 | 5 << 21 | 6 << 16 | 14 << 11 | 5 << 5 | 4


def ntfs_times(ns):
    """The NTFS extra field with one time for all three stamps, in 100 ns since 1601."""
    ticks = ns // 100 + 116444736000000000
    return struct.pack("<HHIHH3Q", 0x000A, 32, 0, 1, 24, ticks, ticks, ticks)


class Entry:
    def __init__(self, name, content, deflate=False, mode=None, ns=None, crc=None, size=None):
        self.name = name.encode()
        self.content = content
        self.method = 8 if deflate else 0
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        self.data = compressor.compress(content) + compressor.flush() if deflate else content
        self.crc = zlib.crc32(content) if crc is None else crc
        self.size = len(content) if size is None else size
        self.mode = mode
        self.extra = ntfs_times(ns) if ns is not None else b""


def build(path, entries, records=None, cut=None):
    """Writes the entries' local headers and data one after the other, then a central record for
    each index of records (default: every entry once), then the end record; cut: only so many
    bytes of it all."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    out = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(out))
        out += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, 0x800, e.method, DOS_STAMP, e.crc,
                           len(e.data), e.size, len(e.name), len(e.extra))
        out += e.name + e.extra + e.data
    start = len(out)
    indexes = range(len(entries)) if records is None else records
    for i in indexes:
        e = entries[i]
        host = 3 << 8 if e.mode is not None else 0
        attributes = (e.mode or 0) << 16
        out += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, host | 20, 20, 0x800, e.method,
                           DOS_STAMP, e.crc, len(e.data), e.size, len(e.name), len(e.extra), 0,
                           0, 0, attributes, offsets[i])
        out += e.name + e.extra
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(indexes), len(indexes),
                       len(out) - start, start, 0)
    with open(path, "wb") as f:
        f.write(bytes(out[:cut] if cut is not None else out))
    return path


FILE, DIR, LINK = 0o100000, 0o040000, 0o120000


def many_entries(path):
    """MANY small entries in 30 folders, stored and deflated, of several modes and exact times."""
    entries = []
    for i in range(MANY):
        content = (f"entry {i}\n" * (i % 23)).encode()
        entries.append(Entry(f"d{i % 30:02d}/f{i:05d}.txt", content, deflate=i % 3 != 0,
                             mode=FILE | (0o755 if i % 7 == 0 else 0o640 if i % 5 == 0 else 0o644),
                             ns=1_600_000_000_123_456_700 + i * 1_000_000_007 // 100 * 100))
    return build(path, entries)


def crafted(folder):
    """name: (path, what -j 1 must exit with for extract): the layouts the engine must refuse or
    salvage in order, so that its decisions depend on the entries before."""
    def at(name):
        return os.path.join(folder, name)
    text = b"".join(b"line %d of the text\n" % i for i in range(4000))
    made = {}
    made["many"] = (many_entries(at("many.zip")), 0)
    made["duplicates"] = (build(at("duplicates.zip"), [
        Entry("a.txt", b"first"), Entry("d/x.txt", b"one", deflate=True),
        Entry("a.txt", b"second, longer", deflate=True), Entry("d/x.txt", b"two"),
        Entry("a.txt", b"third")]), 0)
    made["file-and-directory"] = (build(at("file-and-directory.zip"), [
        Entry("same", b"a file first"), Entry("same/", b"", mode=DIR | 0o755),
        Entry("same/inner.txt", b"below the file"), Entry("other/", b"", mode=DIR | 0o700),
        Entry("other", b"a file where the directory is"), Entry("other/ok.txt", b"fine")]), 1)
    made["link-then-file"] = (build(at("link-then-file.zip"), [
        Entry("real/", b"", mode=DIR | 0o755), Entry("ln", b"real", mode=LINK | 0o777),
        Entry("ln/below.txt", b"through the link", mode=FILE | 0o644),
        Entry("real/ok.txt", b"beside it", mode=FILE | 0o600),
        Entry("up", b"../outside", mode=LINK | 0o777), Entry("up/x.txt", b"never")]), 1)
    # Central records on one local header, the zip bomb's shape: each refused, the others kept.
    bomb = [Entry("before.txt", b"before"), Entry("bomb.bin", bytes(1 << 20), deflate=True),
            Entry("after.txt", b"after")]
    made["records-on-one-header"] = (
        build(at("records-on-one-header.zip"), bomb, records=[0] + [1] * 50 + [2]), 1)
    # Stored data declared longer than it is, into the next local header; a CRC-32 that lies;
    # output beyond the declared size.
    overlap = [Entry("a.txt", b"aaaa"), Entry("long.txt", b"short", size=5),
               Entry("b.txt", b"bbbb"), Entry("crc.txt", b"checked", crc=1),
               Entry("more.txt", text, deflate=True, size=100), Entry("c.txt", b"cccc")]
    overlap[1].data = b"short"
    overlap_path = build(at("overlap.zip"), overlap)
    with open(overlap_path, "r+b") as f:  # long.txt's header and central record claim 500
        raw = bytearray(f.read())
        local = raw.find(b"PK\x03\x04", raw.find(b"aaaa"))
        struct.pack_into("<II", raw, local + 18, 500, 500)
        central = raw.rfind(b"long.txt") - 46
        struct.pack_into("<II", raw, central + 20, 500, 500)
        f.seek(0)
        f.write(raw)
    made["overlap"] = (overlap_path, 1)
    names = [Entry(f"t/{i:02d}-{'x' * i}.txt", text[:i * 997], deflate=i % 2 == 0,
                   mode=FILE | 0o644) for i in range(1, 12)]
    whole = build(at("whole.zip"), names)
    with open(whole, "rb") as f:
        raw = f.read()
    # Cut inside the seventh entry's data: no end record, salvaged from the local headers.
    seventh = raw.find(b"t/07-")
    made["cut-short"] = (build(at("cut-short.zip"), names, cut=seventh + 200), 1)
    # Every byte there, the end record's signature spoilt: the walk over the local headers.
    no_end = bytearray(raw)
    no_end[raw.rfind(b"PK\x05\x06")] ^= 0xFF
    with open(at("no-end-record.zip"), "wb") as f:
        f.write(no_end)
    made["no-end-record"] = (at("no-end-record.zip"), 1)
    # The fifth central record spoilt: the directory ends there.
    damaged = bytearray(raw)
    fifth = [i for i in range(len(raw)) if raw.startswith(b"PK\x01\x02", i)][4]
    damaged[fifth + 2] ^= 0xFF
    with open(at("directory-damaged.zip"), "wb") as f:
        f.write(damaged)
    made["directory-damaged"] = (at("directory-damaged.zip"), 1)
    # Directory entries among the files below them: before them, after them, twice with two
    # modes, one that a later file of its name meets, and one below a file.
    below = [Entry(f"top/sub/f{i:03d}.txt", b"below %d\n" % i * (i % 5), deflate=i % 2 == 1,
                   mode=FILE | 0o640) for i in range(120)]
    made["directory-entries"] = (build(at("directory-entries.zip"), [
        Entry("late/x.txt", b"before its directory"), Entry("top/", b"", mode=DIR | 0o750),
        Entry("top/sub/", b"", mode=DIR | 0o700)] + below + [
        Entry("late/", b"", mode=DIR | 0o705), Entry("top/", b"", mode=DIR | 0o755),
        Entry("top/sub", b"a file where the directory is"), Entry("top/sub/late.txt", b"late"),
        Entry("plain", b"a file"), Entry("plain/inner/", b"", mode=DIR | 0o755),
        Entry("plain/inner/x.txt", b"never")]), 1)
    # Long entries behind many small ones, which a batch on workers begins first where nothing
    # before them shares their path: one with the name of an earlier entry, one below an
    # earlier file, one below an earlier directory entry, one whose CRC-32 lies, and free ones.
    noise = random.Random(7)
    def long_data(size):
        return noise.randbytes(size)
    small = [Entry(f"s/{i:03d}.txt", b"small %d\n" % i * (i % 9), deflate=i % 2 == 0)
             for i in range(200)]
    made["long-entries-last"] = (build(at("long-entries-last.zip"), [
        Entry("dup.bin", b"the first dup"), Entry("blocker", b"a file"),
        Entry("kept/", b"", mode=DIR | 0o700)] + small + [
        Entry("dup.bin", long_data(300_000)), Entry("blocker/long.bin", long_data(300_000)),
        Entry("kept/long.bin", long_data(400_000), mode=FILE | 0o600),
        Entry("lies.bin", long_data(300_000), crc=1), Entry("free/long.bin", long_data(600_000)),
        Entry("solo.bin", long_data(500_000), deflate=True)]), 1)
    # Names that try to leave the target or name nothing.
    made["hostile-names"] = (build(at("hostile-names.zip"), [
        Entry("../escape.txt", b"x"), Entry("ok/../../up.txt", b"x"), Entry(".", b"x"),
        Entry("fine.txt", b"fine"), Entry("/abs.txt", b"absolute"), Entry("ctl\x1b.txt", b"c")]),
        1)
    return made


def split_set_files():
    """Each split or cut set, by the file that stands for it."""
    with open(os.path.join(TOOLDATA, "split-sets.tsv"), encoding="utf-8") as f:
        for line in f:
            name, main, *_parts = line.rstrip("\n").split("\t")
            yield name, os.path.join(SPLIT, name, main)


def fixture_files():
    """name: path of every archive file the suite keeps or made, one run each."""
    found = {}
    for archive in sorted(os.listdir(ARCHIVES)):
        if archive not in SLOW:
            found["tool/" + archive] = os.path.join(ARCHIVES, archive)
    for archive in sorted(set(os.listdir(FEATURES)) - SLOW):
        found["features/" + archive] = os.path.join(FEATURES, archive)
    for name, main in split_set_files():
        found["split/" + name] = main
    for folder, _dirs, files in os.walk(TESTDATA):
        for f in sorted(files):
            if f.lower().endswith(".zip"):
                path = os.path.join(folder, f)
                found["data/" + os.path.relpath(path, TESTDATA)] = path
    # The fuzz targets' whole-archive inputs: seeds of names and ciphers, and past findings.
    for kind, folders in (("corpus", ("names", "encrypted")),
                          ("regressions", ("archive", "directory", "listing", "stream",
                                           "encrypted", "names"))):
        for folder in folders:
            directory = os.path.join(FUZZDIR, kind, folder)
            for f in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
                found[f"fuzz/{kind}/{folder}/{f}"] = os.path.join(directory, f)
    return found


class SameForEveryNumberOfWorkers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.tmp = cls.scratch.name
        cls.made = crafted(os.path.join(cls.tmp, "made"))  # the folder is made by build()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def outcome(self, jobs, command, options, operands, target=None, prefill=None, stdin=None,
                stdin_file=None):
        if target is not None:
            shutil.rmtree(target, ignore_errors=True)
            if prefill:
                prefill(target)
        args = (["-j", jobs] if jobs else []) + [command, *options]
        args += ([target] if target is not None else []) + list(operands)
        since = time.time_ns() - CLOCK_SLACK_NS
        result = run(args, stdin, stdin_file)
        return {"exit": result.returncode, "stdout": result.stdout.decode(errors="replace"),
                "stderr": result.stderr.decode(errors="replace"),
                "tree": tree(target, since) if target is not None else None}

    def compare(self, command, options, operands, prefill=None, stdin=None, stdin_file=None):
        """The outcome of -j 1, after it has been compared with every other number's."""
        target = os.path.join(self.tmp, "out") if command == "extract" else None
        one = self.outcome("1", command, options, operands, target, prefill, stdin, stdin_file)
        for jobs in JOBS:
            other = self.outcome(jobs, command, options, operands, target, prefill, stdin,
                                 stdin_file)
            for key in ("exit", "stdout", "stderr", "tree"):
                self.assertEqual(other[key], one[key], f"{key} with -j {jobs}")
        return one

    def both(self, options, operands, **kw):
        """extract and test alike; test takes neither target nor --keep-existing."""
        extracted = self.compare("extract", options, operands, **kw)
        kw.pop("prefill", None)
        tested = self.compare("test", [o for o in options if o != "--keep-existing"], operands,
                              **kw)
        return extracted, tested

    def test_every_archive_of_the_suite(self):
        fixtures = fixture_files()
        self.assertGreater(len(fixtures), 100)
        codes = []
        for name, path in fixtures.items():
            with self.subTest(archive=name):
                extracted, tested = self.both([], [path])
                codes.append(extracted["exit"])
                self.assertIn(extracted["exit"], (0, 1, 2))
                self.assertIn(tested["exit"], (0, 1))
        # The suite holds good archives and ones that fail in part or whole.
        self.assertGreater(codes.count(0), 60)
        self.assertGreater(codes.count(1), 10)
        self.assertGreater(codes.count(2), 0)

    def test_crafted_layouts(self):
        for name, (path, code) in self.made.items():
            with self.subTest(archive=name):
                extracted, tested = self.both([], [path])
                self.assertEqual(extracted["exit"], code, extracted["stderr"])
                if name == "many":
                    files = {p: e for p, e in extracted["tree"].items() if e[0] == "file"}
                    self.assertEqual(len(files), MANY)
                    self.assertEqual(files[b"d07/f00007.txt"][1:3],
                                     (0o755, 1_600_000_000_123_456_700 + 7_000_000_000))
                    self.assertEqual(files[b"d07/f00007.txt"][3],
                                     hashlib.sha256(b"entry 7\n" * 7).hexdigest())
                    self.assertEqual(tested["stdout"].splitlines()[-1], "Test beendet - 0 Fehler")
                if name == "long-entries-last":
                    files = {p: e for p, e in extracted["tree"].items() if e[0] == "file"}
                    sizes = {p: os.path.getsize(os.path.join(self.tmp, "out", os.fsdecode(p)))
                             for p in (b"dup.bin", b"kept/long.bin", b"solo.bin")}
                    self.assertEqual(sizes, {b"dup.bin": 300_000, b"kept/long.bin": 400_000,
                                             b"solo.bin": 500_000})
                    self.assertEqual(files[b"kept/long.bin"][1], 0o600)
                    self.assertEqual(extracted["tree"][b"kept"][1], 0o700)
                    self.assertNotIn(b"lies.bin", files)
                    self.assertNotIn(b"blocker/long.bin", files)

    def test_passwords_on_standard_input(self):
        encrypted = sorted(os.path.join(ARCHIVES, a) for a in os.listdir(ARCHIVES)
                           if "crypto" in a or "aes" in a or "encrypted" in a)
        self.assertGreater(len(encrypted), 15)
        right, _ = self.both(["--password-stdin"], encrypted, stdin=PASSWORD + b"\n")
        self.assertEqual(right["exit"], 0, right["stderr"])
        wrong, _ = self.both(["--password-stdin"], encrypted, stdin=b"falsch-0815\n")
        self.assertEqual(wrong["exit"], 1)
        self.assertIn("falsches Kennwort", wrong["stderr"])
        none, _ = self.both([], encrypted[:3])
        self.assertEqual(none["exit"], 1)

    def test_include_exclude_and_keep_existing(self):
        many = self.made["many"][0]
        chosen, _ = self.both(["--include", "d0[1-3]/**", "--exclude", "d0?/f00[0-4]??.txt"],
                              [many])
        kept = sorted(p for p, e in chosen["tree"].items() if e[0] == "file")
        self.assertEqual(kept, sorted(f"d{i % 30:02d}/f{i:05d}.txt".encode() for i in range(MANY)
                                      if i % 30 in (1, 2, 3) and i >= 500))

        def prefill(target):
            for i in range(0, MANY, 11):
                path = os.path.join(target, f"d{i % 30:02d}", f"f{i:05d}.txt")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"was here")
                os.utime(path, ns=(1_000_000_000_000_000_001, 1_000_000_000_000_000_001))
        existing, _ = self.both(["--keep-existing"], [many, self.made["duplicates"][0]],
                                prefill=prefill)
        self.assertEqual(existing["exit"], 0, existing["stderr"])
        self.assertEqual(existing["tree"][b"d00/f00000.txt"][2:],
                         (1_000_000_000_000_000_001, hashlib.sha256(b"was here").hexdigest()))
        self.assertEqual(len(existing["stderr"].splitlines()), len(range(0, MANY, 11)) + 3)

    def test_several_archives_into_one_target(self):
        # Later archives write over what earlier ones made, fail on it or salvage beside it.
        archives = [self.made["many"][0], os.path.join(ARCHIVES, "infozip-l6.zip"),
                    os.path.join(ARCHIVES, "python-comments-duplicates.zip"),
                    self.made["cut-short"][0], os.path.join(FEATURES, "infozip-features.zip"),
                    self.made["file-and-directory"][0], os.path.join(ARCHIVES, "7zz-mx9.zip"),
                    dict(split_set_files())["infozip-64k"], self.made["duplicates"][0],
                    self.made["link-then-file"][0], os.path.join(ARCHIVES, "7zz-ppmd.zip")]
        extracted, tested = self.both([], archives)
        self.assertEqual(extracted["exit"], 1)
        self.assertEqual(extracted["stdout"].splitlines()[-1], "Entpacken beendet - 4 Fehler")

    def test_archive_on_standard_input(self):
        for name in ("many", "cut-short"):
            with self.subTest(archive=name):
                extracted, _ = self.both([], ["-"], stdin_file=self.made[name][0])
                self.assertEqual(extracted["exit"], self.made[name][1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
