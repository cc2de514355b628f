#!/usr/bin/env bash
# The updater's transfer end to end: a real window under Xvfb, the controller
# mocked by umockdev and answered by the simulated controller; one run per way
# a transfer can end (a good run, a pulled controller, a wrong answer, a
# silent controller, a damaged update file, a controller plugged in late, an
# update file rewritten or removed after the ready screen). logind is mocked
# on a bus of the run's own, so each row can see the updater's sleep lock.
#   hid_transfer_test.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR [ROW]
set -euo pipefail
updater=$1
transfer_run=$2
artifacts=$3
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_desktop
start_logind "$(dirname "${BASH_SOURCE[0]}")/../dbus/logind_locks.py"

umockdev-wrapper "$transfer_run" "$updater" "$artifacts" "${@:4}"
