#!/usr/bin/env bash
# A desktop with the package installed recognises update files by the name
# they are handed out under and by content, never by the .upd extension
# alone (other devices use it too), and opens them with the updater. The
# package is unpacked into a scratch root (nothing is installed on this
# machine), its MIME and desktop databases are built there as the
# distribution's triggers would, and the desktop's own query tools are
# pointed at it.
#   mime-association.sh PACKAGE.deb MIME_TYPE DESKTOP_ID
set -euo pipefail
deb=$1
mime_type=$2
desktop_id=$3

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/desktop.sh"
root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
update-mime-database "$share/mime"
update-desktop-database "$share/applications"
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_DIRS=$share:/usr/share
# GNOME's file manager and xdg-open ask GIO, which reads shared-mime-info.
export XDG_CURRENT_DESKTOP=GNOME

files=$work/files
mkdir "$files"
# The 36-byte file header, then the first block record with its model tag.
with_tag() { head -c 36 /dev/zero; printf 'QMX-T4 '; head -c 200 /dev/zero; }
with_tag >"$files/QMX-T4_UP.upd"
with_tag >"$files/controller firmware"
with_tag >"$files/firmware 1.23.upd"
# Other devices' firmware files: the same extension, other content.
{ head -c 36 /dev/zero; printf 'QMX-T3 '; head -c 200 /dev/zero; } >"$files/another model.upd"
head -c 300 /dev/zero >"$files/downloaded.upd"
{ printf 'QMX-T4 '; head -c 300 /dev/zero; } >"$files/tag at the start"
{ head -c 36 /dev/zero; printf 'qmx-t4 '; head -c 200 /dev/zero; } >"$files/tag in lower case"

status=0
# file, the type it must have (or "other")
cases=(
    "QMX-T4_UP.upd|$mime_type"
    "controller firmware|$mime_type"
    "firmware 1.23.upd|$mime_type"
    "another model.upd|other"
    "downloaded.upd|other"
    "tag at the start|other"
    "tag in lower case|other"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name want <<<"$case"
    got=$(xdg-mime query filetype "$files/$name")
    if [[ $want == other && "$got" == "$mime_type" ]] || [[ $want != other && "$got" != "$want" ]]; then
        echo "FAIL: \"$name\" is $got, expected ${want/other/another type than $mime_type}"
        status=1
    else
        echo "ok: \"$name\" is $got"
    fi
done

for desktop in GNOME X-Generic; do
    got=$(XDG_CURRENT_DESKTOP=$desktop xdg-mime query default "$mime_type")
    if [[ "$got" != "$desktop_id" ]]; then
        echo "FAIL: on $desktop, $mime_type opens with \"$got\", expected $desktop_id"
        status=1
    else
        echo "ok: on $desktop, $mime_type opens with $got"
    fi
done

# What a double-click runs: the desktop entry's command with the file.
exec_line=$(grep '^Exec=' "$share/applications/$desktop_id")
if [[ "$exec_line" != "Exec=QMXUpdateProgram %f" ]]; then
    echo "FAIL: the desktop entry runs \"$exec_line\""; status=1
elif [[ ! -x $root/usr/bin/QMXUpdateProgram ]]; then
    echo "FAIL: the package has no /usr/bin/QMXUpdateProgram"; status=1
else
    echo "ok: a double-click runs QMXUpdateProgram with the file"
fi
exit $status
