#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test under both presets: optimised, and
# with AddressSanitizer and UndefinedBehaviorSanitizer; last, every fuzz target for half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
for preset in default asan; do
  echo "== $preset"
  scripts/build.sh "$preset"
  ctest --preset "$preset"
done
echo "== fuzz (30 s per target)"
scripts/fuzz.sh 30
