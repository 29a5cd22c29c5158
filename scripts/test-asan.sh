#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan and runs the whole test suite
# there. Any memory error, leak of ours or undefined behaviour fails the test
# that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=address -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# use_tls=0: the leak checker of this toolchain crashes ("Tracer caught
# signal 11") while walking the thread-local blocks of libraries loaded at run
# time on this C library; objects that only thread-local storage points to
# may then be reported (GLib's are suppressed), never missed.
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0:use_tls=0"
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
