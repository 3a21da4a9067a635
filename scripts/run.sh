#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it (for now the command-line tool,
# which prints its usage).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
exec build/default/tools/kavunzip-cli "$@"
