#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window. Qt's own options (such as
# -platform) are passed on. Without a display to show the window on, it says so before building.
set -euo pipefail
cd "$(dirname "$0")/.."
has_platform=false
for argument in "$@"; do
  case "$argument" in -platform | -platform=*) has_platform=true ;; esac
done
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]] &&
  ! $has_platform; then
  echo "scripts/run.sh: no display to show the window on; start it in a desktop session, or set DISPLAY (for example: DISPLAY=:0 scripts/run.sh, or xvfb-run scripts/run.sh)" >&2
  exit 1
fi
scripts/install-deps.sh
scripts/build.sh default
exec build/default/app/KavUnZIP "$@"
