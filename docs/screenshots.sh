#!/usr/bin/env bash
# Renders the selection page and the scan page to docs/*.png without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarnwick_screenshot tarnwick_scanpage_screenshot -j2
# Chinese pictures are docs/NAME.png, English ones docs/NAME-en.png.
for lang in zh en; do
  TARNWICK_LANG=$lang QT_QPA_PLATFORM=offscreen build/tests/ui/tarnwick_screenshot docs
  TARNWICK_LANG=$lang QT_QPA_PLATFORM=offscreen build/tests/scanpage/tarnwick_scanpage_screenshot docs
done
