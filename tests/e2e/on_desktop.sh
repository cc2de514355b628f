#!/usr/bin/env bash
# Runs a test program on a desktop of its own (Xvfb with openbox, a home
# and runtime folder of the run's own), torn down after it.
#   on_desktop.sh PROGRAM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
start_desktop
"$1"
