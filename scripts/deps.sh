#!/bin/sh
# Installs what the build and the tests need on Debian when it is missing.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
[ -f /usr/include/openssl/sha.h ] || need="$need libssl-dev"
[ -d /usr/include/gtest ] || need="$need libgtest-dev"
[ -f /usr/include/sodium.h ] || need="$need libsodium-dev"  # the link-order test
[ -d /usr/include/benchmark ] || need="$need libbenchmark-dev"
for extra in "$@"; do
  case "$extra" in
    clang) command -v clang++ >/dev/null 2>&1 || need="$need clang" ;
           [ -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ] || need="$need libclang-rt-14-dev" ;;
    valgrind) command -v valgrind >/dev/null 2>&1 || need="$need valgrind" ;;
    qemu) command -v qemu-x86_64 >/dev/null 2>&1 || need="$need qemu-user" ;;
  esac
done
if [ -n "$need" ]; then
  echo "installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q $need
fi
