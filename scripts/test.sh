#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test under three presets: optimised, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with ThreadSanitizer (without the window
# tests, as Qt is not built with it); last, every fuzz target for half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
# Half the cores for the tests, at least two: the machine is shared.
jobs=$(($(nproc) / 2))
[ "$jobs" -ge 2 ] || jobs=2
for preset in default asan tsan; do
  echo "== $preset"
  scripts/build.sh "$preset"
  ctest --preset "$preset" --parallel "$jobs"
done
echo "== fuzz (30 s per target)"
scripts/fuzz.sh 30
