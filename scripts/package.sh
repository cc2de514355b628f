#!/usr/bin/env bash
# Sets everything up and builds the updater's Debian package and its
# portable folder (.tar.gz) into build-package/packages/.
#   scripts/package.sh [extra cmake arguments, e.g. -DQMX_VENDOR_ID=0x1234]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QMX_SETUP=package QMX_TARGET=packages \
    "$root/scripts/setup.sh" "$root/build-package" Release -DQMX_BUILD_TESTS=OFF "$@"
ls -1 "$root/build-package/packages/"*.deb "$root/build-package/packages/"*.tar.gz
