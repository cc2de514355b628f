#!/usr/bin/env bash
# The updater's transfer end to end: a real window under Xvfb, the controller
# mocked by umockdev and answered by the simulated controller; one run per way
# a transfer can end (a good run, a pulled controller, a wrong answer, a
# silent controller, a damaged update file, a controller plugged in late, an
# update file rewritten or removed after the ready screen). logind is mocked
# on a bus of the run's own, so each row can see the updater's sleep lock, and
# the desktop's logout inhibitor on session buses of its own: the portal, and
# GNOME's session manager for the row that names QMX_GNOME_SESSION_BUS_ADDRESS.
#   hid_transfer_test.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR [ROW]
set -euo pipefail
updater=$1
transfer_run=$2
artifacts=$3
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_desktop
start_logind "$(dirname "${BASH_SOURCE[0]}")/../dbus/logind_locks.py"
start_session_bus portal
start_session_bus gnome QMX_GNOME_SESSION_BUS_ADDRESS

umockdev-wrapper "$transfer_run" "$updater" "$artifacts" "${@:4}"
