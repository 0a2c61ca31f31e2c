#!/usr/bin/env bash
# Runs uiacq's main job with no hardware: builds what is needed, starts the
# device emulator on a pseudo-terminal with uiacq attached to it, lets a few
# packages through, then shows the files and compares the two decodings.
#
#   tools/run-with-emulator.sh [PACKAGES]     (default 5; files go to ./data/)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${UIACQ_BUILD_DIR:-$source_dir/build}
packages=${1:-5}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" --target uiacq uiacq-emulate uiacq-compare -j2 >/dev/null

mkdir -p data
echo "== uiacq receiving $packages packages from the emulator (then a short package ends its run)"
"$build_dir/uiacq-emulate" --packages "$packages" --end --run -- "$build_dir/uiacq" </dev/null

echo
echo "== files in $PWD/data/"
ls data | sort -V | head -n 12
echo
echo "== first lines of data/u00.txt (direct) and data/u00_old.txt (old decoder)"
paste data/u00.txt data/u00_old.txt | head -n 5
echo
echo "== the two decodings compared"
"$build_dir/uiacq-compare" data | tail -n 1
