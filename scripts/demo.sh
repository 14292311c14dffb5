#!/bin/sh
# Builds the programs, makes a key pair, signs a file and verifies the
# signature, showing each step's result and time. The file to sign is the
# first argument (default: README.md), a relative name taken from the
# directory the script was started in. Work files go to $ZOR_DEMO_DIR, which
# is kept, or to a fresh temporary directory, removed at the end.
set -e
here=$(pwd)
absolute() {
  case $1 in
  /*) printf '%s\n' "$1" ;;
  *) printf '%s\n' "$here/$1" ;;
  esac
}
cd "$(dirname "$0")/.."
msg=$(absolute "${1:-$(pwd)/README.md}")
if [ ! -f "$msg" ] || [ ! -r "$msg" ]; then
  echo "demo.sh: cannot read the file to sign: ${1:-README.md}" >&2
  exit 1
fi
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zor-genkey zor-sign zor-verify
if [ -n "${ZOR_DEMO_DIR:-}" ]; then
  dir=$(absolute "$ZOR_DEMO_DIR")
  mkdir -p "$dir"
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
bin=build/tools

step() {
  name=$1
  shift
  start=$(date +%s.%N)
  if "$@" >"$dir/$name.out" 2>&1; then status=0; else status=$?; fi
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  printf '%-8s status %3d  %7s s  %s\n' "$name" "$status" "$secs" \
    "$(grep -v '^$' "$dir/$name.out" | tail -n 1 | cut -c1-70)"
  return "$status"
}

echo "work files in $dir, message $msg"
step genkey "$bin/zor-genkey" "$dir/pk.txt" "$dir/sk.txt"
step sign "$bin/zor-sign" -o "$dir/signature.txt" "$dir/sk.txt" "$msg"
step verify "$bin/zor-verify" "$dir/pk.txt" "$dir/signature.txt" "$msg"
ls -l "$dir/pk.txt" "$dir/sk.txt" "$dir/signature.txt" | awk '{ printf "%10d  %s\n", $5, $NF }'
[ -n "${ZOR_DEMO_DIR:-}" ] || echo "(the work files are removed now; ZOR_DEMO_DIR=dir keeps them)"
