#!/usr/bin/env bash
# The updater's transfer end to end: a real window under Xvfb, the controller
# mocked by umockdev and answered by the simulated controller.
#   hid_transfer_test.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR
set -euo pipefail
updater=$1
transfer_run=$2
artifacts=$3
mkdir -p "$artifacts"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private runtime folder, so this run's single-instance socket is its own.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME=$work/home
mkdir -p "$HOME"

exec 3>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/displayfd" ]] && break; sleep 0.1; done
[[ -s "$work/displayfd" ]] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/displayfd")
# A window manager, as on a desktop: the updater's window is managed and
# always on top.
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

umockdev-wrapper "$transfer_run" "$updater" "$artifacts"
