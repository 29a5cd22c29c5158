#!/usr/bin/env bash
# Builds the Debian package tarnwick_<version>_amd64.deb in the repository
# root: the desktop program with its launcher, menu entry, icon, AppStream
# data and manual, tarnwick-cli with its bash completion, and the man pages.
# Its run-time dependencies are read from the binaries (dpkg-shlibdeps).
# Builds in ./build like scripts/build.sh, but only what the package holds;
# BUILD_DIR=... names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target tarnwick tarnwick-cli tarnwick_package_files tarnwick_translations
rm -f "$build"/tarnwick_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/tarnwick_*_amd64.deb)
cp "$deb" .
echo "$(basename "$deb")"
