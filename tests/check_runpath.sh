#!/bin/sh
# Usage: check_runpath.sh READELF DIR...
# Every ELF program and shared object under the DIRs (CMake's own CMakeFiles/
# folders left out) may name only absolute folders, or folders relative to
# itself ($ORIGIN), in its RPATH and RUNPATH. An empty entry, or one relative
# to no fixed place, is the folder the process was started from: a library
# there with the right name would run inside the program.
set -eu
readelf=$1
shift
checked=0
bad=0
list=$(mktemp)
trap 'rm -f -- "$list"' EXIT
find "$@" -name CMakeFiles -prune -o -type f -print >"$list"
while IFS= read -r file; do
    [ "$(head -c 4 -- "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    paths=$("$readelf" -d -- "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*: \[\(.*\)\]$/\2/p')
    for path in $paths; do
        # One entry per line; a leading, trailing or double colon is an empty entry.
        rest=$path:
        while [ -n "$rest" ]; do
            entry=${rest%%:*}
            rest=${rest#*:}
            case $entry in
                /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *)
                    echo "$file: the entry '$entry' of its search path [$path] is relative to the working folder"
                    bad=$((bad + 1))
                    ;;
            esac
        done
    done
done <"$list"
if [ "$checked" -eq 0 ]; then
    echo "check_runpath.sh: no ELF file under $*" >&2
    exit 1
fi
echo "$checked ELF files checked, $bad bad search path entries"
[ "$bad" -eq 0 ]
