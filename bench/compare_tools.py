#!/usr/bin/env python3
"""Times whole-archive extraction by kavunzip-cli and by the tools users pick instead.

Usage: compare_tools.py --cli PATH [--ref PATH]... [--runs N] [--scratch DIR] [--results FILE]
                        [--jobs N[,N...]] ARCHIVE...

For each archive, every tool that supports all of its compression methods extracts it once
untimed (warming the page cache and checking that the tool wrote every file with its size), then
N times timed, the tools taking turns in an order that rotates from run to run. The output
directory lies on tmpfs and is emptied before every run, outside the timed part. Each run is
one process under GNU time (for its peak resident set size), timed from its start to its end,
with its CPU time (user + system) from wait4. Prints the medians per archive and tool,
the ratio of ours to the fastest other tool, and writes the table (and every single run, as
TSV next to it) to the results file.

With --jobs, ours runs with -j N, once for each N of the list, each N a column of its own ("ours
-j N"); with 1 among them, the wall table adds each other N's speedup against -j 1 (the median
wall time of -j 1 over that of -j N). ours/best and ours/limit take the fastest of ours' columns.
Without it ours runs without -j, with the program's default.

Each --ref is a build of the minimal extractor used as a yardstick (ref_extract, run as
`ref_extract ARCHIVE OUTDIR`; stored and deflated entries only). It is timed like the tools, but
not counted among them: the column "limit" holds the fastest of the builds given, and "ours/limit"
the ratio of ours to it.
"""
import argparse
import datetime
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

GNU_TIME = "/usr/bin/time"

# Methods each tool extracts: stored, deflated; unzip and 7zz also shrunk (1), imploded (6) and
# Deflate64 (9), which bsdtar and Python do not read; of the library methods bzip2 (12), LZMA (14),
# zstd (93, and 20 for us) and xz (95), bsdtar and 7zz all, unzip bzip2, Python bzip2 and LZMA.
# WinZip AES (99): ours, bsdtar and 7zz.
TOOLS = [
    ("ours", {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 20, 93, 95, 99}),
    ("bsdtar", {0, 8, 12, 14, 93, 95, 99}),
    ("7zz", {0, 1, 6, 8, 9, 12, 14, 93, 95, 99}),
    ("unzip", {0, 1, 6, 8, 9, 12}),
    ("python", {0, 8, 12, 14}),
]


LIMIT_METHODS = {0, 8}  # the yardstick extracts stored and deflated entries


PASSWORD = "secret"  # of the encrypted benchmark archive (make_methods_corpus.py)


def ours_name(jobs):
    return "ours" if jobs is None else f"ours -j {jobs}"


def is_ours(tool):
    return tool == "ours" or tool.startswith("ours -j ")


def command(tool, cli, archive, out, refs=None, encrypted=False):
    """The tool's command line; for an encrypted archive with the password as the tool takes it
    (ours reads it from standard input, which run_once connects to a file holding it)."""
    if tool in (refs or {}):
        return [refs[tool], archive, out]
    if is_ours(tool) and tool != "ours":
        argv = command("ours", cli, archive, out, refs, encrypted)
        return argv[:1] + ["-j", tool.removeprefix("ours -j ")] + argv[1:]
    if encrypted:
        return {
            "ours": [cli, "extract", "--password-stdin", out, archive],
            "bsdtar": ["bsdtar", "--passphrase", PASSWORD, "-xf", archive, "-C", out],
            "7zz": ["7zz", "x", "-y", f"-p{PASSWORD}", f"-o{out}", archive],
            "unzip": ["unzip", "-qo", "-P", PASSWORD, archive, "-d", out],
        }[tool]
    return {
        "ours": [cli, "extract", out, archive],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
        "7zz": ["7zz", "x", "-y", f"-o{out}", archive],
        "unzip": ["unzip", "-qo", archive, "-d", out],
        "python": [sys.executable, "-m", "zipfile", "-e", archive, out],
    }[tool]


