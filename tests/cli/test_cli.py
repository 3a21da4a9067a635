#!/usr/bin/env python3
"""End-to-end checks of kavunzip-cli: its usage, the text listing and whole extraction runs, of
files, of archives on standard input (redirected from a file or through a pipe) and of split and
cut archives named by their parts.

Usage: test_cli.py CLI TOOLDATA TESTDATA
"""
import fcntl
import hashlib
import os
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zipfile

CLI, TOOLDATA, TESTDATA = sys.argv[1:4]
ARCHIVES = os.path.join(TOOLDATA, "archives")
FEATURES = os.path.join(TOOLDATA, "features")
SPLIT = os.path.join(TOOLDATA, "split")


def run(*args, cwd=None, input=None):
    # Standard input is never the terminal CTest may have been started from: no password is asked
    # for unless a test gives one.
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, input=input,
                          stdin=None if input is not None else subprocess.DEVNULL,
                          env={**os.environ, "LC_ALL": "C"})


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
        # An unknown option is no target: a password given as an argument by mistake is neither
        # used as a path nor shown.
        for args in [(), ("list",), ("frobnicate", "x"), ("extract", "target"),
                     ("extract", "--password-stdin", "target"),
                     ("extract", "--password", "s3cr3t", "target", "a.zip"),
                     ("extract", "--password=s3cr3t", "target", "a.zip")]:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as tmp:
                result = run(*args, cwd=tmp)
                self.assertEqual(result.returncode, 64)
                self.assertIn(b"usage:", result.stderr)
                self.assertNotIn(b"s3cr3t", result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(tmp), [])

    def test_usage_names_standard_input_as_an_archive(self):
        lines = run().stderr.decode().splitlines()
        self.assertTrue(any(" - " in f" {line} " and "standard input" in line for line in lines),
                        lines)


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
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + path,
                              "FEHLER! Datei kann nicht entpackt werden."])
            self.assertEqual(result.stderr.decode(), f"kavunzip-cli: {path}: keine ZIP-Datei\n")


def make_zip(path, entries, bad_crc_last=False, stamp=(2024, 5, 6, 14, 5, 8)):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=stamp), data)
    if bad_crc_last:
        with open(path, "rb") as f:
            raw = bytearray(f.read())
        last = raw.rfind(b"PK\x03\x04")
        raw[last + 14] ^= 0xFF  # the local header's CRC: the entry fails its check
        with open(path, "wb") as f:
            f.write(bytes(raw))


class ListingErrors(unittest.TestCase):
    def test_invalid_stamp_lists_every_entry_then_prints_the_message_and_exits_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, "good.zip")
            make_zip(good, [("a.txt", b"x")])
            bad = os.path.join(tmp, "bad.zip")
            with zipfile.ZipFile(bad, "w") as z:
                z.writestr(zipfile.ZipInfo("first.txt", date_time=(2024, 5, 6, 14, 5, 8)), b"1")
                z.writestr(zipfile.ZipInfo("zero.txt", date_time=(1980, 0, 0, 0, 0, 0)), b"2")
                z.writestr(zipfile.ZipInfo("run.sh", date_time=(2024, 5, 6, 14, 5, 8)), b"33")
            result = run("list", bad)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["INHALT VON ZIP-DATEI: " + bad,
                              "first.txt" + " " * 16 + "  14:05:08" + " " * 11 + "1 byte",
                              "zero.txt" + " " * 17 + "  ??:??:??" + " " * 11 + "1 byte",
                              "run.sh" + " " * 19 + "  14:05:08" + " " * 11 + "2 byte"])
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
            self.assertEqual(extracted.returncode, 2)  # no archive that could be read at all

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


PASSWORD = b"secret"  # of every encrypted archive the tools made
ENCRYPTED = ["7zz-aes256-deflated.zip", "infozip-zipcrypto-stored.zip", "bsdtar-aes128-deflated.zip"]
FAILED = "  FEHLER! Datei wurde nicht entpackt."


