#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ./build-fuzz and runs each for
# the given number of seconds (default 30), one after the other, or all at
# once with FUZZ_PARALLEL=1. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from its committed seeds in fuzz/corpus/<name> and grows
# a working corpus in build-fuzz/corpus/<name>; inputs that crash, leak, run
# out of memory or time out land in build-fuzz/artifacts/ and fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-30}"
shift || true
all=(findmarker decodecandidate arwcontainer fsreader rawreassembler losslessjpeg historyload historysql)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${targets[@]}")

# Per-target limits. -rss_limit_mb also caps every single allocation unless
# -malloc_limit_mb sets that cap apart.
options() {
  case "$1" in
    findmarker) echo "-max_len=16384" ;;
    # Candidate validation must stay within its memory bound whatever a
    # header announces: no single allocation above the 280 MB (267 MiB) the
    # whole-picture coefficient buffers may take. libjpeg carries no coverage
    # feedback, so the seeds are kept as mutation bases even when they add no
    # new edges. A header near the bound costs seconds under the sanitizer
    # (faulting in and zeroing the buffers); such inputs are picked less often.
    decodecandidate) echo "-max_len=16384 -rss_limit_mb=1024 -malloc_limit_mb=300 -timeout=60 -keep_seed=1 -use_value_profile=1 -entropic_scale_per_exec_time=1" ;;
    arwcontainer) echo "-max_len=65536 -rss_limit_mb=512 -timeout=10" ;;
    # A card image's start: the exFAT seed's up-case table alone is 6 KiB.
    fsreader) echo "-max_len=65536 -rss_limit_mb=1024 -timeout=10" ;;
    # Seeds are a raw file of 40 KiB of samples split across clusters of up
    # to 32 KiB, under 100 KiB each.
    rawreassembler) echo "-max_len=262144 -rss_limit_mb=1024 -timeout=10" ;;
    # One raw tile: its samples are capped at 2^20 inside the target.
    losslessjpeg) echo "-max_len=65536 -rss_limit_mb=512 -timeout=10" ;;
    historyload) echo "-max_len=65536 -rss_limit_mb=1024 -timeout=60" ;;
    historysql) echo "-max_len=8192 -rss_limit_mb=1024 -timeout=60" ;;
  esac
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
mkdir -p build-fuzz/artifacts build-fuzz/logs

run() {
  # Absolute paths: the history targets work in a directory of their own.
  local name="$1" corpus="$root/build-fuzz/corpus/$1" log="$root/build-fuzz/logs/$1.log"
  mkdir -p "$corpus"
  # shellcheck disable=SC2046
  "$root/build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/artifacts/$name-" $(options "$name") \
    "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1
}

status=0
pids=()
for name in "${targets[@]}"; do
  if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    run "$name" & pids+=($!)
  else
    run "$name" || status=1
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for name in "${targets[@]}"; do
  log="build-fuzz/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' || true)
  echo "fuzz_$name: ${runs:-?} runs in ${seconds} s, ${last:-no coverage line}"
  if [ -z "$runs" ] || grep -qE '^==[0-9]+==ERROR|^SUMMARY: |ERROR: ' "$log"; then
    echo "fuzz_$name: FAILED, see $log" >&2
    grep -E 'ERROR|SUMMARY|artifact' "$log" | head -n 5 >&2 || true
    status=1
  fi
done
exit $status
