#!/usr/bin/env bash
# Fails when a C++ file under src, tests, bench or fuzz is not laid out as
# .clang-format says; prints what clang-format would change. The test
# source_format runs it, so that the layout stays applied.
#   scripts/check-format.sh [ROOT]     (default: this checkout)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
mapfile -t files < <(find src tests bench fuzz -path '*/node_modules' -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -print | sort)
clang-format --style=file --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format lays them out"