def expected_log(target, runs):
    """The log of a run over (archive name, failed) pairs."""
    lines = ["Entpacke in Verzeichnis: " + target]
    for archive, failed in runs:
        path = os.path.join(ARCHIVES, archive)
        lines.append("Entpacke ZIP-Datei " + path)
        with zipfile.ZipFile(path) as z:
            lines += ["   Entpacke " + info.filename for info in z.infolist()]
        if failed:
            lines.append(FAILED)
    lines.append(f"Entpacken beendet - {sum(failed for _, failed in runs)} Fehler")
    return lines


def files_below(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def assert_extracted(test, target, archives, encrypted_too):
    """Every file of the archives is its source, byte for byte, except those of encrypted entries
    when encrypted_too is false, which left no file; and there is nothing else."""
    manifest = content_manifest()
    expected = []
    for archive in archives:
        with zipfile.ZipFile(os.path.join(ARCHIVES, archive)) as z:
            for info in z.infolist():
                if info.is_dir() or (info.flag_bits & 1 and not encrypted_too):
                    continue
                expected.append(info.filename)
                test.assertEqual(sha256(os.path.join(target, info.filename)),
                                 manifest[archive][info.filename], info.filename)
    test.assertEqual(files_below(target), sorted(set(expected)))


def assert_secret_kept(test, result, *secrets):
    for secret in secrets:
        test.assertNotIn(secret, result.stdout)
        test.assertNotIn(secret, result.stderr)


class Passwords(unittest.TestCase):
    def test_password_stdin_right_password_serves_every_archive_of_the_run(self):
        archives = ENCRYPTED + ["infozip-stored.zip"]
        for line in [PASSWORD + b"\n", PASSWORD, PASSWORD + b"\r\n"]:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as tmp:
                target = os.path.join(tmp, "out")
                result = run("extract", "--password-stdin", target,
                             *[os.path.join(ARCHIVES, a) for a in archives], input=line)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 expected_log(target, [(a, False) for a in archives]))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                assert_extracted(self, target, archives, encrypted_too=True)
                assert_secret_kept(self, result, PASSWORD)

    def test_password_stdin_wrong_password_fails_encrypted_entries_and_is_not_asked_again(self):
        # Only the first line counts: the right password on the second one is never read.
        # bsdtar leaves the empty file unencrypted; it is extracted all the same.
        archives = ["7zz-aes256-deflated.zip", "bsdtar-zipcrypto-stored.zip", "infozip-stored.zip"]
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "out")
            result = run("extract", "--password-stdin", target,
                         *[os.path.join(ARCHIVES, a) for a in archives],
                         input=b"falsch-0815\n" + PASSWORD + b"\n")
            self.assertEqual(result.returncode, 1)
            # A wrong password gets past the check byte of the traditional cipher now and then
            # (1 in 256); the entry then fails on its CRC-32.
            assert_reasons(self, result, r"(falsches Kennwort|Prüfsumme falsch \(Daten "
                                         r"beschädigt oder falsches Kennwort\))")
            self.assertEqual(result.stdout.decode().splitlines(),
                             expected_log(target, [(archives[0], True), (archives[1], True),
                                                   (archives[2], False)]))
            assert_extracted(self, target, archives, encrypted_too=False)
            assert_secret_kept(self, result, b"falsch-0815", PASSWORD)

    def test_without_a_password_encrypted_entries_fail_as_before(self):
        # Standard input not a terminal and no option; or the option with no line at all.
        archive = "7zz-aes256-deflated.zip"
        for options, line in [((), None), (("--password-stdin",), b"")]:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                target = os.path.join(tmp, "out")
                result = run("extract", *options, target, os.path.join(ARCHIVES, archive),
                             input=line)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 expected_log(target, [(archive, True)]))
                assert_reasons(self, result, "verschlüsselt, kein Kennwort angegeben")
                assert_extracted(self, target, [archive], encrypted_too=False)


def assert_reasons(test, result, reason):
    # One line on standard error for each encrypted entry that failed, naming archive and entry.
    lines = result.stderr.decode().splitlines()
    test.assertTrue(lines)
    for line in lines:
        test.assertRegex(line, r"^kavunzip-cli: [^:]+\.zip: [^:]+: " + reason + "$")