def run_once(argv, out, errors, rss_file, stdin=os.devnull):
    """Empties out, then runs argv once; returns (wall s, cpu s, peak RSS KB, exit status).

    The tool runs under GNU time, which only reports its peak resident set: a child's peak
    counts the memory of the process it was forked from, and GNU time is small, while this
    script is not. The wall time includes GNU time's start, about a millisecond, for every tool
    alike; the CPU time is the tool's (GNU time's own is negligible).
    """
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    timed = [GNU_TIME, "-f", "%M", "-o", rss_file] + argv
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(timed[0], timed, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e9
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])  # after a "Command exited with ..." line, if any
    return wall, usage.ru_utime + usage.ru_stime, rss, os.waitstatus_to_exitcode(status)


def written(out):
    """Number and total size of the regular files below out."""
    count = total = 0
    for directory, _, files in os.walk(out):
        for name in files:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                count += 1
                total += os.path.getsize(path)
    return count, total


def busy_seconds():
    """Processor time spent busy by the whole machine since boot, all processors together."""
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:9]]
    # user nice system idle iowait irq softirq steal: everything but idle and iowait
    return (sum(ticks) - ticks[3] - ticks[4]) / os.sysconf("SC_CLK_TCK")


def own_seconds():
    """Processor time of this script and of every process it has reaped."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def machine_state():
    """Load average and the processes that have used the processor most (ps: %CPU over each
    process's lifetime), for the record."""
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    ps = subprocess.run(["ps", "-eo", "pid,pcpu,etime,args", "--sort=-pcpu"],
                        capture_output=True, text=True).stdout.splitlines()
    busy = [line[:150] for line in ps[1:] if float(line.split()[1]) >= 5.0]
    busy = [line for line in busy if "ps -eo" not in line]
    return load, busy


def cell(values, key, fmt):
    return fmt.format(statistics.median(v[key] for v in values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the kavunzip-cli to time")
    parser.add_argument("--ref", action="append", default=[],
                        help="a build of the yardstick extractor (ref_extract); may be repeated")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scratch", default="/dev/shm", help="tmpfs directory for the output")
    parser.add_argument("--results", help="also write the table to this file")
    parser.add_argument("--jobs", help="ours with -j N for each N of the comma-separated list")
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()

    cli = os.path.abspath(args.cli)
    jobs = [None]
    if args.jobs:
        try:
            jobs = [int(n) for n in args.jobs.split(",")]
        except ValueError:
            sys.exit(f"--jobs {args.jobs}: not a list of numbers")
        if len(set(jobs)) != len(jobs) or not all(1 <= n <= 64 for n in jobs):
            sys.exit(f"--jobs {args.jobs}: each N once, from 1 to 64")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"{GNU_TIME} (Debian package time) is needed for the peak memory")
    tools = []
    for name, methods in TOOLS:
        if name == "ours":
            tools += [(ours_name(n), methods) for n in jobs]
        elif shutil.which(command(name, cli, "", "")[0]):
            tools.append((name, methods))
        else:
            print(f"{name}: not installed; left out", file=sys.stderr)
    names = [name for name, _ in tools]
    # The yardstick builds, timed like tools but shown as one column, "limit".
    refs = {}
    for path in args.ref:
        if not os.access(path, os.X_OK):
            sys.exit(f"--ref {path}: no executable there")
        refs[f"limit:{os.path.basename(path)}"] = os.path.abspath(path)
    tools += [(name, LIMIT_METHODS) for name in refs]

    scratch = os.path.join(args.scratch, f"kavcompare-{os.getpid()}")
    os.makedirs(scratch)
    out = os.path.join(scratch, "out")
    errors = os.path.join(scratch, "stderr")
    rss_file = os.path.join(scratch, "rss")
    password_file = os.path.join(scratch, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    started = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    load_before, busy_before = machine_state()
    busy_start, own_start, wall_start = busy_seconds(), own_seconds(), time.monotonic()

    rows, raw = [], []
    try:
        for archive in args.archives:
            with zipfile.ZipFile(archive) as z:
                infos = z.infolist()
            files = [i for i in infos if not i.is_dir()]
            expected = (len(files), sum(i.file_size for i in files))
            methods = {i.compress_type for i in infos}
            usable = [name for name, supported in tools if methods <= supported]
            label = os.path.basename(archive).removesuffix(".zip")
            print(f"{label}: {len(files)} files, {expected[1] / 1e6:.1f} MB, methods "
                  f"{sorted(methods)}; {', '.join(usable)}", file=sys.stderr, flush=True)

            encrypted = any(i.flag_bits & 1 for i in infos)

            def extract(tool):
                argv = command(tool, cli, archive, out, refs, encrypted)
                return run_once(argv, out, errors, rss_file, password_file)

            # The untimed run: page cache, and whether each tool extracts everything.
            failures = {}
            for tool in usable:
                wall, cpu, rss, code = extract(tool)
                got = written(out)
                if code != 0 or got != expected:
                    with open(errors, errors="replace") as f:
                        first = (f.readline().strip() or "-")[:100]
                    failures[tool] = (f"exit {code}, {got[0]}/{expected[0]} files, "
                                      f"{got[1]}/{expected[1]} bytes; {first}")
                    print(f"  {tool} FAILED: {failures[tool]}", file=sys.stderr)

            timed = [t for t in usable if t not in failures]
            samples = {t: [] for t in timed}
            for run in range(args.runs):
                turn = run % len(timed) if timed else 0
                for tool in timed[turn:] + timed[:turn]:
                    wall, cpu, rss, code = extract(tool)
                    samples[tool].append({"wall": wall, "cpu": cpu, "rss": rss / 1024})
                    raw.append((label, tool, run, wall, cpu, rss, code))
                print(f"  run {run + 1}/{args.runs} done", file=sys.stderr, flush=True)
            shutil.rmtree(out, ignore_errors=True)
            rows.append((label, len(files), expected[1], usable, failures, samples))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    others_busy = ((busy_seconds() - busy_start) - (own_seconds() - own_start)) / \
        (time.monotonic() - wall_start)
    load_after, busy_after = machine_state()

    # The table: median wall time and peak RSS per tool, median CPU time, and ours against the
    # fastest other tool by each of the two times.
    limit = ["limit"] if refs else []
    speedups = [n for n in jobs if n != 1] if 1 in jobs else []
    head = (["archive", "files", "MB"] + names + limit +
            [f"-j {n}/-j 1" for n in speedups] + ["ours/best (wall)", "ours/best (cpu)"] +
            (["ours/limit (wall)", "ours/limit (cpu)"] if refs else []))
    wall_lines = [head]
    cpu_lines = [["archive", "files", "MB"] + names + limit + ["ours/best (cpu)"] +
                 (["ours/limit (cpu)"] if refs else [])]

    def fastest_ours(samples, key):
        """The name and median of ours' fastest column by key, or None."""
        medians = {t: statistics.median(v[key] for v in samples[t])
                   for t in samples if is_ours(t)}
        if not medians:
            return None
        best = min(medians, key=medians.get)
        return best, medians[best]
    for label, count, size, usable, failures, samples in rows:
        wall_row = [label, str(count), f"{size / 1e6:.1f}"]
        cpu_row = list(wall_row)
        for tool in names:
            if tool not in usable:
                wall_row.append("n/a")
                cpu_row.append("n/a")
            elif tool in failures:
                wall_row.append("FAILED")
                cpu_row.append("FAILED")
            else:
                s = samples[tool]
                peak = max(v["rss"] for v in s)
                wall_row.append(cell(s, "wall", "{:.3f}s") + f" {peak:.1f}M")
                cpu_row.append(cell(s, "cpu", "{:.3f}s"))
        # The limit: the fastest yardstick build, by wall time.
        timed_refs = {t: statistics.median(v["wall"] for v in samples[t])
                      for t in refs if t in samples}
        fastest_ref = min(timed_refs, key=timed_refs.get) if timed_refs else None
        if refs:
            if fastest_ref:
                s = samples[fastest_ref]
                peak = max(v["rss"] for v in s)
                wall_row.append(cell(s, "wall", "{:.3f}s") + f" {peak:.1f}M")
                cpu_row.append(cell(s, "cpu", "{:.3f}s"))
            else:
                wall_row.append("n/a")
                cpu_row.append("n/a")
        # Each N's speedup against -j 1, by the median wall times.
        for n in speedups:
            one, other = samples.get(ours_name(1)), samples.get(ours_name(n))
            if one and other:
                ratio = (statistics.median(v["wall"] for v in one) /
                         statistics.median(v["wall"] for v in other))
                wall_row.append(f"{ratio:.2f}x")
            else:
                wall_row.append("-")
        for key, row in (("wall", wall_row), ("cpu", cpu_row)):
            others = {t: statistics.median(v[key] for v in samples[t])
                      for t in samples if not is_ours(t) and t not in refs}
            ours = fastest_ours(samples, key)
            if ours and others:
                best = min(others, key=others.get)
                which = f"; {ours[0].removeprefix('ours ')}" if len(jobs) > 1 else ""
                row.append(f"{ours[1] / others[best]:.2f} ({best}{which})")
            else:
                row.append("-")
        wall_row.append(cpu_row[-1])
        if refs:
            for key, row in (("wall", wall_row), ("cpu", cpu_row)):
                ours = fastest_ours(samples, key)
                if ours and fastest_ref:
                    ref = statistics.median(v[key] for v in samples[fastest_ref])
                    row.append(f"{ours[1] / ref:.2f}")
                else:
                    row.append("-")
            wall_row.append(cpu_row[-1])
        wall_lines.append(wall_row)
        cpu_lines.append(cpu_row)

    def table(lines):
        widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
        text = []
        for line in lines:
            cells = [c.ljust(w) if i == 0 else c.rjust(w)
                     for i, (c, w) in enumerate(zip(line, widths))]
            text.append("  ".join(cells).rstrip())
        return "\n".join(text)

    report = [
        f"Extraction compared: {started}, {args.runs} timed runs per tool after one untimed run, "
        f"tools taking turns; output on {args.scratch} ({fs_type(args.scratch)})",
        f"ours: {cli}",
        "",
        "Median wall time and peak resident memory (the largest of the runs), per tool and, for"
        " ours, per -j N:" if args.jobs else
        "Median wall time and peak resident memory (the largest of the runs):",
        table(wall_lines),
        "",
        "Median CPU time (user + system):",
        table(cpu_lines),
        "",
        "n/a: the tool does not extract the archive's methods.",
    ]
    if refs:
        report.append("limit: the fastest of the yardstick builds " +
                      ", ".join(f"{name.removeprefix('limit:')} ({path})"
                                for name, path in refs.items()) +
                      "; ours/best leaves it out.")
    for label, _, _, _, failures, _ in rows:
        for tool, why in failures.items():
            report.append(f"FAILED {label} / {tool}: {why}")
    report += ["", f"Other processes kept {others_busy:.2f} of the {os.cpu_count()} processors busy on "
               "average during the measurement (/proc/stat, less this script's and its tools' "
               "own time).",
               f"load average before: {load_before}; after: {load_after}",
               "processes with >= 5% CPU over their lifetime (ps), before:"]
    report += [f"  {line}" for line in busy_before] or ["  none"]
    report.append("and after:")
    report += [f"  {line}" for line in busy_after] or ["  none"]
    text = "\n".join(report) + "\n"
    print(text)
    if args.results:
        with open(args.results, "w") as f:
            f.write(text)
        with open(os.path.splitext(args.results)[0] + ".runs.tsv", "w") as f:
            f.write("archive\ttool\trun\twall_s\tcpu_s\tpeak_rss_kb\texit\n")
            for line in raw:
                f.write("\t".join(str(x) for x in line) + "\n")
        print(f"written to {args.results}", file=sys.stderr)


def fs_type(path):
    result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return result.stdout.strip() or "unknown file system"


if __name__ == "__main__":
    main()
