#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer into ./build-tsan and runs
# them: the scan engine's start, pause, continue and stop (scan_test), the
# history's writer and readers (test_save_threads, test_save_schedule) and
# the export worker with its stop (tst_exportfiles), and where present the
# reliability suite's random controls and failing media. Extra arguments go
# to every test program (for example --gtest_filter=...).
#
# Debian's Qt is not built with ThreadSanitizer. Its mutex, semaphore and
# wait condition are made visible to the sanitizer by a small preloaded
# library (scripts/sanitizers/tsan_qt_sync.cpp); scripts/sanitizers/tsan.supp
# lists what remains inside Qt's own code, and nothing of ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
tests=(tests/scan/scan_test tests/save/test_save_threads tests/save/test_save_schedule tests/export/tst_exportfiles)
# The reliability suite, where present: random controls and failing media
# drive the engine's threads hardest.
declare -A filters=()
if [ -f tests/reliability/CMakeLists.txt ] && grep -q reliability_test tests/reliability/CMakeLists.txt; then
  tests+=(tests/reliability/reliability_test)
  filters[tests/reliability/reliability_test]="--gtest_filter=HostileControls.*:FailingMedia.*"
fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=thread -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build-tsan -j"${JOBS:-$(nproc)}" --target tarnwick_tsan_qt_sync $(for t in "${tests[@]}"; do basename "$t"; done)

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp"
preload="$root/build-tsan/libtarnwick_tsan_qt_sync.so"
failed=()
for t in "${tests[@]}"; do
  echo "== $t"
  if ! (cd "build-tsan/$(dirname "$t")" && LD_PRELOAD="$preload" "./$(basename "$t")" ${filters[$t]:-} "$@"); then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed under ThreadSanitizer: ${failed[*]}" >&2
  exit 1
fi
echo "all threaded tests passed under ThreadSanitizer"
