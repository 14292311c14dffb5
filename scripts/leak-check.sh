#!/bin/sh
# Runs the three programs once each under valgrind memcheck: a seeded key
# generation, a seeded signature and its verification. Fails on any memory
# error and on any definitely lost block. ZOR_CPU_MASK=ffffffff keeps the
# field arithmetic on the baseline PCLMULQDQ/AVX2 path, which valgrind can
# execute (it has no 256-bit VPCLMULQDQ nor AVX-512).
#
# The random source keeps its recording buffer for the life of the process
# by design: it is reported as "still reachable", which is not an error.
#
#   scripts/leak-check.sh            BUILD_DIR (default build-leak)
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh valgrind
build=${BUILD_DIR:-build-leak}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TESTS=OFF \
  -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" --target zor-genkey zor-sign zor-verify

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZOR_CPU_MASK=ffffffff
tools="$build/tools"

printf 'seed = %s\n' "$(printf '%02x' $(seq 1 48))" >"$work/seed"
printf 'a message to sign\n' >"$work/msg"

run() {
  name=$1
  shift
  if valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite,possible --error-exitcode=99 \
    --log-file="$work/$name.vg" "$@" >"$work/$name.out"; then
    echo "$name: no memory errors, no definite leaks"
  else
    status=$?
    echo "$name: FAILED (status $status)"
    cat "$work/$name.vg" "$work/$name.out"
    exit 1
  fi
}

run zor-genkey "$tools/zor-genkey" "$work/pk" "$work/sk" "$work/seed"
run zor-sign "$tools/zor-sign" "$work/sk" "$work/msg" "$work/seed"
run zor-verify "$tools/zor-verify" "$work/pk" "$work/zor-sign.out" "$work/msg"
grep -q 'verification success' "$work/zor-verify.out"
echo "leak check passed"
