#!/usr/bin/env python3
"""What `cmake --install` puts into a prefix is what a desktop and the package need.

Usage: check_install.py CMAKE BUILD_DIR WORK_DIR SOURCE_DIR

Installs BUILD_DIR (with the cmake program CMAKE) into WORK_DIR/prefix, then checks the programs, the icon in every hicolor size
(PNG of that size) besides the SVG, the manual pages (gzip of the pages in man/), and lets
appstreamcli validate the installed tree (metainfo, its desktop entry) and desktop-file-validate
the installed entry.
"""
import gzip
import pathlib
import shutil
import struct
import subprocess
import sys

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MAN_PAGES = ("kavunzip-cli.1", "KavUnZIP.1")


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def main():
    cmake = sys.argv[1]
    build, work, source = (pathlib.Path(a) for a in sys.argv[2:5])
    prefix = work / "prefix"
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)

    faults = []
    share = prefix / "share"
    expected = [prefix / "bin" / "KavUnZIP", prefix / "bin" / "kavunzip-cli",
                share / "applications" / "kavunzip.desktop",
                share / "metainfo" / "de.kavelt.kavunzip.metainfo.xml",
                share / "icons" / "hicolor" / "scalable" / "apps" / "kavunzip.svg"]
    faults += [f"missing: {p.relative_to(prefix)}" for p in expected if not p.is_file()]
    for size in ICON_SIZES:
        icon = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "kavunzip.png"
        if not icon.is_file():
            faults.append(f"missing: {icon.relative_to(prefix)}")
        elif png_size(icon) != (size, size):
            faults.append(f"{icon.relative_to(prefix)} is no {size}x{size} PNG: {png_size(icon)}")
    for page in MAN_PAGES:
        packed = share / "man" / "man1" / (page + ".gz")
        if not packed.is_file():
            faults.append(f"missing: {packed.relative_to(prefix)}")
        elif gzip.decompress(packed.read_bytes()) != (source / "man" / page).read_bytes():
            faults.append(f"{packed.relative_to(prefix)} is not man/{page}")

    for check in (["appstreamcli", "validate-tree", "--no-net", "--pedantic", str(prefix)],
                  ["desktop-file-validate", str(share / "applications" / "kavunzip.desktop")]):
        run = subprocess.run(check, capture_output=True, text=True)
        if run.returncode != 0 or (check[0] == "desktop-file-validate" and run.stdout.strip()):
            faults.append(f"{check[0]} {check[1]}: exit {run.returncode}\n{run.stdout}{run.stderr}")

    if faults:
        sys.exit("\n".join(faults))
    print(f"installed tree in {prefix} is complete")


if __name__ == "__main__":
    main()
