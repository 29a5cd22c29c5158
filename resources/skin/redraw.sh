#!/usr/bin/env bash
# Redraws every skin image into resources/ from skingen.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarnwick_skingen -j2
QT_QPA_PLATFORM=offscreen build/src/main/tarnwick_skingen resources
