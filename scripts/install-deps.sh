#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing, benchmarking
# and packaging need, and nothing when they are all present already; then the
# node packages of the tests' raw-decoder oracle (tests/oracle), at the exact
# versions its package-lock.json pins. This is all a new machine gets:
# scripts/check-deps.py fails the test run when the build or the tests use a
# package that is not named here.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5sql5-sqlite
  libsqlcipher-dev libssl-dev libturbojpeg0-dev libjpeg62-turbo-dev libblkid-dev libdeflate-dev
  libgtest-dev libbenchmark-dev
  # the thumbnail tests check PNG chunk checksums with zlib
  zlib1g-dev
  # raw files recovered in the tests must open and unpack with LibRaw
  libraw-dev
  # the failing card: a FUSE file system whose sectors fail on demand
  libfuse3-dev fuse3
  fonts-wqy-microhei xvfb xauth sqlite3
  # the real-window test: a window manager and tools to drive and inspect it
  openbox xdotool x11-utils
  # the English translation (Qt Linguist tools), and Qt's own Chinese texts
  # for its file and message dialogs
  qttools5-dev qttools5-dev-tools qttranslations5-l10n
  # the Debian package and its checks; man pages and bash completion tests
  dpkg-dev lintian desktop-file-utils appstream man-db bash-completion
  # sanitizer builds and libFuzzer targets: clang with its runtimes, and the
  # symbolizer that turns sanitizer reports into file and line
  clang libclang-rt-14-dev llvm
  # the source layout check (scripts/check-format.sh)
  clang-format
  # the comparison with other recovery tools (bench/peers/compare.sh)
  testdisk foremost recoverjpeg dosfstools mtools time bc python3
  # where a scan's time goes, thread by thread (perf record)
  linux-perf
  # camera-card file systems built by real tools, and the file-system
  # reader's oracle
  exfatprogs exfat-fuse sleuthkit
  # partitioned card images (MBR and GPT) for the file-system reader's tests
  fdisk
  # the raw-decoder oracle (tests/oracle): a newer LibRaw, built to
  # WebAssembly, run by node and installed by npm from the pinned lock
  nodejs npm
)

# --list names them without installing (scripts/check-deps.py reads it).
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  # Some builds of nodejs carry npm inside them and conflict with Debian's
  # npm package: an npm that already runs is enough.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The oracle's node packages, exactly as package-lock.json pins them. npm ci
# starts from scratch every time, so it runs only when the lock has changed
# since the last install.
oracle="$(cd "$(dirname "$0")/.." && pwd)/tests/oracle"
stamp="$oracle/node_modules/.installed-lock.json"
if ! cmp -s "$oracle/package-lock.json" "$stamp"; then
  echo "Installing the oracle's node packages (npm ci in tests/oracle)"
  (cd "$oracle" && npm ci --no-audit --no-fund)
  cp "$oracle/package-lock.json" "$stamp"
fi
