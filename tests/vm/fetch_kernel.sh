#!/usr/bin/env bash
# Fetches the guest's kernel once: Debian's linux-image-amd64 names the
# package, apt-get download fetches it (no kernel is installed), and the
# kernel and the USB serial modules are unpacked into a cache outside the
# tree, ${XDG_CACHE_HOME:-~/.cache}/uiacq/vm (or $UIACQ_VM_CACHE). Prints
# the kernel's folder:
#   vmlinux          the uncompressed kernel (QEMU boots it by its PVH entry,
#                    much faster than the compressed one)
#   modules/*.ko     the modules, and modules/load-order: their names in the
#                    order insmod takes them (dependencies first)
# When the package can't be resolved or fetched (no network, no apt lists)
# but an earlier fetch is in the cache, that one is used. Exit status 1 with
# the reason as the last line of stderr when there is no kernel to be had.
set -euo pipefail

cache=${UIACQ_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:?HOME is not set}/.cache}/uiacq/vm}
# The modules the guest loads, with whatever they need.
WANTED_MODULES=(xhci-pci ftdi_sio)

fail() {
    echo "fetch_kernel.sh: $*" >&2
    exit 1
}

# The newest complete kernel folder in the cache, if any.
cached_kernel() {
    local dir
    dir=$(ls -d "$cache"/linux-image-*/complete 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$dir" ] && dirname "$dir"
}

# Falls back on the cache, or fails with the reason.
give_up() {
    local dir
    if dir=$(cached_kernel); then
        echo "fetch_kernel.sh: $1; using the cached $(basename "$dir")" >&2
        echo "$dir"
        exit 0
    fi
    fail "$1"
}

mkdir -p "$cache" || fail "cannot make the cache folder $cache"
exec {lock}>"$cache/.lock"
flock -w 600 "$lock" || fail "another fetch holds $cache/.lock"

command -v apt-cache >/dev/null || give_up "apt-cache is not installed (a Debian system is needed)"
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }' || true)
[ -n "$package" ] || give_up "apt-cache depends linux-image-amd64 names no kernel package (apt-get update first?)"
version=$(apt-cache show --no-all-versions "$package" 2>/dev/null | awk '/^Version:/ { print $2; exit }' || true)
[ -n "$version" ] || give_up "apt-cache knows no version of $package"
dir=$cache/${package}_$version
if [ -f "$dir/complete" ]; then
    echo "$dir"
    exit 0
fi

work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
echo "fetch_kernel.sh: fetching $package $version into $cache" >&2
(cd "$work" && apt-get download -q "${sandbox[@]}" "$package=$version" >&2) ||
    give_up "apt-get download $package=$version failed"
deb=$(ls "$work"/*.deb)
mkdir "$work/tree"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/tree" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*' ||
    fail "unpacking $deb failed"

# The uncompressed kernel: the compressed payload found by its magic and
# unpacked, as the kernel tree's extract-vmlinux does.
bzimage=$(ls "$work"/tree/boot/vmlinuz-*)
extract() {
    local magic=$1 offset
    shift
    for offset in $(LC_ALL=C grep -abo "$magic" "$bzimage" | cut -d: -f1); do
        tail -c +$((offset + 1)) "$bzimage" | "$@" >"$work/vmlinux" 2>/dev/null || true
        [ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && return 0
    done
    return 1
}
extract $'\xfd7zXZ\x00' xz -dc || extract $'\x28\xb5\x2f\xfd' zstd -dc || extract $'\x1f\x8b\x08' gzip -dc ||
    fail "no kernel image found inside $bzimage"

# Newer kernels ship their modules compressed; busybox's insmod takes them
# plain.
find "$work/tree/lib/modules" -name '*.ko.xz' -exec xz -d {} + || fail "unpacking the modules failed"
find "$work/tree/lib/modules" -name '*.ko.zst' -exec zstd -q -d --rm {} + || fail "unpacking the modules failed"

# The modules in load order: each after the modules named in its depends=.
declare -A path_of loaded
while IFS= read -r ko; do
    name=$(basename "$ko" .ko)
    path_of[${name//-/_}]=$ko
done < <(find "$work/tree/lib/modules" -name '*.ko')
order=()
load() {
    local key=${1//-/_} dep
    [ -z "${loaded[$key]:-}" ] || return 0
    [ -n "${path_of[$key]:-}" ] || fail "module $1 is not in $package"
    loaded[$key]=1
    for dep in $(tr '\0' '\n' <"${path_of[$key]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
        load "$dep"
    done
    order+=("$key")
}
for module in "${WANTED_MODULES[@]}"; do
    load "$module"
done

mkdir -p "$work/result/modules"
mv "$work/vmlinux" "$work/result/vmlinux"
for key in "${order[@]}"; do
    cp "${path_of[$key]}" "$work/result/modules/$key.ko"
    echo "$key" >>"$work/result/modules/load-order"
done
touch "$work/result/complete"
rm -rf "$dir"
mv "$work/result" "$dir"
# Older kernels are of no more use.
for old in "$cache"/linux-image-*; do
    [ "$old" = "$dir" ] || rm -rf -- "$old"
done
echo "fetch_kernel.sh: $(tr '\n' ' ' <"$dir/modules/load-order")from $package $version" >&2
echo "$dir"
