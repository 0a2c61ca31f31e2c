#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, for ctest and for
# gtest's test discovery (the build's CMAKE_CROSSCOMPILING_EMULATOR):
#
#   wine_run.sh PROGRAM.exe [ARGS...]   run it; its exit status is ours
#   wine_run.sh --init                  create the wine prefix if missing
#   wine_run.sh --stop                  stop the prefix's wineserver
#
# The program's output goes to temporary files and is copied to ours once
# wine has returned. Wine leaves background processes behind (wineserver,
# services) that would otherwise inherit our output pipes and keep ctest
# waiting for them to close.
#
# The prefix is $WINEPREFIX, or $UIACQ_WINEPREFIX, or by default
# ${XDG_CACHE_HOME:-~/.cache}/uiacq/wine-prefix: 64-bit, created once with
# wineboot -i (under a lock, since ctest may start several programs at once).
set -u

prefix=${WINEPREFIX:-${UIACQ_WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/uiacq/wine-prefix}}
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'

init_prefix() {
    [ -f "$prefix/system.reg" ] && return 0
    mkdir -p "$(dirname "$prefix")" || return 1
    (
        flock 9 || exit 1
        [ -f "$prefix/system.reg" ] && exit 0
        if ! wineboot -i >"$prefix.log" 2>&1 </dev/null; then
            echo "wine_run.sh: wineboot -i failed for $prefix (see $prefix.log)" >&2
            exit 1
        fi
        wineserver -w
    ) 9>"$prefix.lock"
}

case "${1:-}" in
    --init)
        init_prefix
        exit
        ;;
    --stop)
        [ -d "$prefix" ] || exit 0
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
        exit 0
        ;;
    "")
        echo "usage: wine_run.sh PROGRAM.exe [ARGS...] | --init | --stop" >&2
        exit 2
        ;;
esac

init_prefix || exit 1

out=$(mktemp) && err=$(mktemp) || exit 1
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -f "$out" "$err"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# In the background so that a signal from ctest (time-out) reaches the trap
# at once; standard input is passed on explicitly, since a background job
# would otherwise read from /dev/null.
wine "$@" <&0 >"$out" 2>"$err" &
pid=$!
wait "$pid"
status=$?
pid=
cat "$out"
cat "$err" >&2
exit "$status"
