#!/usr/bin/env bash
# Installs the Debian packages that are still missing, then configures and
# builds into the given folder.
#   scripts/setup.sh [BUILD_DIR [BUILD_TYPE] [extra cmake arguments...]]
# QMX_SETUP says which packages: "build" (building and running the
# updater), "package" (also building its Debian package and folder) or
# "test" (everything, the default). QMX_TARGET, when set, builds only that
# target.
set -euo pipefail

# Building and running the updater.
packages=(
    build-essential cmake ninja-build pkg-config ccache lld python3
    juce-modules-source libudev-dev libsystemd-dev libx11-dev libfreetype-dev libfontconfig1-dev libjpeg-dev libpng-dev
    fonts-liberation fonts-wqy-microhei
)

# Building its Debian package and portable folder.
package_packages=(
    dpkg-dev udev
)

# The tests: unit, device mocks, a mocked logind (its bus, dbusmock, and
# busctl from systemd), the real window (under openbox, GNOME's and KDE's
# window managers on X11, GNOME Shell and KWin on Wayland) and the desktop's
# file chooser, the packages.
test_packages=(
    libgtest-dev googletest libbenchmark-dev
    umockdev libumockdev-dev
    dbus python3-dbusmock systemd
    xvfb xdotool wmctrl imagemagick openbox x11-utils xsettingsd zenity libxtst-dev
    xdg-desktop-portal xdg-desktop-portal-gtk kdialog
    mutter kwin-x11 kwin-wayland gnome-shell xwayland
    lintian appstream desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
    man-db groff-base gdb tmux
    qemu-system-x86 busybox-static kmod acl
    fonts-noto-cjk
    clang libclang-rt-14-dev
)

case ${QMX_SETUP:-test} in
    build) ;;
    package) packages+=("${package_packages[@]}") ;;
    test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
    *) echo "QMX_SETUP must be build, package or test" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if (($# >= 1)); then
    build_dir=$1
    build_type=${2:-RelWithDebInfo}
    shift $(($# >= 2 ? 2 : 1))
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
    cmake --build "$build_dir" -j"$(nproc)" ${QMX_TARGET:+--target $QMX_TARGET}
fi
