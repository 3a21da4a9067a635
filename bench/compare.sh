#!/usr/bin/env bash
# Times `kavunzip-cli extract` against bsdtar, 7zz, unzip and Python's zipfile on the benchmark
# archives, side by side in one run, output on tmpfs.
#
# Usage: bench/compare.sh [--runs N] [--corpus DIR] [--preset NAME] [--scratch DIR]
#                         [--results FILE] [--no-build] [--ref PATH]... [--jobs N[,N...]]
#                         [ARCHIVE...]
#   --runs     timed runs per tool and archive (default 7)
#   --corpus   where the archives are made, once (default $KAV_BENCH_CORPUS or /tmp/kbench)
#   --preset   the CMake preset whose kavunzip-cli is timed (default bench)
#   --scratch  tmpfs directory for the extracted files (default /dev/shm)
#   --results  the table's file (default build/PRESET/compare-results.txt; the single runs go
#              to the same name with .runs.tsv)
#   --no-build time the kavunzip-cli that is there
#   --ref      a build of the yardstick extractor of the shared benchmark notes (ref_extract.c,
#              built as its header says, e.g. with libdeflate and with huge pages); may be given
#              twice. The fastest of them is the column "limit", with ours/limit beside it.
#   --jobs     kavunzip-cli with -j N, each N of the list side by side, a column each; with 1
#              in the list, each other N's speedup against -j 1 too (default: no -j, the
#              program's own default). Every column shows the peak memory beside the time.
#   ARCHIVE    names without .zip (default: every archive below)
#
# Archives: the five of make_corpus.sh (deflate-mixed, deflate-big1, deflate-many, stored,
# descriptor) and the three of make_legacy_corpus.py (legacy-shrink, legacy-implode: only unzip
# and 7zz extract these too; legacy-reduce: no other tool here does), six of
# make_methods_corpus.py (methods-deflate64: 7zz and unzip only; methods-bzip2, methods-lzma,
# methods-xz, methods-zstd, methods-aes256 (password "secret", given to each tool as it takes
# one): about 100 MB of the same files each; methods-deflate when named), and zip64 when named
# (make_zip64_corpus.py: one 4.5 GiB entry and 20000 small ones behind it, 4.6 GB).
# Each tool runs only on the archives whose methods it supports; see compare_tools.py for how
# the runs are made.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=7
corpus=${KAV_BENCH_CORPUS:-/tmp/kbench}
preset=bench
scratch=/dev/shm
results=""
build=1
archives=()
refs=()
jobs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --ref) refs+=(--ref "$2"); shift 2 ;;
    --jobs) jobs=(--jobs "$2"); shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 64 ;;
    *) archives+=("$1"); shift ;;
  esac
done
[ ${#archives[@]} -gt 0 ] || archives=(deflate-mixed deflate-big1 deflate-many stored descriptor
                                       legacy-shrink legacy-implode legacy-reduce
                                       methods-deflate64 methods-bzip2 methods-lzma methods-xz
                                       methods-zstd methods-aes256)
results=${results:-$root/build/$preset/compare-results.txt}

for tool in bsdtar 7zz unzip python3; do
  command -v "$tool" >/dev/null || echo "note: $tool is not installed; it is left out" >&2
done
if [ "$(stat -f -c %T "$scratch")" != tmpfs ]; then
  echo "note: $scratch is not on tmpfs; the output's file system will weigh in" >&2
fi

# 1. The program under test, from the preset's optimised build.
if [ "$build" = 1 ]; then
  (cd "$root" && cmake --preset "$preset" >/dev/null &&
     cmake --build --preset "$preset" --target kavunzip-cli -j 2 >/dev/null)
fi
cli=$root/build/$preset/tools/kavunzip-cli
[ -x "$cli" ] || { echo "no $cli; build the $preset preset first" >&2; exit 1; }

# 2. The archives: the corpus takes about a minute once; the legacy archives a second.
corpus_ok=1
for name in deflate-mixed deflate-big1 deflate-many stored descriptor; do
  [ -f "$corpus/$name.zip" ] || corpus_ok=0
done
[ -f "$corpus/MANIFEST.txt" ] || corpus_ok=0
if [ "$corpus_ok" = 0 ]; then
  echo "making the benchmark archives in $corpus" >&2
  "$here/make_corpus.sh" "$corpus" >&2
fi
legacy_dir=$corpus/legacy
if [ ! -f "$legacy_dir/legacy-reduce.zip" ] || [ -n "$(find "$root/tests/data/legacy" \
     "$here/make_legacy_corpus.py" -newer "$legacy_dir/legacy-reduce.zip" -print -quit)" ]; then
  python3 "$here/make_legacy_corpus.py" "$root/tests/data/legacy" "$legacy_dir" >&2
  # Check the copied records with an independent decoder before timing anything on them.
  unzip -tqq "$legacy_dir/legacy-shrink.zip" >&2
  unzip -tqq "$legacy_dir/legacy-implode.zip" >&2
fi

# The library methods' archives take a few minutes, once.
methods_dir=$corpus/methods
for name in methods-deflate64 methods-deflate methods-bzip2 methods-lzma methods-xz methods-zstd \
            methods-aes256; do
  if [ ! -f "$methods_dir/$name.zip" ]; then
    python3 "$here/make_methods_corpus.py" "$corpus" "$methods_dir" >&2
    break
  fi
done

# The ZIP64 archive (4.6 GB) takes about a minute, once, and only when it is asked for.
if [[ " ${archives[*]} " == *" zip64 "* ]] && [ ! -f "$corpus/zip64/zip64.zip" ]; then
  mkdir -p "$corpus/zip64"
  python3 "$here/make_zip64_corpus.py" "$corpus/zip64/zip64.zip" >&2
fi

paths=()
for name in "${archives[@]}"; do
  case "$name" in
    legacy-*) paths+=("$legacy_dir/$name.zip") ;;
    methods-*) paths+=("$methods_dir/$name.zip") ;;
    zip64) paths+=("$corpus/zip64/zip64.zip") ;;
    *) paths+=("$corpus/$name.zip") ;;
  esac
  [ -f "${paths[-1]}" ] || { echo "no archive ${paths[-1]}" >&2; exit 1; }
done

# 3. The timing.
mkdir -p "$(dirname "$results")"
python3 "$here/compare_tools.py" --cli "$cli" "${refs[@]}" "${jobs[@]}" --runs "$runs" --scratch "$scratch" \
  --results "$results" "${paths[@]}"
