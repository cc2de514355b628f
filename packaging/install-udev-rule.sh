#!/bin/sh
# Installs the udev rule that lets the user at this machine open the
# QMX-T4's device node while it is in update mode, so that the updater runs
# without root. Needs administrator rights once (through pkexec or sudo).
#   ./install-udev-rule.sh            install the rule
#   ./install-udev-rule.sh --remove   remove it again
set -eu

rule_name=70-qmx-t4.rules
rule=$(cd "$(dirname "$0")" && pwd)/$rule_name
installed=/etc/udev/rules.d/$rule_name

# Run as root: the rule's source (empty to remove) and its installed place.
steps='if [ -n "$1" ]; then install -m 0644 "$1" "$2"; else rm -f "$2"; fi
udevadm control --reload-rules
udevadm trigger --subsystem-match=hidraw --action=change'

case "${1:-}" in
    "")
        [ -f "$rule" ] || { echo "$rule_name is missing beside this script." >&2; exit 1; }
        echo "This copies $rule_name to $installed"
        echo "and makes udev apply it to devices already plugged in."
        source=$rule
        ;;
    --remove)
        echo "This removes $installed and makes udev forget it."
        source=
        ;;
    *)
        echo "usage: $0 [--remove]" >&2
        exit 2
        ;;
esac

if [ "$(id -u)" -eq 0 ]; then
    sh -c "$steps" sh "$source" "$installed"
elif command -v pkexec >/dev/null 2>&1 && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Asking for administrator rights (pkexec)..."
    pkexec sh -c "$steps" sh "$source" "$installed"
elif command -v sudo >/dev/null 2>&1; then
    echo "Asking for administrator rights (sudo)..."
    sudo sh -c "$steps" sh "$source" "$installed"
else
    echo "Neither pkexec nor sudo is available: run this script as root." >&2
    exit 1
fi
echo "Done. A controller that was plugged in before is reachable now."
