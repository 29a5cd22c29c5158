#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in a working
# directory of its own, where it keeps its history and thumbnails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
program="$PWD/build/src/main/tarnwick"
workdir="${XDG_DATA_HOME:-$HOME/.local/share}/tarnwick"
mkdir -p "$workdir"
cd "$workdir"
exec "$program"
