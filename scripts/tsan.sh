#!/bin/sh
# Builds the library, the programs and the concurrency tests (test_threads:
# the shared random source, fork, signing on worker threads) with
# ThreadSanitizer (-DZOR_TSAN=ON) and runs them; any reported race fails.
# The library's root finder is not instrumented there (signatures would take
# minutes); tests/tsan.cmake builds it again with TSan into test_rootfind_tsan
# and test_threads_tsan, whose pipelined root findings and cancellation
# cases (label tsan) race-check its handoff, counters and stop flag.
# The key-file cases whose runs end by a signal or a failed write after the
# files are in place (the handler puts the old files back) run here too.
#
#   scripts/tsan.sh                         BUILD_DIR (default build-tsan)
#   CTEST_ARGS="-R ThreadedSigning" scripts/tsan.sh
set -e
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TSAN=ON \
  -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target test_threads test_tools test_rootfind_tsan test_threads_tsan
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  -R '^(SharedGenerator|SelfSeeding|ThreadedSigning|ThreadCount|Stops/GenkeyOutputBlocked|SignOutputBlocked|ToolsSignals)\.|_tsan$' $CTEST_ARGS
