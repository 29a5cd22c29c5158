#!/usr/bin/env bash
# Builds the tests that drive threads hardest with ThreadSanitizer into
# ./build-tsan and runs them: the scan engine's start, pause, continue, stop
# and a full candidate table (scan_test), the history's database thread with
# a writer and two readers (save_threads_test), the export worker with its
# stop (exportfiles_test), and the reliability suite's thousand random
# controls and sources that shrink, vanish or die mid-scan. Only these
# programs are built, which keeps the stage to a few minutes of the CI run.
# Extra arguments go to every test program (for example --gtest_filter=...).
#
# Debian's Qt is not built with ThreadSanitizer. Its mutex, semaphore and
# wait condition are made visible to the sanitizer by a small preloaded
# library (scripts/sanitizers/tsan_qt_sync.cpp); scripts/sanitizers/tsan.supp
# lists what remains inside Qt's own code, and nothing of ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
tests=(tests/scan/scan_test tests/save/save_threads_test tests/export/exportfiles_test
       tests/reliability/reliability_test)
declare -A filters=(
  [tests/scan/scan_test]="--gtest_filter=*Stop*:*Pause*:*Kill*:*MoreOpenCandidates*:*ShortDeviceAnswers*:*DecodedAhead*:*HeldUp*"
  [tests/reliability/reliability_test]="--gtest_filter=HostileControls.*:FailingMedia.SourceShrinks*:FailingMedia.DeadSource*"
)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=thread -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build-tsan -j"${JOBS:-$(nproc)}" --target tarnwick_tsan_qt_sync $(for t in "${tests[@]}"; do basename "$t"; done)

export QT_QPA_PLATFORM=offscreen
# The longest access history: a scan posts thousands of queued signals, and with
# the default one the sanitizer often cannot restore the stack that wrote a
# signal's argument, so the suppression for Qt's copy of it no longer matches.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$root/scripts/sanitizers/tsan.supp"
preload="$root/build-tsan/libtarnwick_tsan_qt_sync.so"
failed=()
# Tests are picked by name: a pattern that no longer matches any test (one
# renamed or removed) fails the stage instead of leaving it out unseen.
for t in "${!filters[@]}"; do
  patterns="${filters[$t]#--gtest_filter=}"
  IFS=: read -ra list <<<"$patterns"
  for p in "${list[@]}"; do
    picked=$("build-tsan/$t" --gtest_list_tests --gtest_filter="$p" 2>/dev/null | grep -c '^  ' || true)
    if [ "${picked:-0}" -eq 0 ]; then
      echo "$t: the pattern $p picks no test" >&2
      failed+=("$t ($p)")
    fi
  done
done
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
