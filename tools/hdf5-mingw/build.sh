#!/usr/bin/env bash
# Cross-builds HDF5's C library (Debian's source package, 1.10.8) for 64-bit
# Windows with mingw-w64, with deflate from Debian's zlib built as a static
# library into the DLL. The result is PREFIX/bin/libhdf5.dll, needing only
# Windows' own DLLs, its import library and headers, for the Windows build's
# -DUIACQ_HDF5_WINDOWS_PREFIX=PREFIX.
#
#   tools/hdf5-mingw/build.sh [CACHE]     (default /var/cache/uiacq-hdf5-mingw)
#
# CACHE gets the sources, the build folders, a wine prefix of its own (HDF5's
# configure checks and its generators H5detect and H5make_libsettings run
# under wine) and the install prefix CACHE/prefix. Needs dpkg-dev (apt-get
# source, which reads the machine's own package sources as deb-src lines),
# g++-mingw-w64-x86-64-posix, wine, cmake.
# Each stage is timed; nothing is rebuilt that is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=${1:-/var/cache/uiacq-hdf5-mingw}
jobs=${JOBS:-2}
# Debian's source packages built (bookworm's, as libhdf5-dev on Linux).
HDF5_SOURCE=hdf5=1.10.8+repack1-1
ZLIB_SOURCE=zlib=1:1.2.13.dfsg-1
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
mkdir -p "$cache"
cd "$cache"

# wine in our own prefix, as CMAKE_CROSSCOMPILING_EMULATOR.
cat >wine-emu.sh <<EOF
#!/bin/sh
WINEPREFIX=$cache/wineprefix exec $repo/tests/windows/wine_run.sh "\$@"
EOF
chmod +x wine-emu.sh
time ./wine-emu.sh --init

if [ ! -d hdf5-1.10.8+repack1 ] || [ ! -d zlib-1.2.13.dfsg ]; then
    # The machine's own package sources as deb-src lines, in an apt state of
    # our own under CACHE/apt: no deb-src lines needed in /etc/apt, and the
    # system's package lists and their lock are left alone.
    apt_dir=$cache/apt
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
    : >"$apt_dir/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/${f##*/}"
    done
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/${f##*/}"
    done
    apt_own=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::Archives="$apt_dir/archives"
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
    time apt-get "${apt_own[@]}" update -q >"$apt_dir/update.log"
    time apt-get "${apt_own[@]}" source -q "$HDF5_SOURCE" "$ZLIB_SOURCE"
    # 1.10.8 includes <sys/wait.h> wherever there is <unistd.h>; mingw has the
    # one, not the other (later HDF5 releases check for it).
    patch -d hdf5-1.10.8+repack1 -p1 <"$here/mingw-no-sys-wait.patch"
fi

# zlib: the static library only, taken into libhdf5.dll.
if [ ! -f zlib-prefix/lib/libz.a ]; then
    time cmake -S zlib-1.2.13.dfsg -B build-zlib -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR="$cache/wine-emu.sh" >/dev/null
    time nice -n 19 cmake --build build-zlib -j"$jobs" --target zlibstatic >/dev/null
    mkdir -p zlib-prefix/include zlib-prefix/lib
    cp zlib-1.2.13.dfsg/zlib.h build-zlib/zconf.h zlib-prefix/include/
    cp build-zlib/libzlibstatic.a zlib-prefix/lib/libz.a
fi

# HDF5: the C library only (no tools, tests, examples, high-level library,
# C++, Fortran or Java), -O2 as Debian builds it, without the compiler's
# warnings. Configured from inside the build folder, since some of its checks read
# back a file the check program wrote into the current directory. ld exports
# every symbol of a mingw DLL without dllexport (HDF5 marks its API only with
# GCC's visibility): --exclude-libs keeps the static winpthread and zlib out of
# the DLL's exports, which would clash with the program's own winpthread.
# Setting CMAKE_SHARED_LINKER_FLAGS replaces the toolchain's -static (its
# _INIT value), which is given again: no libwinpthread-1.dll to ship.
if [ ! -f prefix/bin/libhdf5.dll ]; then
    mkdir -p build-hdf5
    (
        cd build-hdf5
        time nice -n 19 cmake ../hdf5-1.10.8+repack1 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache/prefix" \
            -DCMAKE_CROSSCOMPILING_EMULATOR="$cache/wine-emu.sh" \
            -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DONLY_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
            -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF -DHDF5_BUILD_EXAMPLES=OFF \
            -DHDF5_BUILD_HL_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_CPP_LIB=OFF \
            -DHDF5_BUILD_JAVA=OFF -DHDF5_NO_PACKAGES=ON \
            -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DHDF5_ENABLE_SZIP_SUPPORT=OFF \
            -DZLIB_INCLUDE_DIR="$cache/zlib-prefix/include" -DZLIB_LIBRARY="$cache/zlib-prefix/lib/libz.a" \
            -DHDF5_MINGW_STATIC_GCC_LIBS=ON \
            -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DHDF5_ENABLE_ALL_WARNINGS=OFF -DHDF5_DISABLE_COMPILER_WARNINGS=ON \
            "-DCMAKE_SHARED_LINKER_FLAGS=-static -static-libgcc -Wl,--exclude-libs,libpthread.a:libwinpthread.a:libz.a:libgcc.a:libgcc_eh.a" \
            >configure.log
        time nice -n 19 cmake --build . -j"$jobs" >build.log 2>&1
        time cmake --install . >install.log
    )
    # No debugging sections in what is shipped.
    x86_64-w64-mingw32-strip --strip-unneeded prefix/bin/libhdf5.dll
    # zlib's header and static library beside HDF5's, for a module of ours
    # that deflates itself (libhdf5.dll does not export its copy).
    cp zlib-prefix/include/zlib.h zlib-prefix/include/zconf.h prefix/include/
    cp zlib-prefix/lib/libz.a prefix/lib/
fi
ls -l prefix/bin/libhdf5.dll
