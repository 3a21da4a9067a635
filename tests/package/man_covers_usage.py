#!/usr/bin/env python3
"""Every command and option that a program's usage names is in its manual page.

Usage: man_covers_usage.py PROGRAM PAGE

The usage is what `PROGRAM --help` prints, on standard output or (where --help is not an option
of its own) with the usage on standard error. The page is read as roff, with its escaped
hyphens (\\-) taken as hyphens.
"""
import re
import subprocess
import sys


def main():
    program, page = sys.argv[1], sys.argv[2]
    run = subprocess.run([program, "--help"], capture_output=True, text=True)
    usage = run.stdout + run.stderr
    name = program.rsplit("/", 1)[-1]
    commands = set(re.findall(re.escape(name) + r" (?:\[OPTION\.\.\.\] )?([a-z]+)", usage))
    options = set(re.findall(r"(?:(?<=\s)|(?<=\[)|(?<=\())(--?[A-Za-z][\w-]*)", usage))
    if not commands or not options:
        sys.exit(f"no commands or options found in the usage of {name}:\n{usage}")

    with open(page, encoding="utf-8") as f:
        text = f.read().replace("\\-", "-")
    missing = [f"command {c}" for c in sorted(commands)
               if not re.search(re.escape(name) + r" " + c + r"\b", text)]
    missing += [f"option {o}" for o in sorted(options)
                if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", text)]
    if missing:
        sys.exit(f"{page} leaves out what the usage of {name} names: " + ", ".join(missing))
    print(f"{page} names the {len(commands)} commands and {len(options)} options of the usage")


if __name__ == "__main__":
    main()
