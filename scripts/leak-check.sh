#!/bin/sh
# Runs the three programs once each under valgrind memcheck: a seeded key
# generation, a seeded signature and its verification. Fails on any memory
# error and on any definitely lost block. ZOR_CPU_MASK=7 keeps the field
# arithmetic on the 128-bit PCLMULQDQ/AVX2 path, which valgrind can execute
# (it has no 256-bit VPCLMULQDQ nor AVX-512).
#
# The random source keeps its recording buffer for the life of the process
# by design: it is reported as "still reachable", which is not an error.
#
# The programs are the release build's (build/, as scripts/test.sh makes
# it: the shipped code, reports without line numbers); BUILD_DIR=DIR builds
# them in DIR instead, at the same optimisation with -g. The signing run
# takes a key that the native zor-genkey made, so it runs beside the key
# generation under valgrind; the verification follows the signature.
#
#   scripts/leak-check.sh            BUILD_DIR (default build)
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh valgrind
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ "$build" = "$root/build" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DZOR_TESTS=OFF \
    -DZOR_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target zor-genkey zor-sign zor-verify

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZOR_CPU_MASK=7
# Two signing threads: the workers are checked too, and valgrind runs the
# threads one at a time, so more would only add attempts drawn ahead.
export ZOR_THREADS=${ZOR_THREADS:-2}
tools="$build/tools"

printf 'seed = %s\n' "$(printf '%02x' $(seq 1 48))" >"$work/seed"
printf 'a message to sign\n' >"$work/msg"

# explain_sigill names the functions of $1 that hold VMOVQ xmm, xmm in its
# 66 0F D6 register form: valgrind 3.19 cannot execute it (SIGILL), and
# compilers pick it for some moves out of xmm8..xmm15.
explain_sigill() {
  echo "valgrind cannot execute VMOVQ xmm, xmm (66 0F D6, register form), found in:"
  objdump -d --demangle "$1" | awk '/^[0-9a-f]+ </ { fn = $0 }
    /\t(c5 [7f]9|c4 [0-9a-f][0-9a-f] [0-9a-f]9) d6 [c-f][0-9a-f] / { print "  " fn }' | sort -u
}

run() {
  name=$1
  shift
  # --fair-sched: without it the two signing threads pass valgrind's lock
  # unevenly, and the same run took 13 to 86 s on two cores.
  if valgrind --quiet --fair-sched=yes --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite,possible --error-exitcode=99 \
    --log-file="$work/$name.vg" "$@" >"$work/$name.out"; then
    echo "$name: no memory errors, no definite leaks"
  else
    status=$?
    echo "$name: FAILED (status $status)"
    cat "$work/$name.vg" "$work/$name.out"
    [ "$status" -eq 132 ] && explain_sigill "$1"
    exit 1
  fi
}

# The same seed gives the same pair natively: the signature needs no
# valgrind key generation before it.
"$tools/zor-genkey" "$work/pk.native" "$work/sk.native" "$work/seed" >/dev/null
run zor-genkey "$tools/zor-genkey" "$work/pk" "$work/sk" "$work/seed" &
genkey=$!
status=0
{ run zor-sign "$tools/zor-sign" "$work/sk.native" "$work/msg" "$work/seed" &&
  run zor-verify "$tools/zor-verify" "$work/pk.native" "$work/zor-sign.out" "$work/msg"; } ||
  status=1
wait "$genkey" || status=1
[ "$status" -eq 0 ] || exit 1
cmp -s "$work/pk" "$work/pk.native" && cmp -s "$work/sk" "$work/sk.native" ||
  { echo "zor-genkey: the pair under valgrind differs from the native one"; exit 1; }
grep -q 'verification success' "$work/zor-verify.out"
echo "leak check passed"
