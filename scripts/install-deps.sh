#!/usr/bin/env bash
# Installs the Debian packages that building, testing (and, with "bench", benchmarking) need.
# Quick when everything is there already. Usage: scripts/install-deps.sh [bench|screenshots]
set -euo pipefail

packages=(
  cmake ninja-build g++ python3                 # build
  libtsan2                                      # the tsan preset: gcc's ThreadSanitizer runtime
  nettle-dev pkg-config                         # AES, SHA-1, HMAC, PBKDF2 for encrypted entries
  libbz2-dev liblzma-dev libzstd-dev            # the bzip2, LZMA, xz and zstd methods
  qt6-base-dev fonts-dejavu-core                # the window and its tests
  qt6-translations-l10n                         # Qt's own dialog texts in German
  fonts-liberation2                             # the windows' fonts: Arial's and Courier New's metrics
  libqt6svg6                                    # the program's icon (SVG)
  libgtest-dev                                  # engine tests
  zip unzip 7zip libarchive-tools               # archives made by other tools in the tests
  xz-utils zstd                                 # xz and zstd streams for the tests' archives
  time                                          # the peak memory of a run (the large test)
  clang libclang-rt-14-dev                      # fuzz targets
  clang-format                                  # format check
  xvfb xauth                                    # screenshots of the window
  desktop-file-utils                            # the desktop entry's check
  appstream                                     # the AppStream metainfo's check
  librsvg2-bin                                  # the icon's PNG sizes, rendered from the SVG
  groff-base                                    # the manual pages' check
  dpkg-dev                                      # the Debian package: cpack's dpkg-shlibdeps
)
if [ "${1:-}" = "bench" ]; then
  packages+=(libbenchmark-dev zlib1g-dev hyperfine time)   # bench/: kav_bench, compare.sh
  packages+=(libdeflate-dev)                               # kav_bench's mark for inflate
  packages+=(linux-perf)                                   # where the time goes (perf record)
fi
if [ "${1:-}" = "screenshots" ]; then
  packages+=(twm)                               # title bars on the virtual display
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
