#!/bin/sh
# Cross-builds the project for aarch64 Linux into build-aarch64/ (Debian's
# g++-aarch64-linux-gnu, OpenSSL and GoogleTest of the arm64 architecture)
# and runs it under qemu-aarch64, checking it against the native build in
# build/:
#   with PMULL:   the library's unit cases (the subset below), the known
#                 answers (zor-kat --count 1 against its stored SHA-256), and
#                 a seeded key pair, signature and verification, byte for
#                 byte as the native programs give them;
#   PMULL hidden: the field and kernel unit cases, a seeded key pair (byte
#                 for byte) and a verification.
# qemu's default CPU has PMULL; ZOR_CPU_MASK=10 hides it. The unit subset
# leaves out the cases that start programs or child processes (qemu-user
# cannot exec an aarch64 child without a binfmt handler, which this script
# does not install) and those that make key pairs or signatures, which the
# seeded program runs cover. The emulated program runs go side by side with
# the unit cases (every CPU busy); each is compared when all have ended.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)

need=""
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need="$need g++-aarch64-linux-gnu"
command -v qemu-aarch64 >/dev/null 2>&1 || need="$need qemu-user"
[ -f /usr/lib/aarch64-linux-gnu/libcrypto.so ] || need="$need libssl-dev:arm64"
[ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] || need="$need libgtest-dev:arm64"
if [ -n "$need" ]; then
  echo "installing:$need"
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q $need
fi
scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zor-genkey zor-sign zor-verify zor-kat
cmake -S . -B build-aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DZOR_BENCH=OFF >/dev/null
cmake --build build-aarch64

# One thread: the outputs do not depend on it, and attempts drawn ahead
# would only add emulated work.
emu="env ZOR_THREADS=1 qemu-aarch64 -L /usr/aarch64-linux-gnu"
native=build/tools
cross=build-aarch64/tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'seed = %s\n' "$(printf '%02x' $(seq 101 148))" >"$work/key.seed"
# A signing seed whose signature finds its roots in few attempts: an
# emulated signature then takes a minute or two.
printf 'seed = %s\n' "$(printf '%02x' $(seq 9 56))" >"$work/sign.seed"
printf 'a message to sign on aarch64\n' >"$work/msg"

# same NAME A B fails unless files A and B are byte-identical.
same() {
  cmp -s "$2" "$3" || { echo "aarch64: $1 differs from the native build"; exit 1; }
  echo "aarch64: $1 byte-identical to the native build"
}

"$native/zor-genkey" "$work/pk" "$work/sk" "$work/key.seed" >"$work/genkey.out"
"$native/zor-sign" "$work/sk" "$work/msg" "$work/sign.seed" >"$work/sig"
"$native/zor-verify" "$work/pk" "$work/sig" "$work/msg" >"$work/verify.out"

unit='^(Gf448[A-Za-z]*|Clmul64|Widths/KernelDirect|Kernels|Kernels/OutmapKernel|Outmap|'
unit="${unit}OutmapEmulation|IsoConvert|IsoTables|Poly[A-Za-z]*|Schedule|Sha2[A-Za-z]*|Drbg|"
unit="${unit}Requests/DrbgSequence|SeedExpander|Cases/ByteRead|Sizes/ByteReadFile|"
unit="${unit}ByteRead[A-Za-z]*|ByteFdump|HexDump|PubmapEval|Verify|ForgedSignatures|Tails|"
unit="${unit}CentralMap|InvertMatrix)\\."

# bg NAME COMMAND... runs COMMAND in the background, its status in NAME.rc.
pids=""
bg() {
  name=$1
  shift
  { status=0; "$@" || status=$?; echo "$status" >"$work/$name.rc"; } &
  pids="$pids $!"
}
# emu_run OUT [ENV...] PROGRAM ARGS... runs an aarch64 program into OUT.
emu_run() {
  out=$1
  shift
  env ZOR_THREADS=1 "$@" >"$out"
}
kat() {
  side=$1
  mkdir "$work/kat-$side"
  if [ "$side" = native ]; then run="$root/$native/zor-kat"; else run="$emu $root/$cross/zor-kat"; fi
  (cd "$work/kat-$side" && $run --count 1 --dir "$work/kat-$side" >/dev/null)
}
q="qemu-aarch64 -L /usr/aarch64-linux-gnu"
# One record (--count 1; its stored hash is checked on the native build too):
# two take over ten minutes under the emulator.
bg kat-native kat native
bg kat-aarch64 kat aarch64
bg genkey emu_run "$work/genkey.a" $q "$cross/zor-genkey" "$work/pk.a" "$work/sk.a" "$work/key.seed"
bg sign emu_run "$work/sig.a" $q "$cross/zor-sign" "$work/sk" "$work/msg" "$work/sign.seed"
bg verify emu_run "$work/verify.a" $q "$cross/zor-verify" "$work/pk" "$work/sig" "$work/msg"
bg genkey-p emu_run "$work/genkey.p" ZOR_CPU_MASK=10 $q "$cross/zor-genkey" "$work/pk.p" \
  "$work/sk.p" "$work/key.seed"
bg verify-p emu_run "$work/verify.p" ZOR_CPU_MASK=10 $q "$cross/zor-verify" "$work/pk" \
  "$work/sig" "$work/msg"

echo "== aarch64 with PMULL: the library's unit cases"
ctest --test-dir build-aarch64 --output-on-failure -j"$jobs" -L unit -R "$unit"
echo "== aarch64 with PMULL hidden: field and kernel cases"
ZOR_CPU_MASK=10 ctest --test-dir build-aarch64 --output-on-failure -j"$jobs" \
  -R '^(Clmul64|Gf448[A-Za-z]*|Widths/KernelDirect)\.'
for p in $pids; do wait "$p"; done
for name in kat-native kat-aarch64 genkey sign verify genkey-p verify-p; do
  [ "$(cat "$work/$name.rc")" = 0 ] || { echo "aarch64: the run $name failed"; exit 1; }
done

want=$(grep -v '^#' tests/data/kat1_sha256.txt | head -n 1)
for side in native aarch64; do
  got=$(sha256sum "$work/kat-$side/PQCsignKAT_94757.rsp" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "$side: known answers differ ($got)"; exit 1; }
done
echo "aarch64: known answers (one record) match the stored SHA-256, as natively"
echo "== aarch64 with PMULL: seeded key pair, signature and verification"
same "key generation output" "$work/genkey.out" "$work/genkey.a"
same "public key" "$work/pk" "$work/pk.a"
same "secret key" "$work/sk" "$work/sk.a"
same "signature" "$work/sig" "$work/sig.a"
same "verification output" "$work/verify.out" "$work/verify.a"
echo "== aarch64 with PMULL hidden: key pair and verification"
same "key generation output (portable)" "$work/genkey.out" "$work/genkey.p"
same "public key (portable)" "$work/pk" "$work/pk.p"
same "secret key (portable)" "$work/sk" "$work/sk.p"
same "verification output (portable)" "$work/verify.out" "$work/verify.p"
echo "aarch64: all checks passed"
