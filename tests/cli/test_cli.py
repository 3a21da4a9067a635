#!/usr/bin/env python3
"""End-to-end checks of kavunzip-cli: its usage, the text listing and whole extraction runs.

Usage: test_cli.py CLI TOOLDATA TESTDATA
"""
import hashlib
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

CLI, TOOLDATA, TESTDATA = sys.argv[1:4]
ARCHIVES = os.path.join(TOOLDATA, "archives")


def run(*args, cwd=None):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, env={**os.environ, "LC_ALL": "C"})


def content_manifest():
    rows = {}
    with open(os.path.join(TOOLDATA, "content.tsv"), encoding="utf-8") as f:
        for line in f:
            archive, name, digest, _size = line.rstrip("\n").split("\t")
            rows.setdefault(archive, {})[name] = digest
    return rows


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Usage(unittest.TestCase):
    def test_no_arguments_or_unknown_ones_print_usage_and_exit_64(self):
        for args in [(), ("list",), ("frobnicate", "x"), ("extract", "target")]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 64)
                self.assertIn(b"usage:", result.stderr)
                self.assertEqual(result.stdout, b"")


class Listing(unittest.TestCase):
    def test_lists_every_entry_with_time_and_size(self):
        path = os.path.join(ARCHIVES, "infozip-recursive.zip")
        result = run("list", path)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "INHALT VON ZIP-DATEI: " + path)
        self.assertEqual(len(lines), 5)
        self.assertTrue(lines[1].startswith("dir/" + " " * 21 + "  "))
        self.assertTrue(lines[3].endswith(" " * 8 + "5000 byte"))

    def test_a_file_that_is_no_archive_gives_two_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "plain.txt")
            with open(path, "w") as f:
                f.write("no archive here\n")
            result = run("list", path)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + path,
                              "FEHLER! Datei kann nicht entpackt werden."])


def make_zip(path, entries, bad_crc_last=False, stamp=(2024, 5, 6, 14, 5, 8)):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=stamp), data)
    if bad_crc_last:
        raw = bytearray(open(path, "rb").read())
        last = raw.rfind(b"PK\x03\x04")
        raw[last + 14] ^= 0xFF  # the local header's CRC: the entry fails its check
        open(path, "wb").write(bytes(raw))


class ListingErrors(unittest.TestCase):
    def test_invalid_stamp_prints_the_lines_before_and_the_message_and_exits_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, "good.zip")
            make_zip(good, [("a.txt", b"x")])
            bad = os.path.join(tmp, "bad.zip")
            with zipfile.ZipFile(bad, "w") as z:
                z.writestr(zipfile.ZipInfo("first.txt", date_time=(2024, 5, 6, 14, 5, 8)), b"1")
                z.writestr(zipfile.ZipInfo("zero.txt", date_time=(1980, 0, 0, 0, 0, 0)), b"2")
            result = run("list", bad)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + bad,
                              "first.txt" + " " * 16 + "  14:05:08" + " " * 11 + "1 byte"])
            self.assertEqual(result.stderr.decode(), "Ungültiges Argument zum Codieren des Datums\n")


class Extraction(unittest.TestCase):
    def test_run_over_three_archives_logs_like_the_window(self):
        with tempfile.TemporaryDirectory() as tmp:
            first = os.path.join(tmp, "first.zip")
            second = os.path.join(tmp, "second.zip")
            third = os.path.join(tmp, "third.zip")
            make_zip(first, [("a.txt", b"a"), ("b/c.txt", b"c")])
            make_zip(second, [("d.txt", b"d"), ("e.txt", b"e")], bad_crc_last=True)
            make_zip(third, [("f.txt", b"f")])
            target = os.path.join(tmp, "out")
            result = run("extract", target, first, second, third)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.decode().splitlines(), [
                "Entpacke in Verzeichnis: " + target,
                "Entpacke ZIP-Datei " + first,
                "   Entpacke a.txt",
                "   Entpacke b/c.txt",
                "Entpacke ZIP-Datei " + second,
                "   Entpacke d.txt",
                "   Entpacke e.txt",
                "  FEHLER! Datei wurde nicht entpackt.",
                "Entpacke ZIP-Datei " + third,
                "   Entpacke f.txt",
                "Entpacken beendet - 1 Fehler",
            ])
            self.assertEqual(sorted(os.listdir(target)), ["a.txt", "b", "d.txt", "f.txt"])

    def test_good_archives_exit_0_and_files_match_their_sources(self):
        manifest = content_manifest()
        for archive in ["infozip-stored.zip", "python-stream-stored.zip", "infozip-l9.zip",
                        "7zz-mx9.zip", "bsdtar.zip"]:
            with self.subTest(archive=archive), tempfile.TemporaryDirectory() as tmp:
                result = run("extract", "out", os.path.join(ARCHIVES, archive), cwd=tmp)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertTrue(result.stdout.decode().endswith("Entpacken beendet - 0 Fehler\n"))
                for name, digest in manifest[archive].items():
                    self.assertEqual(sha256(os.path.join(tmp, "out", name)), digest, name)


