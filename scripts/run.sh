#!/usr/bin/env bash
# Sets everything up, builds the updater and starts it. The update file
# "QMX-T4_UP.upd" is looked for beside the executable: build/bin/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QMX_SETUP=build "$root/scripts/setup.sh" "$root/build" RelWithDebInfo -DQMX_BUILD_TESTS=OFF
exec "$root/build/bin/QMXUpdateProgram" "$@"
