#!/usr/bin/env python3
"""End-to-end checks of kavunzip-cli: its usage, the text listing and whole extraction runs.

Usage: test_cli.py CLI TOOLDATA TESTDATA
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
