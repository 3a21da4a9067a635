#!/usr/bin/env python3
"""kavunzip-cli as Unix users type it: the standard streams and exit codes, --help, --version and
--, test, the entry patterns, --keep-existing, cat, -q, and list --json against Python's zipfile.

Usage: test_commands.py CLI TOOLDATA
"""
import datetime
import errno
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

CLI, TOOLDATA = sys.argv[1:3]
ARCHIVES = os.path.join(TOOLDATA, "archives")
SOURCES = os.path.join(TOOLDATA, "src")


def run(*args, input=None, cwd=None):
    return subprocess.run([CLI, *args], capture_output=True, input=input, cwd=cwd,
                          stdin=None if input is not None else subprocess.DEVNULL,
                          env={**os.environ, "LC_ALL": "C.UTF-8", "TZ": "UTC"})


def make_zip(path, entries, corrupt=()):
    """Stored entries (name, data); the local CRC-32 of those named in corrupt is spoilt."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 5, 6, 14, 5, 8)), data)
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.filename in corrupt:
                raw[info.header_offset + 14] ^= 0xFF
    with open(path, "wb") as f:
        f.write(bytes(raw))


def files_below(root):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(found)


class StreamsAndExitCodes(unittest.TestCase):
    def test_exit_codes_and_the_reason_lines_on_standard_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, "good.zip")
            make_zip(good, [("a.txt", b"alpha")])
            corrupt = os.path.join(tmp, "corrupt.zip")
            make_zip(corrupt, [("ok.txt", b"fine"), ("bad.txt", b"spoilt")], corrupt={"bad.txt"})
            text = os.path.join(tmp, "notes.zip")
            with open(text, "w") as f:
                f.write("no archive\n")
            missing = os.path.join(tmp, "missing.zip")
            ppmd = os.path.join(ARCHIVES, "7zz-ppmd.zip")
            with zipfile.ZipFile(ppmd) as z:
                ppmd_entries = [i.filename for i in z.infolist() if i.compress_type == 98]
            out = os.path.join(tmp, "out")
            cases = [
                ((good,), 0, []),
                ((corrupt,), 1,
                 [f"kavunzip-cli: {corrupt}: bad.txt: Prüfsumme falsch (Daten beschädigt)"]),
                ((ppmd,), 1,
                 [f"kavunzip-cli: {ppmd}: {name}: Verfahren PPMd (98) wird nicht unterstützt"
                  for name in ppmd_entries]),
                ((text,), 2, [f"kavunzip-cli: {text}: keine ZIP-Datei"]),
                ((missing,), 2,
                 [f"kavunzip-cli: {missing}: Archiv nicht lesbar: {os.strerror(errno.ENOENT)}"]),
                ((corrupt, text), 2,
                 [f"kavunzip-cli: {corrupt}: bad.txt: Prüfsumme falsch (Daten beschädigt)",
                  f"kavunzip-cli: {text}: keine ZIP-Datei"]),
            ]
            for archives, code, stderr in cases:
                with self.subTest(archives=archives):
                    result = run("extract", out, *archives)
                    self.assertEqual(result.returncode, code)
                    self.assertEqual(result.stderr.decode().splitlines(), stderr)
                    # Standard output is the window's log, without the reasons.
                    self.assertNotIn("Grund", result.stdout.decode())

    def test_a_wrong_password_is_named_on_standard_error(self):
        archive = os.path.join(ARCHIVES, "7zz-aes256-deflated.zip")
        with tempfile.TemporaryDirectory() as tmp:
            result = run("extract", "--password-stdin", os.path.join(tmp, "out"), archive,
                         input=b"falsch\n")
            self.assertEqual(result.returncode, 1)
            with zipfile.ZipFile(archive) as z:
                names = [i.filename for i in z.infolist()]
            lines = result.stderr.decode().splitlines()
            self.assertEqual(len(lines), len(names))
            # A wrong password gets past the AES verifier once in 65536 tries; the entry then
            # fails its authentication instead.
            for line, name in zip(lines, names):
                self.assertIn(line, [f"kavunzip-cli: {archive}: {name}: falsches Kennwort",
                                     f"kavunzip-cli: {archive}: {name}: Echtheitsprüfung "
                                     "fehlgeschlagen (AES-Daten verändert)"])

    def test_list_exits_1_for_what_is_no_archive(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, "missing.zip")
            result = run("list", missing)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + missing,
                              "FEHLER! Datei kann nicht entpackt werden."])
            self.assertEqual(result.stderr.decode(),
                             f"kavunzip-cli: {missing}: Archiv nicht lesbar: "
                             f"{os.strerror(errno.ENOENT)}\n")
            self.assertEqual(run("list", tmp).returncode, 1)  # a folder


class Options(unittest.TestCase):
    def test_help_and_version_go_to_standard_output_and_exit_0(self):
        for option in ("--help", "-h"):
            result = run(option)
            self.assertEqual(result.returncode, 0)
            self.assertIn("usage: kavunzip-cli", result.stdout.decode())
            self.assertEqual(result.stderr, b"")
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^kavunzip-cli \d+(\.\d+)+\n$")

    def test_options_anywhere_and_double_dash_ends_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            odd = os.path.join(tmp, "-q.zip")
            make_zip(odd, [("a.txt", b"alpha"), ("b.txt", b"bravo")])
            out = os.path.join(tmp, "out")
            # Options before the command, before the target and between the archives.
            result = run("-q", "extract", "--include", "a*", out, "--", odd)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(files_below(out), ["a.txt"])
            # "--" makes "-q.zip" an archive, not the option.
            result = run("extract", out, "--", "-q.zip", cwd=tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("   Entpacke b.txt", result.stdout.decode().splitlines())

    def test_wrong_command_lines_exit_64_without_showing_a_secret(self):
        for args in [("extract", "--keep-existing=yes", "t", "a.zip"), ("list", "--keep-existing",
                     "a.zip"), ("cat", "a.zip"), ("test",), ("list", "a.zip", "b.zip"),
                     ("extract", "--password=s3cr3t", "t", "a.zip"), ("list", "--json=1", "a")]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 64)
                self.assertNotIn(b"s3cr3t", result.stdout + result.stderr)
                self.assertIn(b"usage:", result.stderr)


class Test(unittest.TestCase):
    def test_good_archives_pass_and_nothing_is_written(self):
        names = ["infozip-l6.zip", "7zz-bzip2.zip", "python-lzma.zip", "7zz-xz.zip",
                 "bsdtar.zip", "7zz-deflate64.zip"]
        with tempfile.TemporaryDirectory() as tmp:
            paths = [os.path.join(ARCHIVES, n) for n in names]
            result = run("test", *paths, cwd=tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            expected = []
            for path in paths:
                expected.append("Teste ZIP-Datei " + path)
                with zipfile.ZipFile(path) as z:
                    expected += ["   Teste " + i.filename for i in z.infolist()]
            expected.append("Test beendet - 0 Fehler")
            self.assertEqual(result.stdout.decode().splitlines(), expected)
            self.assertEqual(os.listdir(tmp), [])

    def test_a_damaged_archive_fails_with_its_reasons(self):
        with tempfile.TemporaryDirectory() as tmp:
            corrupt = os.path.join(tmp, "corrupt.zip")
            make_zip(corrupt, [("ok.txt", b"fine"), ("bad.txt", b"spoilt")], corrupt={"bad.txt"})
            aes = os.path.join(ARCHIVES, "7zz-aes256-deflated.zip")
            result = run("test", "--password-stdin", corrupt, aes, input=b"secret\n", cwd=tmp)
            self.assertEqual(result.returncode, 1)
            lines = result.stdout.decode().splitlines()
            self.assertEqual(lines[:4], ["Teste ZIP-Datei " + corrupt, "   Teste ok.txt",
                                         "   Teste bad.txt", "  FEHLER! Datei ist fehlerhaft."])
            self.assertEqual(lines[-1], "Test beendet - 1 Fehler")
            self.assertEqual(result.stderr.decode(),
                             f"kavunzip-cli: {corrupt}: bad.txt: Prüfsumme falsch "
                             "(Daten beschädigt)\n")
            self.assertEqual(sorted(os.listdir(tmp)), ["corrupt.zip"])


class Patterns(unittest.TestCase):
    NAMES = ["README", "src/", "src/main.c", "src/util/str.c", "src/util/str.h", "doc/a b.txt",
             "Grüße.txt", "x[1].log", "a" * 2000]

    def listed(self, tmp, *options):
        result = run("list", "--json", *options, os.path.join(tmp, "p.zip"))
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line)["name"] for line in result.stdout.decode().splitlines()]

    def test_include_and_exclude_choose_entries_by_name(self):
        cases = [
            ((), NAMES),
            (("--include", "src/*"), ["src/", "src/main.c"]),
            (("--include", "src/**"), ["src/", "src/main.c", "src/util/str.c", "src/util/str.h"]),
            (("--include", "**.c"), ["src/main.c", "src/util/str.c"]),
            (("--include", "*.c"), []),
            (("--include", "src/util/str.?"), ["src/util/str.c", "src/util/str.h"]),
            (("--include", "src/util/str.[!c]"), ["src/util/str.h"]),
            (("--include", "Gr??e.txt"), ["Grüße.txt"]),
            (("--include", "x\\[1\\].log"), ["x[1].log"]),
            (("--include", "doc/*", "--include", "README"), ["README", "doc/a b.txt"]),
            (("--exclude", "src/**"), ["README", "doc/a b.txt", "Grüße.txt", "x[1].log",
                                       "a" * 2000]),
            (("--include", "src/**", "--exclude", "*/util/*"), ["src/", "src/main.c"]),
            # Many stars over a long name: each place is tried once, not again for every star.
            (("--include", "*a*a*a*a*a*a*a*a*a*a*a*a*b"), []),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            make_zip(os.path.join(tmp, "p.zip"), [(n, b"" if n.endswith("/") else n.encode())
                                                  for n in self.NAMES])
            for options, expected in cases:
                with self.subTest(options=options):
                    self.assertEqual(self.listed(tmp, *options), expected)
            # The same choice for the text listing, extract and test.
            text = run("list", "--include", "src/*", os.path.join(tmp, "p.zip"))
            self.assertEqual([l[:25].rstrip() for l in text.stdout.decode().splitlines()[1:]],
                             ["src/", "src/main.c"])
            out = os.path.join(tmp, "out")
            result = run("extract", "--include", "src/util/*", out, os.path.join(tmp, "p.zip"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.decode().splitlines()[2:4],
                             ["   Entpacke src/util/str.c", "   Entpacke src/util/str.h"])
            self.assertEqual(files_below(out), ["src/util/str.c", "src/util/str.h"])
            tested = run("test", "--exclude", "**", os.path.join(tmp, "p.zip"))
            self.assertEqual(tested.stdout.decode().splitlines(),
                             ["Teste ZIP-Datei " + os.path.join(tmp, "p.zip"),
                              "Test beendet - 0 Fehler"])


NAMES = Patterns.NAMES


class KeepExistingCatQuiet(unittest.TestCase):
    def test_keep_existing_leaves_a_file_as_it_is_and_skips_its_entry(self):
        with tempfile.TemporaryDirectory() as tmp:
            archive = os.path.join(tmp, "a.zip")
            make_zip(archive, [("old.txt", b"from the archive"), ("new.txt", b"new")])
            out = os.path.join(tmp, "out")
            os.mkdir(out)
            with open(os.path.join(out, "old.txt"), "wb") as f:
                f.write(b"mine")
            result = run("extract", "--keep-existing", out, archive)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr.decode(),
                             f"kavunzip-cli: {archive}: old.txt: übersprungen, die Datei ist "
                             "schon vorhanden\n")
            with open(os.path.join(out, "old.txt"), "rb") as f:
                self.assertEqual(f.read(), b"mine")
            with open(os.path.join(out, "new.txt"), "rb") as f:
                self.assertEqual(f.read(), b"new")
            # Without the option the file is replaced.
            self.assertEqual(run("extract", out, archive).returncode, 0)
            with open(os.path.join(out, "old.txt"), "rb") as f:
                self.assertEqual(f.read(), b"from the archive")

    def test_cat_writes_the_entries_bytes_in_the_order_named(self):
        archive = os.path.join(ARCHIVES, "7zz-bzip2.zip")
        result = run("cat", archive, "text.txt", "one.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = b""
        for name in ("text.txt", "one.txt"):
            with open(os.path.join(SOURCES, name), "rb") as f:
                expected += f.read()
        self.assertEqual(hashlib.sha256(result.stdout).hexdigest(),
                         hashlib.sha256(expected).hexdigest())
        missing = run("cat", archive, "nope.txt")
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stdout, b"")
        self.assertEqual(missing.stderr.decode(),
                         f"kavunzip-cli: {archive}: nope.txt: nicht im Archiv: nope.txt\n")

    def test_quiet_leaves_out_the_log_but_not_the_reasons(self):
        with tempfile.TemporaryDirectory() as tmp:
            corrupt = os.path.join(tmp, "corrupt.zip")
            make_zip(corrupt, [("ok.txt", b"fine"), ("bad.txt", b"spoilt")], corrupt={"bad.txt"})
            result = run("extract", "-q", os.path.join(tmp, "out"), corrupt)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.stderr.decode(),
                             f"kavunzip-cli: {corrupt}: bad.txt: Prüfsumme falsch "
                             "(Daten beschädigt)\n")


class JsonListing(unittest.TestCase):
    ARCHIVES = ["infozip-l6.zip", "infozip-stored.zip", "python-l9.zip", "python-lzma.zip",
                "7zz-bzip2.zip", "7zz-xz.zip", "7zz-deflate64.zip", "bsdtar.zip",
                "7zz-aes256-deflated.zip", "infozip-zipcrypto-deflated.zip"]

    def test_fields_agree_with_zipfile(self):
        for name in self.ARCHIVES:
            path = os.path.join(ARCHIVES, name)
            with self.subTest(archive=name):
                result = run("list", "--json", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                listed = [json.loads(line) for line in result.stdout.decode().splitlines()]
                with zipfile.ZipFile(path) as z:
                    infos = z.infolist()
                self.assertEqual(len(listed), len(infos))
                for entry, info in zip(listed, infos):
                    self.assertEqual(entry["name"], info.filename)
                    self.assertEqual(entry["size"], info.file_size)
                    self.assertEqual(entry["compressed_size"], info.compress_size)
                    self.assertEqual(entry["crc32"], info.CRC)
                    self.assertEqual(entry["kind"], "directory" if info.is_dir() else "file")
                    if info.compress_type != 99:  # AES: the method inside the encryption
                        self.assertEqual(entry["method"], info.compress_type)
                    self.assertEqual(entry["encrypted"] is not False, bool(info.flag_bits & 1))
                    # The DOS stamp (local time, UTC here) to its 2 seconds, or the exact time.
                    stamp = datetime.datetime(*info.date_time, tzinfo=datetime.timezone.utc)
                    mtime = datetime.datetime.fromisoformat(entry["mtime"].replace("Z", "+00:00"))
                    self.assertLessEqual(abs((mtime - stamp).total_seconds()), 2)

    def test_encryption_links_and_modes(self):
        aes = run("list", "--json", os.path.join(ARCHIVES, "7zz-aes256-deflated.zip"))
        text = [e for e in map(json.loads, aes.stdout.decode().splitlines())
                if e["name"] == "text.txt"][0]
        self.assertEqual((text["encrypted"], text["method"], text["method_name"]),
                         ("aes-256", 8, "Deflate"))
        crypto = run("list", "--json", os.path.join(ARCHIVES, "infozip-zipcrypto-deflated.zip"))
        self.assertEqual(json.loads(crypto.stdout.decode().splitlines()[0])["encrypted"],
                         "zipcrypto")
        features = os.path.join(TOOLDATA, "features", "infozip-features.zip")
        listed = [json.loads(l) for l in run("list", "--json", features).stdout.decode().splitlines()]
        with zipfile.ZipFile(features) as z:
            for entry, info in zip(listed, z.infolist()):
                mode = info.external_attr >> 16
                self.assertEqual(entry["unix_mode"], mode or None)
                if (mode & 0o170000) == 0o120000:
                    self.assertEqual(entry["kind"], "link")
                    self.assertEqual(entry["link_target"], z.read(info).decode())
                else:
                    self.assertIsNone(entry["link_target"])
        self.assertIn("link", [e["kind"] for e in listed])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
