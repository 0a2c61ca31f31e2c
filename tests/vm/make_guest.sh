#!/usr/bin/env bash
# Builds the guest's initramfs: busybox (static), the kernel's modules with
# their load order, a static uiacq and guest_init.sh as /init.
#   make_guest.sh KERNEL_DIR BUSYBOX UIACQ OUTPUT.cpio
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: make_guest.sh KERNEL_DIR BUSYBOX UIACQ OUTPUT.cpio" >&2; exit 2; }
kernel=$1 busybox=$2 uiacq=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)

root=$(mktemp -d)
trap 'rm -rf -- "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root"/{bin,dev,etc,proc,sys,run,tmp,lib/modules}
cp "$busybox" "$root/bin/busybox"
cp "$uiacq" "$root/bin/uiacq"
cp "$here/guest_init.sh" "$root/init"
cp "$kernel"/modules/*.ko "$kernel/modules/load-order" "$root/lib/modules/"
chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/uiacq"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$output"
