#!/usr/bin/env bash
# Docks tie a window to its launcher (and show the launcher's icon) by the
# window's class: the packaged updater's window has the class that the
# package's desktop entry names in StartupWMClass.
#   window-class.sh PACKAGE.deb DESKTOP_ID
set -euo pipefail
deb=$1
desktop_id=$2

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/desktop.sh"
fail() { echo "FAIL: $*"; exit 1; }

root=$work/root
dpkg-deb -x "$deb" "$root"
entry=$root/usr/share/applications/$desktop_id
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
[[ -n $wanted ]] || fail "$desktop_id has no StartupWMClass"

start_desktop
"$root/usr/bin/QMXUpdateProgram" >"$work/updater.log" 2>&1 &
updater=$!
pids+=("$updater")
# The window is created twice while the updater starts, and xdotool gives
# up on a window that goes away while it looks: look again until a window
# answers with its class.
class=
deadline=$((SECONDS + 60))
while [[ -z $class ]] && ((SECONDS < deadline)); do
    kill -0 "$updater" 2>/dev/null || fail "the updater ended: $(cat "$work/updater.log")"
    window=$(xdotool search --onlyvisible --pid "$updater" 2>/dev/null | head -n1 || true)
    if [[ -n $window ]]; then
        # WM_CLASS(STRING) = "instance", "class"
        class=$(xprop -id "$window" WM_CLASS 2>/dev/null |
            sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' || true)
    fi
    [[ -n $class ]] || sleep 0.1
done
[[ -n $class ]] || fail "no window with a class appeared: $(cat "$work/updater.log")"
[[ "$class" == "$wanted" ]] || fail "the window's class is \"$class\", the desktop entry names \"$wanted\""
echo "ok: the window's class is $class, as StartupWMClass says"