PROMPT = "Kennwort für 7zz-aes256-deflated.zip: ".encode()
WRONG_PROMPT = "Falsches Kennwort, bitte noch einmal: ".encode()


def run_on_terminal(args, keys, cwd):
    """Runs the tool with a pseudo-terminal as its standard input and controlling terminal and
    standard output and error in pipes. Each of keys is typed once the terminal shows a prompt
    after the ones before. Returns the process's result, what the terminal showed, and whether
    the terminal echoes again after the process ended."""
    master, slave = os.openpty()
    try:
        process = subprocess.Popen(
            [CLI, *args], cwd=cwd, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            env={**os.environ, "LC_ALL": "C"})
        screen = b""
        try:
            for typed in keys:
                prompts = screen.count(b": ") + 1
                deadline = time.monotonic() + 60
                while screen.count(b": ") < prompts:
                    if select.select([master], [], [], 0.1)[0]:
                        screen += os.read(master, 4096)
                    elif process.poll() is not None or time.monotonic() > deadline:
                        raise AssertionError(f"no prompt on the terminal; it showed {screen!r}")
                os.write(master, typed)
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        while select.select([master], [], [], 0.2)[0]:
            screen += os.read(master, 4096)
        echoes = bool(termios.tcgetattr(slave)[3] & termios.ECHO)
    finally:
        os.close(master)
        os.close(slave)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr), screen, echoes


class PasswordOnTerminal(unittest.TestCase):
    def test_asks_on_the_terminal_without_echo_and_restores_it(self):
        archive = "7zz-aes256-deflated.zip"
        cases = [
            ("right password", [PASSWORD + b"\n"], PROMPT + b"\r\n", 0),
            ("wrong, then right", [b"falsch\n", PASSWORD + b"\n"],
             PROMPT + b"\r\n" + WRONG_PROMPT + b"\r\n", 0),
            ("end of input (Ctrl+D)", [b"\x04"], PROMPT + b"\r\n", 1),
            ("interrupted (Ctrl+C)", [b"\x03"], PROMPT, -signal.SIGINT),
        ]
        if os.environ.get("KAV_THREAD_SANITIZER"):
            # ThreadSanitizer holds a signal raised inside a handler back until the program's
            # next call that it intercepts; the read of the terminal that follows is none, so
            # the signal never comes.
            cases = [case for case in cases if case[3] != -signal.SIGINT]
        for name, keys, shown, returncode in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                target = os.path.join(tmp, "out")
                result, screen, echoes = run_on_terminal(
                    ["extract", target, os.path.join(ARCHIVES, archive)], keys, tmp)
                # The prompt goes to the terminal only, and what is typed is not echoed.
                self.assertEqual(screen, shown)
                self.assertTrue(echoes)
                self.assertEqual(result.returncode, returncode)
                self.assertNotIn(b"Kennwort", result.stdout)
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                if returncode >= 0:
                    self.assertEqual(result.stdout.decode().splitlines(),
                                     expected_log(target, [(archive, returncode != 0)]))
                if os.path.isdir(target):
                    assert_extracted(self, target, [archive], encrypted_too=returncode == 0)


def tree_of(root):
    """Every path below root with what it is: a directory, a file's SHA-256, a link's target."""
    tree = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                tree[relative] = ("dir",)
            else:
                tree[relative] = ("file", sha256(path))
    return tree


def entry_lines(stdout):
    return [line for line in stdout.decode().splitlines() if line.startswith("   Entpacke ")]


