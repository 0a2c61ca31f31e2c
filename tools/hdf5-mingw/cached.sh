#!/usr/bin/env bash
# HDF5's C library for the Windows build (build.sh beside this script), made
# once per machine and kept outside the tree: prints the install prefix to
# give the build as -DUIACQ_HDF5_WINDOWS_PREFIX.
#
#   tools/hdf5-mingw/cached.sh
#
# The prefix is ${XDG_CACHE_HOME:-~/.cache}/uiacq/hdf5-mingw/KEY/prefix, KEY
# being Debian's HDF5 source version that build.sh builds and the sha256 of
# build.sh and its patch: a change to either builds anew. Present, it is
# taken as it is; missing, build.sh makes it in a work folder beside it
# (JOBS=2 by default), which is removed once the prefix is in place. Older
# keys are removed. What build.sh says goes to standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/uiacq/hdf5-mingw
version=$(sed -n 's/^HDF5_SOURCE=hdf5=//p' "$here/build.sh")
[ -n "$version" ] || { echo "cached.sh: no HDF5_SOURCE=hdf5=VERSION line in $here/build.sh" >&2; exit 1; }
sum=$(cat "$here/build.sh" "$here/mingw-no-sys-wait.patch" | sha256sum | cut -c1-16)
key=$version-$sum
prefix=$root/$key/prefix
mkdir -p "$root"
(
    # One build at a time on the machine.
    flock 9
    for old in "$root"/*/; do
        [ "$old" = "$root/$key/" ] || rm -rf -- "$old"
    done
    if [ ! -f "$prefix/bin/libhdf5.dll" ]; then
        work=$root/$key/work
        start=$SECONDS
        JOBS=${JOBS:-2} "$here/build.sh" "$work" >&2
        rm -rf -- "$root/$key/prefix.new"
        cp -a "$work/prefix" "$root/$key/prefix.new"
        mv "$root/$key/prefix.new" "$prefix"
        WINEPREFIX=$work/wineprefix "$here/../../tests/windows/wine_run.sh" --stop
        rm -rf -- "$work"
        echo "cached.sh: HDF5 for mingw built in $((SECONDS - start)) s into $prefix" >&2
    else
        echo "cached.sh: HDF5 for mingw from the cache, $prefix" >&2
    fi
) 9>"$root/.lock"
echo "$prefix"
