#!/usr/bin/env bash
# qmx-update through the real kernel's hidraw and USB code, in the guest
# that guest.sh boots: the scenarios of transport_scenarios.sh.
#   vm_test.sh QMX_UPDATE GADGET_CONTROLLER MAKE_UPDATE_FILE CACHE_DIR ARTIFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qmx_update=$(realpath "$1")
gadget=$(realpath "$2")
make_file=$(realpath "$3")
cache=$4
artifacts=$5
rm -rf "$artifacts"
mkdir -p "$artifacts/files" "$artifacts/bin"
"$make_file" "$artifacts/files"
# The guest reaches what it runs on its results share.
cp "$qmx_update" "$gadget" "$artifacts/bin/"
start=$(date +%s.%N)
status=0
"$here/guest.sh" "$cache" "$artifacts" "$here/transport_scenarios.sh" "/results/bin/$(basename "$qmx_update")" \
    "/results/bin/$(basename "$gadget")" /results/files || status=$?
end=$(date +%s.%N)
[[ -f "$artifacts/script.log" ]] && cat "$artifacts/script.log"
awk -v start="$start" -v end="$end" -v status="$status" \
    'BEGIN { printf "guest: %.1f s from boot to power-off, status %d\n", end - start, status }'
exit "$status"