def run_on_pipe(args, data, cwd):
    """Runs the tool with data written into a pipe on its standard input, in pieces of uneven
    sizes, so that reads of the pipe come back short."""
    def feed(pipe):
        pieces = [1, 4095, 70001, 13, 262147]
        at, i = 0, 0
        try:
            while at < len(data):
                n = pieces[i % len(pieces)]
                pipe.write(data[at:at + n])
                pipe.flush()
                at, i = at + n, i + 1
            pipe.close()
        except BrokenPipeError:
            pass  # the tool stopped reading: what it made of the rest shows in its result

    with subprocess.Popen([CLI, *args], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env={**os.environ, "LC_ALL": "C"}) as process:
        writer = threading.Thread(target=feed, args=(process.stdin,))
        writer.start()
        stdout = process.stdout.read()
        stderr = process.stderr.read()
        writer.join()
        process.wait(timeout=300)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def archives_readable_from_local_headers():
    """The tool archives that extract from their local headers alone just as from the file:
    every archive of the manifests but those with encrypted entries (no password is given here,
    they fail either way; the password case has a test of its own), those with entries the
    engine refuses (PPMd) and those with symbolic links, which only the central directory marks
    as links (from a stream they would come out as files holding their target). Unix modes and
    exact times likewise come from the central directory only; the trees are compared by their
    names, kinds and bytes. The archive of 70,000 entries is left out for its time alone (it
    writes 70,000 files thrice); the ZIP64 local headers it has are in the other ZIP64 ones."""
    refused = {"python-zip64-70000.zip"}
    with open(os.path.join(TOOLDATA, "directory.tsv"), encoding="utf-8") as f:
        for line in f:
            row = line.rstrip("\n").split("\t")
            method, flags = int(row[3]), int(row[4])
            if flags & 1 or method in (98, 99):
                refused.add(row[0])
    with open(os.path.join(TOOLDATA, "features.tsv"), encoding="utf-8") as f:
        for line in f:
            row = line.rstrip("\n").split("\t")
            if row[2].startswith("link"):
                refused.add(row[0])
    paths = [os.path.join(ARCHIVES, a) for a in sorted(content_manifest()) if a not in refused]
    paths += [os.path.join(FEATURES, a) for a in sorted(os.listdir(FEATURES)) if a not in refused]
    return paths


