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
# The window is created twice while the updater starts: a window that is
# gone before xprop reads it is looked for again.
class=
for _ in $(seq 20); do
    window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$updater" | head -n1) ||
        fail "no window appeared: $(cat "$work/updater.log")"
    # WM_CLASS(STRING) = "instance", "class"
    properties=$(xprop -id "$window" WM_CLASS 2>/dev/null) || continue
    class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$properties")
    break
done
[[ "$class" == "$wanted" ]] || fail "the window's class is \"$class\", the desktop entry names \"$wanted\""
echo "ok: the window's class is $class, as StartupWMClass says"
