#!/usr/bin/env bash
# Boots Debian's own kernel in a small virtual machine and runs one script
# in it, as root, on a copy of this machine's own root: the real kernel's
# USB gadget and hidraw code, udev and the updater's real transport, which
# the mocked tests only imitate.
#   guest.sh CACHE_DIR OUTPUT_DIR SCRIPT [ARGUMENT...]
# CACHE_DIR keeps the kernel (fetched once with apt-get download, unpacked
# there, never installed) and the initial root file system; OUTPUT_DIR gets
# the serial console and whatever the script writes to /results. The script
# (copied there) runs with the host's root read-only beneath a tmpfs, /tmp
# fresh; its arguments must name what it needs on /results. Its exit status
# is the guest's, and this script's. Software emulation unless the host's own
# kernel runs KVM.
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
output=$(mkdir -p "$2" && cd "$2" && pwd)
script=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
guest_seconds=${QMX_GUEST_SECONDS:-600}

# The kernel the machine's own linux-image-amd64 names, as Debian ships it.
kernel_package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[[ -n "$kernel_package" ]] || { echo "FAIL: no Debian kernel package known to apt" >&2; exit 1; }
version=${kernel_package#linux-image-}
kernel_root=$cache/$version
if [[ ! -s "$kernel_root/vmlinux" ]]; then
    rm -rf "$kernel_root" && mkdir -p "$kernel_root/download"
    (cd "$kernel_root/download" && apt-get download "$kernel_package" >/dev/null 2>&1) ||
        { echo "FAIL: cannot download $kernel_package" >&2; exit 1; }
    dpkg-deb -x "$kernel_root"/download/*.deb "$kernel_root/root"
    depmod -b "$kernel_root/root" "$version"
    # The uncompressed image boots faster under emulation; Debian packs it
    # with xz.
    python3 - "$kernel_root/root/boot/vmlinuz-$version" "$kernel_root/vmlinux" <<'PY'
import lzma, sys
data = open(sys.argv[1], 'rb').read()
start = data.find(b'\xfd7zXZ\x00')
if start < 0:
    sys.exit('no xz payload in the kernel image')
decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
open(sys.argv[2], 'wb').write(decompressor.decompress(data[start:]))
PY
fi

# The initial root: busybox and the modules that reach the host's root and
# make a USB gadget, in the order they depend on each other.
initramfs=$kernel_root/initramfs.cpio.gz
if [[ ! -s "$initramfs" || "$here/init" -nt "$initramfs" || "$here/guest.sh" -nt "$initramfs" ]]; then
    staging=$(mktemp -d)
    mkdir -p "$staging"/{bin,sbin,proc,sys,dev,host,upper,newroot,modules}
    cp /bin/busybox "$staging/bin/busybox"
    for tool in sh mount umount mkdir insmod cat echo sleep dd printf ls ln poweroff grep cut tr rm switch_root chroot; do
        ln -s busybox "$staging/bin/$tool"
    done
    # The kernel asks for a module when a gadget function is made; every
    # one it needs is loaded already.
    printf '#!/bin/sh\nexit 0\n' > "$staging/sbin/modprobe"
    chmod +x "$staging/sbin/modprobe"
    index=0
    for module in virtio_pci 9pnet_virtio 9p overlay configfs usbhid hid_generic dummy_hcd libcomposite usb_f_hid; do
        modprobe -d "$kernel_root/root" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r path; do
        index=$((index + 1))
        cp "$path" "$staging/modules/$(printf '%02d' "$index")-$(basename "$path")"
    done
    cp "$here/init" "$staging/init"
    chmod +x "$staging/init"
    python3 "$here/mkcpio.py" "$staging" | gzip -1 > "$initramfs"
    rm -rf "$staging"
fi

accel=(-accel tcg,tb-size=256 -cpu max,-svm,-vmx)
if [[ -e /sys/module/kvm_intel || -e /sys/module/kvm_amd ]] && [[ -w /dev/kvm ]]; then
    accel=(-accel kvm -cpu host)
fi

# The script and its arguments reach the guest through a file on the
# results share; the guest writes its status to the debug port, which QEMU
# turns into (status << 1) | 1: an exit of 0 is a guest that died.
# The guest sees the host's root with a fresh /tmp: what it runs is copied
# onto the results share, wherever the checkout lies.
cp "$script" "$output/scenario.sh"
printf '%s\n' /results/scenario.sh "$@" > "$output/command"
# QMX_GUEST_MODE=session: systemd boots the whole system first.
printf '%s\n' "${QMX_GUEST_MODE:-plain}" > "$output/mode"
rm -f "$output/status"
set +e
timeout -k 5 "$guest_seconds" qemu-system-x86_64 -machine q35 "${accel[@]}" -smp 2 -m 1024 \
    -kernel "$kernel_root/vmlinux" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$output",mount_tag=results,security_model=none \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -serial file:"$output/console.log" -display none -nodefaults -no-reboot </dev/null
qemu=$?
set -e
if [[ $qemu -eq 124 || $qemu -eq 137 ]]; then
    echo "FAIL: the guest did not end within ${guest_seconds} s (see $output/console.log)" >&2
    exit 1
fi
if (( qemu % 2 == 0 )); then
    echo "FAIL: the guest ended without a status (QEMU exit $qemu; see $output/console.log)" >&2
    tail -n 20 "$output/console.log" >&2
    exit 1
fi
exit $(( qemu >> 1 ))
