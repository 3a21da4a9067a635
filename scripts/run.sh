#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window. Qt's own options (such as
# -platform) are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
exec build/default/app/KavUnZIP "$@"
