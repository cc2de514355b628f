#!/usr/bin/env bash
# Events that wait in Xlib's queue still reach the window (see
# QueuedEventsRun.cpp), on a desktop of the run's own.
#   queued_events_test.sh QUEUED_EVENTS_RUN
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_desktop
"$1"
