#!/usr/bin/env bash
# Makes the Debian 12 guest in which the shipped 32-bit program is tested
# under 32-bit wine, from Debian's packages only: a root image (debootstrap,
# then wine, wine64, wine32:i386 and the tools the guest tests use), Debian's
# own kernel, whose 32-bit emulation is on, and a small busybox initramfs
# (scripts/guest/init). The image's wine prefixes are booted once in the
# guest (scripts/guest/prepare.sh) before it is kept.
#
# Usage: scripts/guest-image.sh   (prints the image folder on its last line)
#
# The image is made once per machine and kept in VELMO_GUEST_CACHE (default
# ~/.cache/velmo-zel4-sidecar/guest); it is made again when this script,
# scripts/guest/init or scripts/guest/prepare.sh change, or when the folder
# is removed. Making it needs root, a few hundred MB of downloads and 4 GB of
# disk (a sparse 16 GB file), and took 6 minutes on 15 cores.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VELMO_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo-zel4-sidecar/guest}
suite=bookworm
mirror=${VELMO_GUEST_MIRROR:-http://deb.debian.org/debian}
security_mirror=${VELMO_GUEST_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
image_size=16G
guest_packages=(
  wine wine64 wine32:i386
  curl jq procps psmisc
  xvfb xdotool imagemagick
)

say() { echo "guest-image: $*" >&2; }
inputs=$(cat "$0" "$root/scripts/guest/init" "$root/scripts/guest/prepare.sh" | sha256sum | cut -c1-16)
image=$cache/$inputs
if [[ -f $image/ready ]]; then
  echo "$image"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  say "the guest image $image is not made yet, and making it needs root (debootstrap, chroot)"
  exit 1
fi
for tool in debootstrap qemu-system-x86_64 mke2fs cpio depmod modprobe; do
  command -v "$tool" >/dev/null || { say "$tool is missing; run scripts/install-deps.sh"; exit 1; }
done
busybox=$(command -v busybox || true)
if [[ -z $busybox ]] || ! file -L "$busybox" | grep -q "statically linked"; then
  say "a statically linked busybox is needed (Debian's busybox-static); run scripts/install-deps.sh"
  exit 1
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ -f $image/ready ]]; then
  echo "$image"
  exit 0
fi

work=$cache/making-$inputs
tree=$work/root
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
trap unmount_all EXIT
tree_shell=(chroot "$tree" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
  PATH=/usr/sbin:/usr/bin:/sbin:/bin)
in_tree() { "${tree_shell[@]}" "$@"; }
started=$SECONDS
rm -rf "$work"
mkdir -p "$work"

say "debootstrap of Debian $suite (minbase) into $tree"
# Each download is bounded: a mirror that stops answering fails the step.
timeout -k 10 1200 debootstrap --variant=minbase --arch=amd64 "$suite" "$tree" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 20 "$work/debootstrap.log" >&2; say "debootstrap failed (log: $work/debootstrap.log)"; exit 1; }

for fs in proc sys dev; do
  mount --rbind "/$fs" "$tree/$fs"
  mount --make-rslave "$tree/$fs"
  mounted+=("$tree/$fs")
done
cp /etc/resolv.conf "$tree/etc/resolv.conf" 2>/dev/null || true
cat >"$tree/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
SOURCES
# Nothing installed here may start a service in the making tree.
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
chmod +x "$tree/usr/sbin/policy-rc.d"

say "installing ${guest_packages[*]}"
in_tree dpkg --add-architecture i386
timeout -k 10 600 "${tree_shell[@]}" apt-get update -qq >"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; say "apt-get update failed in the guest's tree (log: $work/apt.log)"; exit 1; }
timeout -k 10 1800 "${tree_shell[@]}" apt-get install -y -qq --no-install-recommends "${guest_packages[@]}" >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; say "installing the guest's packages failed (log: $work/apt.log)"; exit 1; }

say "fetching Debian's kernel"
kernel_package=$(in_tree apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1)
[[ -n $kernel_package ]] || { say "no kernel package found behind linux-image-amd64"; exit 1; }
timeout -k 10 600 "${tree_shell[@]}" sh -c "cd /tmp && apt-get download -qq $kernel_package" >>"$work/apt.log" 2>&1 \
  || { tail -n 20 "$work/apt.log" >&2; say "the kernel package could not be fetched (log: $work/apt.log)"; exit 1; }
mkdir -p "$work/kernel"
dpkg-deb -x "$tree"/tmp/"$kernel_package"_*.deb "$work/kernel"
rm -f "$tree"/tmp/*.deb
release=${kernel_package#linux-image-}
depmod -b "$work/kernel" "$release"
in_tree apt-get clean
rm -rf "$tree"/var/lib/apt/lists/* "$tree/usr/sbin/policy-rc.d"
unmount_all

say "making the initramfs (busybox and the virtio, ext4, 9p and overlay modules of $release)"
initramfs=$work/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox" "$initramfs/bin/busybox"
cp "$root/scripts/guest/init" "$initramfs/init"
chmod +x "$initramfs/init"
for module in virtio_pci virtio_blk ext4 9p 9pnet_virtio overlay; do
  modprobe -d "$work/kernel" -S "$release" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r path; do
  cp "$path" "$initramfs/modules/"
  basename "$path" >>"$initramfs/modules/order"
done
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
cp "$work/kernel/boot/vmlinuz-$release" "$work/vmlinuz"

say "making the root image ($image_size, ext4)"
mkdir -p "$tree/opt/velmo-guest"
mke2fs -q -t ext4 -L velmo-guest -d "$tree" "$work/root.img" "$image_size"
rm -rf "$tree" "$work/kernel" "$initramfs"

say "booting the guest once to boot its wine prefixes"
mkdir -p "$work/prepare"
cp "$root/scripts/guest/prepare.sh" "$work/prepare/task.sh"
VELMO_GUEST_TIMEOUT=${VELMO_GUEST_PREPARE_TIMEOUT:-2400} \
  bash "$root/scripts/guest-run.sh" --keep-changes "$work" "$work" "$work/prepare/task.sh" >&2 \
  || { say "preparing the guest failed (console: $work/prepare/console.log)"; exit 1; }

rm -rf "$image"
mv "$work" "$image"
touch "$image/ready"
# Images made from other inputs are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$inputs" -exec rm -rf {} +
say "ready after $((SECONDS - started)) s: $image"
echo "$image"
