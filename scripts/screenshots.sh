#!/usr/bin/env bash
# Builds the program, runs a tour of its windows on a virtual X display (Xvfb, 1024 x 768, with
# the small window manager twm for title bars) in a German environment and saves screenshots: the
# file dialog, the main window after listing an archive, during an extraction, the directory
# chooser, a message box, a stopped run at the window's smallest size, the password dialog,
# first and after a wrong password, a run whose entries fail with their reasons, and the main
# window, the chooser and the password dialog under a dark palette. Each step gives NAME.png (the
# whole screen) and NAME-window.png (the window alone).
# Usage: scripts/screenshots.sh [FOLDER]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh screenshots
scripts/build.sh default
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
export KAV_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb LANG=de_DE.UTF-8 LANGUAGE=de
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  twm -f scripts/screenshots.twmrc >/dev/null 2>&1 &
  sleep 1
  build/default/tests/app/ScreenshotTour'
echo "Screenshots in $out:"
ls "$out"