class StandardInput(unittest.TestCase):
    def test_archive_on_standard_input_extracts_as_the_file_does(self):
        # The same tree and the same entries, whether standard input is the file itself or a
        # pipe; every file of content.tsv byte for byte.
        manifest = content_manifest()
        archives = archives_readable_from_local_headers()
        self.assertGreater(len(archives), 30)
        for path in archives:
            with self.subTest(archive=os.path.basename(path)), \
                    tempfile.TemporaryDirectory() as tmp:
                from_file = run("extract", "file", path, cwd=tmp)
                self.assertEqual(from_file.returncode, 0, from_file.stdout)
                expected = tree_of(os.path.join(tmp, "file"))
                for name, digest in manifest.get(os.path.basename(path), {}).items():
                    self.assertEqual(expected[name], ("file", digest), name)
                with open(path, "rb") as archive:
                    redirected = subprocess.run([CLI, "extract", "redirected", "-"], cwd=tmp,
                                                stdin=archive, capture_output=True,
                                                env={**os.environ, "LC_ALL": "C"})
                with open(path, "rb") as archive:
                    piped = run_on_pipe(["extract", "piped", "-"], archive.read(), tmp)
                for name, result in [("redirected", redirected), ("piped", piped)]:
                    self.assertEqual(result.returncode, 0, (name, result.stdout, result.stderr))
                    self.assertEqual(entry_lines(result.stdout), entry_lines(from_file.stdout),
                                     name)
                    self.assertEqual(tree_of(os.path.join(tmp, name)), expected, name)

    def test_stream_cut_short_exits_1_and_keeps_the_entries_before_the_cut(self):
        manifest = content_manifest()
        # (archive, the entry the cut falls in or in front of, where: a function of that
        # entry's local header offset, its data offset and compressed size)
        cases = [
            ("infozip-l6.zip", "text.txt", "in its data", lambda h, d, c: d + c // 2),
            ("infozip-l6.zip", "random.bin", "in its local header", lambda h, d, c: h + 10),
            ("infozip-l6.zip", "zeros.bin", "right in front of it", lambda h, d, c: h),
            ("python-stream-stored.zip", "random.bin", "in its stored data (descriptor behind)",
             lambda h, d, c: d + c // 2),
            ("infozip-pipe-deflated.zip", "mixed.bin", "in its data (descriptor behind)",
             lambda h, d, c: d + c // 3),
            ("infozip-l6.zip", None, "in front of the central directory", None),
        ]
        for archive, cut_entry, where, cut_at in cases:
            with self.subTest(archive=archive, entry=cut_entry, where=where), \
                    tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(ARCHIVES, archive)
                with zipfile.ZipFile(path) as z:
                    infos = z.infolist()
                    if cut_entry is None:
                        cut, before = z.start_dir, infos
                    else:
                        index = [i.filename for i in infos].index(cut_entry)
                        info = infos[index]
                        with open(path, "rb") as f:
                            f.seek(info.header_offset + 26)
                            lengths = struct.unpack("<HH", f.read(4))
                        data_at = info.header_offset + 30 + sum(lengths)
                        cut = cut_at(info.header_offset, data_at, info.compress_size)
                        before = infos[:index]
                with open(path, "rb") as f:
                    data = f.read()[:cut]
                result = run_on_pipe(["extract", "out", "-"], data, tmp)
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stdout.decode().splitlines()
                self.assertEqual(lines[-2:], [FAILED, "Entpacken beendet - 1 Fehler"])
                out = os.path.join(tmp, "out")
                expected = [i.filename for i in before if not i.is_dir()]
                self.assertEqual(files_below(out), sorted(expected))
                for name in expected:
                    self.assertEqual(sha256(os.path.join(out, name)), manifest[archive][name], name)

    def test_password_stdin_then_the_archive_on_the_same_standard_input(self):
        # The first line is the password; the archive's bytes begin right behind it.
        for archive in ["infozip-zipcrypto-deflated.zip", "infozip-encrypted.zip",
                        "7zz-aes256-deflated.zip"]:
            with open(os.path.join(ARCHIVES, archive), "rb") as f:
                data = PASSWORD + b"\n" + f.read()
            for how in ["pipe", "file"]:
                with self.subTest(archive=archive, stdin=how), tempfile.TemporaryDirectory() as tmp:
                    target = os.path.join(tmp, "out")
                    if how == "pipe":
                        result = run_on_pipe(["extract", "--password-stdin", target, "-"], data,
                                             tmp)
                    else:
                        with open(os.path.join(tmp, "input"), "wb") as f:
                            f.write(data)
                        with open(os.path.join(tmp, "input"), "rb") as f:
                            result = subprocess.run(
                                [CLI, "extract", "--password-stdin", target, "-"], stdin=f,
                                capture_output=True, env={**os.environ, "LC_ALL": "C"})
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertEqual(result.stdout.decode().splitlines()[-1],
                                     "Entpacken beendet - 0 Fehler")
                    assert_extracted(self, target, [archive], encrypted_too=True)
                    assert_secret_kept(self, result, PASSWORD)


def split_sets():
    """set name: (the file that stands for it, its files in disk order)"""
    sets = {}
    with open(os.path.join(TOOLDATA, "split-sets.tsv"), encoding="utf-8") as f:
        for line in f:
            name, main, *parts = line.rstrip("\n").split("\t")
            sets[name] = (main, parts)
    return sets


def split_entries(name):
    """The entries of a set in directory order, with the SHA-256 of their content."""
    entries = []
    with open(os.path.join(TOOLDATA, "split.tsv"), encoding="utf-8") as f:
        for line in f:
            row = line.rstrip("\n").split("\t")
            if row[0] == name:
                entries.append((row[1], row[2]))
    return entries


def assert_set_extracted(test, name, target):
    entries = split_entries(name)
    test.assertEqual(files_below(target), sorted(entry for entry, _ in entries))
    for entry, digest in entries:
        test.assertEqual(sha256(os.path.join(target, entry)), digest, entry)


class SplitArchives(unittest.TestCase):
    def test_the_parts_of_a_set_extract_it_once(self):
        sets = split_sets()
        cases = [
            ("infozip-64k", "every part", lambda parts: parts),
            ("infozip-64k-descriptors", "every part, the zip first",
             lambda parts: parts[-1:] + parts[:-1]),
            ("infozip-100k-stored", "the first part alone", lambda parts: parts[:1]),
            ("7zz-volumes-64k", "the first piece", lambda parts: parts[:1]),
            ("infozip-cut-64k", "every piece", lambda parts: parts),
        ]
        for name, what, chosen in cases:
            with self.subTest(set=name, given=what), tempfile.TemporaryDirectory() as tmp:
                main, parts = sets[name]
                directory = os.path.join(SPLIT, name)
                target = os.path.join(tmp, "out")
                result = run("extract", target, *[os.path.join(directory, p) for p in chosen(parts)])
                self.assertEqual(result.returncode, 0, result.stdout)
                entries = split_entries(name)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 ["Entpacke in Verzeichnis: " + target,
                                  "Entpacke ZIP-Datei " + os.path.join(directory, main)]
                                 + ["   Entpacke " + entry for entry, _ in entries]
                                 + ["Entpacken beendet - 0 Fehler"])
                assert_set_extracted(self, name, target)

    def test_the_parts_one_behind_the_other_on_standard_input_are_the_archive(self):
        # cat name.z01 name.z02 name.zip, or the pieces of a cut one, into the tool's pipe: a
        # split set begins with its marker, and its local headers need no disk numbers.
        for name, (_, parts) in split_sets().items():
            with self.subTest(set=name), tempfile.TemporaryDirectory() as tmp:
                data = b""
                for part in parts:
                    with open(os.path.join(SPLIT, name, part), "rb") as f:
                        data += f.read()
                result = run_on_pipe(["extract", "out", "-"], data, tmp)
                self.assertEqual(result.returncode, 0, result.stdout)
                assert_set_extracted(self, name, os.path.join(tmp, "out"))


def make_zip_in_code_page(path, names, codec):
    # The names stored in the code page, flag bit 11 clear, as made on DOS (Windows tools of the
    # country write them so).
    class Info(zipfile.ZipInfo):
        def _encodeFilenameFlags(self):
            return self.filename.encode(codec), self.flag_bits & ~0x800
    with zipfile.ZipFile(path, "w") as z:
        for name in names:
            info = Info(name)
            info.create_system = 0
            z.writestr(info, name)


class NameEncoding(unittest.TestCase):
    NAMES = ["Документы/Отчёт.txt", "Документы/Договор аренды.pdf", "Фото.jpg"]

    def test_detected_page_and_forced_page_give_the_listing_and_the_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            archive = os.path.join(tmp, "ru.zip")
            make_zip_in_code_page(archive, self.NAMES, "cp866")
            listed = [line.split("  ")[0] for line in
                      run("list", archive).stdout.decode().splitlines()[1:]]
            self.assertEqual(listed, self.NAMES)
            # Forced to Windows' Cyrillic page, the same bytes read as that page reads them.
            forced = run("list", "--name-encoding", "windows-1251", archive)
            self.assertEqual(forced.returncode, 0)
            self.assertEqual([line.split("  ")[0] for line in forced.stdout.decode().splitlines()[1:]],
                             [n.encode("cp866").decode("cp1251") for n in self.NAMES])
            target = os.path.join(tmp, "out")
            result = run("extract", "--name-encoding", "CP866", target, archive)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn("   Entpacke Документы/Отчёт.txt", result.stdout.decode().splitlines())
            self.assertEqual(sorted(os.listdir(os.fsencode(target))),
                             sorted(["Документы".encode(), "Фото.jpg".encode()]))
            self.assertEqual(sorted(os.listdir(os.path.join(target, "Документы"))),
                             ["Договор аренды.pdf", "Отчёт.txt"])

    def test_an_unknown_page_prints_usage_and_exits_64(self):
        for args in [("list", "--name-encoding", "KLINGON", "a.zip"),
                     ("extract", "--name-encoding", "KLINGON", "out", "a.zip"),
                     ("extract", "--name-encoding")]:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as tmp:
                result = run(*args, cwd=tmp)
                self.assertEqual(result.returncode, 64)
                self.assertIn(b"usage:", result.stderr)
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
