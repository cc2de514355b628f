#!/usr/bin/env bash
# One of the guest's scenario scripts (transport_scenarios.sh as root on a
# bare kernel and udev; session_scenarios.sh under systemd with a user
# logged in on seat0), in the guest that guest.sh boots.
#   vm_test.sh SCENARIO PROGRAM_OR_PACKAGE GADGET_CONTROLLER MAKE_UPDATE_FILE CACHE_DIR ARTIFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scenario=$1
first=$(realpath "$2")
gadget=$(realpath "$3")
make_file=$(realpath "$4")
cache=$5
artifacts=$6
rm -rf "$artifacts"
mkdir -p "$artifacts/files" "$artifacts/bin"
"$make_file" "$artifacts/files"
# The guest reaches what it runs on its results share.
cp "$first" "$gadget" "$here/gadget.sh" "$artifacts/bin/"
mode=plain
[[ $scenario == session_* ]] && mode=session
start=$(date +%s.%N)
status=0
QMX_GUEST_MODE=$mode "$here/guest.sh" "$cache" "$artifacts" "$here/$scenario" "/results/bin/$(basename "$first")" \
    "/results/bin/$(basename "$gadget")" /results/files || status=$?
end=$(date +%s.%N)
[[ -f "$artifacts/script.log" ]] && cat "$artifacts/script.log"
awk -v start="$start" -v end="$end" -v status="$status" \
    'BEGIN { printf "guest: %.1f s from boot to power-off, status %d\n", end - start, status }'
exit "$status"
