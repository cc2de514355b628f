#!/usr/bin/env bash
# The portable folder's rule installer, run as an ordinary user: it asks
# for rights through pkexec on a desktop and through sudo elsewhere, copies
# the rule beside it to udev's folder, applies it, and --remove takes it
# away. The privileged command runs here against a scratch folder.
#   install-rule-script.sh INSTALL_SCRIPT
set -euo pipefail
script=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/folder"
cp "$script" "$work/folder/"
echo 'SUBSYSTEM=="hidraw", TAG+="uaccess"' >"$work/folder/70-qmx-t4.rules"
export LOG=$work/log WORK=$work
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
printf '#!/bin/sh\necho "udevadm $*" >>"$LOG"\n' >"$work/bin/udevadm"
# Both elevators run the command they are given with udev's folder swapped
# for the scratch one.
for elevator in pkexec sudo; do
    cat >"$work/bin/$elevator" <<FAKE
#!/bin/sh
echo "$elevator" >>"\$LOG"
[ "\$1" = sh ] && [ "\$2" = -c ] || exit 99
steps=\$3; source=\$5; target=\$WORK/installed/\$(basename "\$6")
sh -c "\$steps" sh "\$source" "\$target"
FAKE
done
chmod +x "$work/bin/"*
mkdir "$work/installed"
run() { env -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" "$@" >"$work/out" 2>&1; }

status=0
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; cat "$work/out" "$LOG" 2>/dev/null; status=1; fi
}

: >"$LOG"
run env DISPLAY=:5 sh "$work/folder/install-udev-rule.sh"
check "on a desktop it asks through pkexec and installs the rule" \
    '[[ $(head -n1 "$LOG") == pkexec ]] && cmp -s "$work/folder/70-qmx-t4.rules" "$work/installed/70-qmx-t4.rules"'
check "it reloads the rules and re-triggers hidraw devices" \
    'grep -qx "udevadm control --reload-rules" "$LOG" && grep -qx "udevadm trigger --subsystem-match=hidraw --action=change" "$LOG"'
check "it says what it does" 'grep -q "/etc/udev/rules.d/70-qmx-t4.rules" "$work/out"'

: >"$LOG"
run env -u DISPLAY sh "$work/folder/install-udev-rule.sh" --remove
check "without a desktop it asks through sudo, and --remove removes the rule" \
    '[[ $(head -n1 "$LOG") == sudo && ! -e "$work/installed/70-qmx-t4.rules" ]]'

: >"$LOG"
rm "$work/folder/70-qmx-t4.rules"
run env -u DISPLAY sh "$work/folder/install-udev-rule.sh" && rc=0 || rc=$?
check "without the rule beside it, it fails before asking for rights" '[[ $rc != 0 && ! -s "$LOG" ]]'
exit $status
