#!/usr/bin/env bash
# The package's maintainer scripts reload udev's rules and re-trigger the
# hidraw devices when udev runs, on installation and on removal only, and
# do nothing at all where udev does not run (a chroot, a container).
#   maintainer-scripts.sh POSTINST POSTRM
set -euo pipefail
postinst=$1
postrm=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/udevadm" <<'FAKE'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
FAKE
# Outside a chroot, whatever this machine is.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/ischroot"
chmod +x "$work/bin/udevadm" "$work/bin/ischroot"
export UDEVADM_LOG=$work/udevadm.log
# A stand-in for udev's control socket.
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/control"

status=0
expected_calls='control --reload-rules
trigger --subsystem-match=hidraw --action=change'

# script, its argument, udev running (yes/no), whether udevadm must be called
cases=(
    "$postinst configure yes calls"
    "$postinst configure no none"
    "$postinst abort-upgrade yes none"
    "$postrm remove yes calls"
    "$postrm remove no none"
    "$postrm purge yes none"
    "$postrm upgrade yes none"
)
for case in "${cases[@]}"; do
    read -r script argument running want <<<"$case"
    copy=$work/$(basename "$script")
    control=$work/control
    [[ $running == yes ]] || control=$work/no-such-socket
    sed "s|^udev_control=.*|udev_control=$control|" "$script" >"$copy"
    grep -q "^udev_control=$control\$" "$copy" || { echo "FAIL: $script names no udev_control"; exit 1; }
    rm -f "$UDEVADM_LOG"; touch "$UDEVADM_LOG"
    if ! PATH=$work/bin:$PATH sh "$copy" "$argument"; then
        echo "FAIL: $(basename "$script") $argument (udev running: $running) exits non-zero"; status=1; continue
    fi
    calls=$(cat "$UDEVADM_LOG")
    if [[ $want == calls && "$calls" != "$expected_calls" ]] || [[ $want == none && -n "$calls" ]]; then
        echo "FAIL: $(basename "$script") $argument (udev running: $running) called udevadm with:"
        echo "${calls:-(nothing)}"
        status=1
        continue
    fi
    echo "ok: $(basename "$script") $argument, udev running: $running: udevadm ${want/none/not called}"
done

# In a chroot nothing is touched even with a control socket in place.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ischroot"
sed "s|^udev_control=.*|udev_control=$work/control|" "$postinst" >"$work/postinst"
rm -f "$UDEVADM_LOG"; touch "$UDEVADM_LOG"
PATH=$work/bin:$PATH sh "$work/postinst" configure
if [[ -s "$UDEVADM_LOG" ]]; then echo "FAIL: postinst calls udevadm in a chroot"; status=1
else echo "ok: postinst in a chroot: udevadm not called"; fi

# A failing udevadm does not fail the installation.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/udevadm"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/ischroot"
PATH=$work/bin:$PATH sh "$work/postinst" configure || { echo "FAIL: a failing udevadm fails postinst"; status=1; }
exit $status
