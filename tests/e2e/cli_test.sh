#!/usr/bin/env bash
# qmx-update end to end: the controller mocked by umockdev and answered by the
# simulated controller, no display, logind mocked on a bus of the run's own so
# that the rows can see the sleep lock, and the desktop's logout inhibitor on
# session buses of its own: the portal, and GNOME's session manager for the
# rows that name QMX_GNOME_SESSION_BUS_ADDRESS.
#   cli_test.sh QMX_UPDATE CLI_RUN ARTIFACT_DIR [ROW]
set -euo pipefail
program=$1
cli_run=$2
artifacts=$3
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_logind "$(dirname "${BASH_SOURCE[0]}")/../dbus/logind_locks.py"
start_session_bus portal
start_session_bus gnome QMX_GNOME_SESSION_BUS_ADDRESS

# As from a terminal of a desktop session, only without its display: the
# session type alone tells qmx-update that there is a desktop to keep from
# logging out, whatever session the tests themselves run in.
export XDG_SESSION_TYPE=wayland

umockdev-wrapper "$cli_run" "$program" "$artifacts" "${@:4}"