class HostileSurroundings(unittest.TestCase):
    def test_under_a_file_size_limit_the_failing_entry_leaves_nothing_and_the_log_is_whole(self):
        with tempfile.TemporaryDirectory() as tmp:
            archive = os.path.join(tmp, "big.zip")
            make_zip(archive, [("small.txt", b"s"), ("big.bin", os.urandom(3 << 20)), ("last.txt", b"l")])
            target = os.path.join(tmp, "out")
            limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
            result = subprocess.run([CLI, "extract", target, archive], capture_output=True,
                                    preexec_fn=limit, timeout=60)
            self.assertEqual(result.returncode, 1)  # not killed by SIGXFSZ
            self.assertEqual(result.stdout.decode().splitlines(), [
                "Entpacke in Verzeichnis: " + target,
                "Entpacke ZIP-Datei " + archive,
                "   Entpacke small.txt",
                "   Entpacke big.bin",
                "   Entpacke last.txt",
                "  FEHLER! Datei wurde nicht entpackt.",
                "Entpacken beendet - 1 Fehler",
            ])
            self.assertEqual(sorted(os.listdir(target)), ["last.txt", "small.txt"])

    def test_interrupted_in_the_middle_of_an_entry_leaves_no_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            archive = os.path.join(tmp, "zeros.zip")
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
                with z.open("zeros.bin", "w") as entry:
                    for _ in range(300):
                        entry.write(bytes(1 << 20))
            target = os.path.join(tmp, "out")
            process = subprocess.Popen([CLI, "extract", target, archive], stdout=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not (
                    os.path.isdir(target) and any(n.endswith(".tmp") for n in os.listdir(target))):
                time.sleep(0.001)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=30), -signal.SIGINT)
            self.assertEqual(os.listdir(target), [])

    def test_a_fifo_named_like_an_archive_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "pipe.zip")
            os.mkfifo(fifo)
            listed = subprocess.run([CLI, "list", fifo], capture_output=True, timeout=5)
            self.assertEqual(listed.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + fifo,
                              "FEHLER! Datei kann nicht entpackt werden."])
            extracted = subprocess.run([CLI, "extract", os.path.join(tmp, "out"), fifo],
                                       capture_output=True, timeout=5)
            self.assertEqual(extracted.returncode, 1)

    def test_control_characters_in_names_are_shown_escaped(self):
        with tempfile.TemporaryDirectory() as tmp:
            archive = os.path.join(tmp, "names.zip")
            make_zip(archive, [("\x1b[2J\x07x.txt", b"1"), ("y\nEntpacken beendet - 0 Fehler", b"2")])
            listed = run("list", archive).stdout.decode()
            extracted = run("extract", os.path.join(tmp, "out"), archive).stdout.decode()
            for output in (listed, extracted):
                self.assertNotIn("\x1b", output)
                self.assertNotIn("\x07", output)
                self.assertIn("\\x1b[2J\\x07x.txt", output)
                self.assertIn("y\\x0aEntpacken beendet - 0 Fehler", output)
            self.assertEqual(extracted.splitlines()[-1], "Entpacken beendet - 0 Fehler")
            self.assertEqual(len(listed.splitlines()), 3)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
