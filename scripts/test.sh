#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test without a display:
# a check that every package the build and the tests use is installed by
# scripts/install-deps.sh, the normal suite (./build), the Debian package built, installed, used and
# removed again (scripts/test-package.sh), the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer (./build-asan), the tests
# that drive threads hardest under ThreadSanitizer (./build-tsan), and each
# fuzz target for 30 seconds (./build-fuzz). TARNWICK_TEST_QUICK=1 runs the
# normal suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo "== every package used is one that scripts/install-deps.sh installs"
scripts/check-deps.py build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"
[ "${TARNWICK_TEST_QUICK:-0}" = 1 ] && exit 0

echo "== Debian package: build, lintian, install, use, remove"
scripts/test-package.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/test-asan.sh
echo "== ThreadSanitizer: the tests that drive threads hardest"
scripts/test-tsan.sh
echo "== fuzzing, 30 seconds per target"
FUZZ_PARALLEL=1 scripts/fuzz.sh 30
