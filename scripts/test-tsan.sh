#!/usr/bin/env bash
# Builds the tests that drive threads hardest with ThreadSanitizer into
# ./build-tsan and runs them: those the tests' CMake files mark THREADED,
# which the sanitizer build registers under the ctest label "tsan" (the scan
# engine's start, pause, continue, stop and a full candidate table, the
# history's database thread with a writer and two readers, the export worker
# with its stop, and the reliability suite's thousand random controls and
# sources that shrink, vanish or die mid-scan). Only their programs are
# built, which keeps the stage to a few minutes of the CI run.
# Extra arguments go to ctest (for example -R scan).
#
# Debian's Qt is not built with ThreadSanitizer. Its mutex, semaphore and
# wait condition are made visible to the sanitizer by a small preloaded
# library (scripts/sanitizers/tsan_qt_sync.cpp); scripts/sanitizers/tsan.supp
# lists what remains inside Qt's own code, and nothing of ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=thread -DTARNWICK_BENCH=OFF >/dev/null
# The stage's tests are named after their programs (NAME_threads runs NAME):
# the programs are built first, since ctest lists a test's command only once
# its program exists.
tsan_tests() {
  ctest --test-dir build-tsan -L tsan --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command", [""])
    cases = [a.split("=", 1)[1] for a in cmd[1:] if a.startswith("--gtest_filter=")]
    print(t["name"], cmd[0], cases[0] if cases else "*", sep="\t")'
}
mapfile -t stage < <(tsan_tests)
if [ ${#stage[@]} -eq 0 ]; then
  echo "no test is labelled tsan" >&2
  exit 1
fi
cmake --build build-tsan -j"${JOBS:-$(nproc)}" --target tarnwick_tsan_qt_sync \
  $(printf '%s\n' "${stage[@]}" | cut -f1 | sed 's/_threads$//')
mapfile -t stage < <(tsan_tests)

export QT_QPA_PLATFORM=offscreen
# The longest access history: a scan posts thousands of queued signals, and with
# the default one the sanitizer often cannot restore the stack that wrote a
# signal's argument, so the suppression for Qt's copy of it no longer matches.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$root/scripts/sanitizers/tsan.supp"
failed=()
# A case pattern that no longer matches any test (one renamed or removed)
# fails the stage instead of leaving it out unseen.
for line in "${stage[@]}"; do
  IFS=$'\t' read -r name program cases <<<"$line"
  IFS=: read -ra list <<<"$cases"
  for p in "${list[@]}"; do
    picked=$("$program" --gtest_list_tests --gtest_filter="$p" 2>/dev/null | grep -c '^  ' || true)
    if [ "${picked:-0}" -eq 0 ]; then
      echo "$name: the pattern $p picks no test" >&2
      failed+=("$name ($p)")
    fi
  done
done
ctest --test-dir build-tsan -L tsan --output-on-failure "$@" || failed+=("ctest -L tsan")
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed under ThreadSanitizer: ${failed[*]}" >&2
  exit 1
fi
echo "all threaded tests passed under ThreadSanitizer"
