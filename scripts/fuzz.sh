#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# FUZZ_SECONDS seconds (default 20: a smoke run; use 600 or more for a real
# campaign). New inputs go to $BUILD_DIR/corpus/<target>, crashes to
# $BUILD_DIR/artifacts/; the seed corpora in fuzz/corpus are only read.
#
#   FUZZ_SECONDS=600 scripts/fuzz.sh                            all, at once
#   scripts/fuzz.sh fuzz_hex                                    one target
#
# BUILD_DIR (default build-fuzz); the targets run side by side (each for
# FUZZ_SECONDS of wall time) where there is more than one CPU, one after
# another with FUZZ_PARALLEL=0; extra libFuzzer flags in FUZZ_FLAGS.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh clang
seconds=${FUZZ_SECONDS:-20}
build=${BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZOR_FUZZ=ON -DZOR_TESTS=OFF -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers

targets="$*"
[ -n "$targets" ] || targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
mkdir -p "$build/artifacts"

run_one() {
  t=$1
  mkdir -p "$build/corpus/$t"
  seeds=""
  [ -d "fuzz/corpus/$t" ] && seeds="fuzz/corpus/$t"
  # -rss_limit_mb: the verifier's public key and the root finder's power
  # table are a few MB each; anything near this limit is a leak.
  status=0
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" $FUZZ_FLAGS \
    "$build/corpus/$t" $seeds >"$build/$t.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|^(==[0-9]+==ERROR|SUMMARY)' \
    "$build/$t.log" | sed "s/^/$t: /"
  if [ $status -ne 0 ]; then
    tail -n 40 "$build/$t.log"
    echo "$t: FAILED (status $status), see $build/$t.log and $build/artifacts"
    return 1
  fi
  echo "$t: ok ($seconds s)"
}

failed=0
parallel=0
[ "$(nproc)" -gt 1 ] && parallel=1
if [ "${FUZZ_PARALLEL:-$parallel}" = 1 ]; then
  pids=""
  for t in $targets; do
    run_one "$t" &
    pids="$pids $!"
  done
  for p in $pids; do wait "$p" || failed=1; done
else
  for t in $targets; do run_one "$t" || failed=1; done
fi
exit $failed
