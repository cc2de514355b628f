#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 13 (trixie) root made with
# debootstrap, as a user would with apt, checks that both programs start
# there, then purges it and checks that nothing of it is left behind.
# Needs root and the Debian archive (QMX_DEBIAN_MIRROR, deb.debian.org by
# default); takes a few minutes, most of them for debootstrap.
#   scripts/debian13-install-check.sh [PACKAGE.deb]
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mirror=${QMX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie

if (($# >= 1)); then
    deb=$1
else
    debs=("$root_dir"/build-package/packages/qmx-update-program_*.deb)
    ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] ||
        { echo "No single package in build-package/packages/: run scripts/package.sh or name one" >&2; exit 2; }
    deb=${debs[0]}
fi
deb=$(realpath "$deb")
((EUID == 0)) || { echo "debootstrap and chroot need root: sudo $0 $*" >&2; exit 2; }
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }
fail() { echo "FAIL: $*"; exit 1; }

scratch=$(mktemp -d)
target=$scratch/root
cleanup() {
    umount "$target/proc" 2>/dev/null || true
    rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

step "debootstrap $suite from $mirror"
debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 20 "$scratch/debootstrap.log"; fail "debootstrap failed"; }
mount -t proc proc "$target/proc"
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }
echo "$(in_root cat /etc/debian_version), glibc $(in_root ldd --version | head -n1 | awk '{ print $NF }')"

# Everything but the package manager's own records and caches, before and after.
snapshot() {
    (cd "$target" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/log -o -path ./var/cache/apt \
        -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig \) -prune \
        -o -print | sort)
}
in_root apt-get update -q >/dev/null
snapshot >"$scratch/before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$target/tmp/"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "the package does not install"; }
sed -n 's/^Setting up /   /p' "$scratch/install.log"

step "the programs start"
# Every program the package puts in /usr/bin.
for program in $(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// { sub(/^\./, "", $6); print $6 }'); do
    missing=$(in_root ldd "$program" | grep 'not found' || true)
    [[ -z $missing ]] || fail "$program misses libraries: $missing"
    answer=$(in_root "$program" --version 2>&1) || fail "$program --version fails: $answer"
    echo "   $program --version: $answer"
done

step "apt-get purge and autoremove"
in_root apt-get purge -y -q qmx-update-program >"$scratch/purge.log" 2>&1 &&
    in_root apt-get autoremove --purge -y -q >>"$scratch/purge.log" 2>&1 ||
    { cat "$scratch/purge.log"; fail "the package does not purge"; }
state=$(in_root dpkg-query -W -f='${db:Status-Status}' qmx-update-program 2>/dev/null || true)
[[ -z $state || $state == not-installed ]] || fail "the package is still $state"
left=$(comm -13 "$scratch/before" <(snapshot)) || true
[[ -z $left ]] || fail "left behind after the purge:"$'\n'"$left"
echo "   nothing is left of the package or of what it pulled in"
step "done"
