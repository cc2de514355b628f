#!/usr/bin/env bash
# The window's journey on one of the desktops users have, against the
# simulated controller behind a mocked node: the language screen, the file
# chooser (cancelled, then a file chosen), the ready screen, Start and the
# complete screen, with the window above and the chooser in front of it; and
# the close request refused in the middle of the transfer.
#   desktop_rows.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR DESKTOP ROWS
set -euo pipefail
updater=$1
transfer_run=$2
artifacts=$3
desktop=$4
rows=$5
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_logind "$(dirname "${BASH_SOURCE[0]}")/../dbus/logind_locks.py"
start_session_bus portal
start_desktop "$desktop"
echo "ok: $desktop runs on $DISPLAY"
umockdev-wrapper "$transfer_run" "$updater" "$artifacts" "$rows"
