#!/usr/bin/env bash
# Gathers the interface's texts (tr() in the code) into
# translations/tarnwick_en.ts, keeping the English already written there.
# New texts arrive unfinished: give each its English in the file (or with
# Qt Linguist) before committing; the test suite fails on any that is left.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate -no-obsolete -locations none -source-language zh_CN -target-language en \
  -extensions cpp,h src -ts translations/tarnwick_en.ts
