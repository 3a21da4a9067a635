#!/usr/bin/env python3
"""kavunzip-cli ended by a signal while it writes an entry: the file in the making (a private
.kavunzip-*.tmp beside the entry's place) is removed, nothing of the entry is left under its
name, and the process ends by that very signal, as if it had not handled it. Also: a signal the
process inherits as ignored stays ignored, and a closed standard output ends the run by SIGPIPE
without leaving a partial file.

Usage: test_signals.py CLI
"""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

CLI = sys.argv[1]
CHUNK = 4 << 20
# The big entry's size in chunks: 200 MiB, about half a second of inflating on a fast machine.
# Where a run had the entry done before the signal came, it is made again, bigger.
REPEATS = [50, 200, 400]

# The signals whose default action ends a process, and those whose default is another.
ENDING = {signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP,
          signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV,
          signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT,
          signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
          signal.SIGSYS, *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)}
NOT_ENDING = {signal.SIGCHLD, signal.SIGCONT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU,
              signal.SIGURG, signal.SIGWINCH}


def make_archive(path, repeats):
    """One deflated entry, big.bin, of repeats chunks of letters at random: no long matches, so
    that inflating it takes a while."""
    rnd = random.Random(repeats)
    table = bytes(b"abcdefghijklmnop"[i % 16] for i in range(256))
    chunk = rnd.randbytes(CHUNK).translate(table)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("big.bin", "w") as entry:
            for _ in range(repeats):
                entry.write(chunk)


def in_the_making(name):
    return name.startswith(".kavunzip-") and name.endswith(".tmp")


def child_setup(ignored=()):
    """Runs in the child before the tool starts: no core files, and every signal at its default
    action whatever the test was started under (a background job ignores SIGINT and SIGQUIT,
    nohup SIGHUP), except the ones to be inherited as ignored."""
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for number in ENDING | NOT_ENDING:
            signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
    return setup


def signal_masks(pid):
    """The signals the process catches and ignores, from /proc."""
    masks = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("SigCgt", "SigIgn"):
                bits = int(value, 16)
                masks[key] = {n for n in range(1, 65) if bits >> (n - 1) & 1}
    return masks["SigCgt"], masks["SigIgn"]


class Signals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.archives = {}

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def archive(self, repeats):
        if repeats not in self.archives:
            path = os.path.join(self.work.name, f"big-{repeats}.zip")
            make_archive(path, repeats)
            self.archives[repeats] = path
        return self.archives[repeats]

    def interrupted_run(self, act, ignored=()):
        """Starts extracting the big entry, waits until its file is in the making and calls
        act(process). Returns the process's return code and the names left in the target. A run
        that had the entry done first (exit 0, or the whole file under its name) is repeated with
        a bigger entry."""
        for repeats in REPEATS:
            archive = self.archive(repeats)
            with tempfile.TemporaryDirectory(dir=self.work.name) as tmp:
                target = os.path.join(tmp, "out")
                process = subprocess.Popen([CLI, "extract", target, archive], cwd=tmp,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           preexec_fn=child_setup(ignored))
                try:
                    seen = False
                    deadline = time.monotonic() + 60
                    while not seen and process.poll() is None and time.monotonic() < deadline:
                        seen = os.path.isdir(target) and any(map(in_the_making, os.listdir(target)))
                        if not seen:
                            time.sleep(0.001)
                    if seen:
                        act(process)
                    returncode = process.wait(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                names = sorted(os.listdir(target)) if os.path.isdir(target) else []
                whole = names == ["big.bin"] and os.path.getsize(
                    os.path.join(target, "big.bin")) == repeats * CHUNK
                if seen and returncode != 0 and not whole:
                    return returncode, names
            if not seen and returncode != 0:
                self.fail(f"the run ended with {returncode} before its file was in the making")
        self.fail(f"the entry was done before the signal came, even at {REPEATS[-1] * CHUNK} bytes")

    def test_each_ending_signal_removes_the_file_in_the_making_and_ends_the_run_by_itself(self):
        # SIGQUIT and SIGXCPU dump core by default, the others end the process without; SIGRTMAX
        # is the last of the real-time signals.
        for number in [signal.SIGQUIT, signal.SIGXCPU, signal.SIGPIPE, signal.SIGTERM,
                       signal.SIGUSR1, signal.SIGRTMAX]:
            with self.subTest(signal=signal.Signals(number).name):
                returncode, names = self.interrupted_run(lambda p: p.send_signal(number))
                self.assertEqual(returncode, -number)
                self.assertEqual(names, [])

    def test_ignored_signals_stay_ignored_and_the_others_are_caught(self):
        # As under nohup or from a parent that ignores SIGPIPE: they do not end the run, which
        # SIGTERM then ends. SIGXFSZ is ignored by the tool itself, and stays so.
        ignored = {signal.SIGUSR1, signal.SIGPIPE}
        masks = []

        def act(process):
            masks.append(signal_masks(process.pid))
            process.send_signal(signal.SIGUSR1)
            process.send_signal(signal.SIGPIPE)
            process.send_signal(signal.SIGTERM)

        returncode, names = self.interrupted_run(act, ignored)
        caught, ignoring = masks[-1]
        self.assertEqual(ignoring, ignored | {signal.SIGXFSZ})
        self.assertEqual(caught & ENDING, ENDING - ignored)
        self.assertEqual(caught & NOT_ENDING, set())
        self.assertEqual(returncode, -signal.SIGTERM)
        self.assertEqual(names, [])

    def test_closed_standard_output_ends_the_run_by_sigpipe_without_a_partial_file(self):
        # kavunzip-cli extract out big.zip | head -1: head leaves after the first log line, and
        # the next line written ends the tool by SIGPIPE. That is the archive's line, before the
        # entry is begun, unless head is slow to leave; a later line comes only after the entry
        # has its name. A run that wrote all its lines before head left is repeated, bigger.
        for repeats in REPEATS:
            archive = self.archive(repeats)
            with tempfile.TemporaryDirectory(dir=self.work.name) as tmp:
                target = os.path.join(tmp, "out")
                tool = subprocess.Popen([CLI, "extract", target, archive], cwd=tmp,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        preexec_fn=child_setup())
                head = subprocess.Popen(["head", "-1"], stdin=tool.stdout, stdout=subprocess.PIPE)
                tool.stdout.close()
                shown = head.communicate(timeout=60)[0]
                returncode = tool.wait(timeout=60)
                names = sorted(os.listdir(target)) if os.path.isdir(target) else []
                if returncode == 0:
                    continue
                self.assertEqual(shown.decode(), f"Entpacke in Verzeichnis: {target}\n")
                self.assertEqual(returncode, -signal.SIGPIPE)
                self.assertIn(names, [[], ["big.bin"]])
                if names:
                    self.assertEqual(os.path.getsize(os.path.join(target, "big.bin")),
                                     repeats * CHUNK)
                return
        self.fail("every line was written before head left, even for the biggest entry")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
