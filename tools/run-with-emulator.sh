#!/usr/bin/env bash
# Runs uiacq's main job with no hardware: builds what is needed, starts the
# device emulator on a pseudo-terminal with uiacq attached to it, lets a few
# packages through, then shows the files and compares the two decodings.
#
#   tools/run-with-emulator.sh [PACKAGES]     (default 5; files go to ./data/)
#
# UIACQ_BUILD_DIR names the build folder (default: build/ of the sources).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${UIACQ_BUILD_DIR:-$source_dir/build}
packages=${1:-5}

# The main job needs neither GoogleTest nor Google Benchmark: a folder made
# here has the tests and benchmarks off. One made by the test command is used
# as it is; either way only the three programs are built.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -DUIACQ_BUILD_TESTS=OFF -DUIACQ_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build_dir" --target uiacq uiacq-emulate uiacq-compare -j2 >/dev/null

# Files of an earlier, longer run would be compared with this one's: start
# from a folder without package files (they are never deleted here).
if compgen -G 'data/[ui][0-9]*.txt' >/dev/null; then
    echo "run-with-emulator.sh: $PWD/data/ already holds package files; move them away or run in another folder" >&2
    exit 1
fi
mkdir -p data
echo "== uiacq receiving $packages packages from the emulator (then a short package ends its run)"
"$build_dir/uiacq-emulate" --packages "$packages" --end --run -- "$build_dir/uiacq" </dev/null

echo
echo "== files in $PWD/data/"
# sed, not head: head would end the pipe early and, under pipefail, the script.
ls data | sort -V | sed -n 1,12p
echo
echo "== first lines of data/u00.txt (direct) and data/u00_old.txt (old decoder)"
paste data/u00.txt data/u00_old.txt | sed -n 1,5p
echo
echo "== the two decodings compared"
"$build_dir/uiacq-compare" data | tail -n 1
