#!/usr/bin/env bash
# Times an extraction through the main window against `kavunzip-cli extract` on the same
# archives, side by side in one run, output on tmpfs, and prints the ratio window/cli.
#
# Usage: bench/window_compare.sh [--runs N] [--jobs N] [--corpus DIR] [--scratch DIR] [--no-build]
#                                [ARCHIVE...]
#   --runs     timed runs per program and archive, taking turns (default 7)
#   --jobs     the workers of both, as kavunzip-cli -j takes them (default: their own choice)
#   --corpus   where make_corpus.sh made the archives, once (default $KAV_BENCH_CORPUS or /tmp/kbench)
#   --scratch  tmpfs directory for the extracted files (default /dev/shm)
#   --no-build time the programs that are there
#   ARCHIVE    names without .zip (default: deflate-many deflate-mixed stored)
#
# The window is driven offscreen by kav_window_bench (WindowBench.cpp): the archive is added
# through "&Datei wählen", the target typed, "&Entpacken" clicked, and the time from the click to
# the summary line in the log is taken (the program's start, Qt's included, is not). The command
# line tool is timed as a whole process, printing its log to /dev/null. Both come from one build
# of the bench preset with the window added (build/bench-window).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=7
jobs=
corpus=${KAV_BENCH_CORPUS:-/tmp/kbench}
scratch=/dev/shm
build=1
archives=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 64 ;;
    *) archives+=("$1"); shift ;;
  esac
done
[ ${#archives[@]} -gt 0 ] || archives=(deflate-many deflate-mixed stored)

builddir=$root/build/bench-window
if [ "$build" = 1 ]; then
  "$root/scripts/install-deps.sh" bench
  (cd "$root" && cmake --preset bench -B "$builddir" -DKAV_BUILD_APP=ON >/dev/null &&
     cmake --build "$builddir" --target kav_window_bench kavunzip-cli -j 2 >/dev/null)
fi
window=$builddir/bench/kav_window_bench
cli=$builddir/tools/kavunzip-cli
for program in "$window" "$cli"; do
  [ -x "$program" ] || { echo "no $program; run without --no-build first" >&2; exit 1; }
done

for name in "${archives[@]}"; do
  if [ ! -f "$corpus/$name.zip" ]; then
    echo "making the benchmark archives in $corpus" >&2
    "$here/make_corpus.sh" "$corpus" >&2
    break
  fi
done
if [ "$(stat -f -c %T "$scratch")" != tmpfs ]; then
  echo "note: $scratch is not on tmpfs; the output's file system will weigh in" >&2
fi

out=$scratch/kav-window-compare
export QT_QPA_PLATFORM=offscreen

# Seconds of one extraction into a fresh target.
time_window() {
  rm -rf "$out"
  "$window" "$out" "$1" $jobs 2>/dev/null
}
time_cli() {
  rm -rf "$out"
  local start end
  start=$(date +%s%N)
  "$cli" extract ${jobs:+-j "$jobs"} "$out" "$1" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Window against command line: $runs timed runs each after one untimed run, taking turns;"
echo "output in $scratch. Median wall times in seconds."
printf '%-15s %8s %8s %8s\n' archive window cli window/cli
for name in "${archives[@]}"; do
  archive=$corpus/$name.zip
  time_window "$archive" >/dev/null
  time_cli "$archive" >/dev/null
  window_times=()
  cli_times=()
  for _ in $(seq "$runs"); do
    window_times+=("$(time_window "$archive")")
    cli_times+=("$(time_cli "$archive")")
  done
  w=$(printf '%s\n' "${window_times[@]}" | median)
  c=$(printf '%s\n' "${cli_times[@]}" | median)
  awk -v name="$name" -v w="$w" -v c="$c" 'BEGIN { printf "%-15s %8.3f %8.3f %8.2f\n", name, w, c, w / c }'
done
rm -rf "$out"
