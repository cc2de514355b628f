#!/usr/bin/env bash
# The window's journey on one of the desktops users have, against the
# simulated controller behind a mocked node: the language screen, the file
# chooser (cancelled, then a file chosen), the ready screen, Start and the
# complete screen, with the window above and the chooser in front of it; and
# the close request refused in the middle of the transfer.
#   desktop_rows.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR DESKTOP ROWS
# DESKTOP: mutter or kwin (on X11), gnome-wayland or kwin-wayland (GNOME
# Shell or KWin on Wayland, the updater on its Xwayland); ROWS: the runner's
# rows, joined by commas.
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

# GNOME Shell: the window launched as the shell launches an application (a
# desktop entry, a launch context with the time of the user's action) has
# the keyboard focus, names the launch it belongs to (its startup id) and
# ends it (the shell's busy cursor goes), every time.
if [[ $desktop == gnome-wayland ]]; then
    entry=$HOME/.local/share/applications/qmx-update-program-test.desktop
    mkdir -p "$(dirname "$entry")"
    printf '[Desktop Entry]\nType=Application\nName=QMX-T4 Updater\nExec=%s\nStartupNotify=true\nStartupWMClass=QMXUpdateProgram\n' \
        "$updater" >"$entry"
    # The shell's launches as it sees them: for each startup id, the time
    # from the launch to the moment the shell took it as ended (X server
    # milliseconds).
    shell_eval 'globalThis.qmxEnded = {};
        imports.gi.Shell.WindowTracker.get_default().connect("startup-sequence-changed", (tracker, sequence) => {
            if (sequence.get_completed() && !(sequence.get_id() in qmxEnded))
                qmxEnded[sequence.get_id()] = global.display.get_current_time_roundtrip() - sequence.get_timestamp(); });
        "listening"' >/dev/null
    updaters='global.display.list_all_windows().filter(w => w.get_wm_class() === "QMXUpdateProgram")'
    for launch in $(seq 10); do
        shell_eval "imports.gi.Gio.DesktopAppInfo.new_from_filename(\"$entry\").launch([],
            global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)); \"launched\"" >/dev/null
        state=
        for _ in $(seq 300); do
            state=$(shell_eval "$updaters.map(w => w.has_focus() + \" \" + w.get_pid()).join(\";\")" || true)
            [[ $state =~ \"true\ ([0-9]+)\" ]] && break
            sleep 0.1
        done
        [[ $state =~ \"true\ ([0-9]+)\" ]] || { echo "FAIL: launch $launch: the updater's window never had the focus: $state" >&2; exit 1; }
        launched=${BASH_REMATCH[1]}
        # The launch as the shell handed it to the process, and as its
        # window names it.
        given=$(tr '\0' '\n' <"/proc/$launched/environ" | sed -n 's/^DESKTOP_STARTUP_ID=//p')
        [[ -n $given ]] || { echo "FAIL: launch $launch: the shell gave the updater no startup id" >&2; exit 1; }
        window=$(xdotool search --onlyvisible --pid "$launched" 2>/dev/null | head -n1)
        named=$(xprop -id "$window" _NET_STARTUP_ID 2>/dev/null || true)
        [[ $named == *"\"$given\"" ]] || { echo "FAIL: launch $launch: the window names $named, not the launch $given" >&2; exit 1; }
        # Ended by the window's "remove" message, not by the shell giving up
        # on it: that comes 15 s after the launch, with the busy cursor
        # shown all along.
        ended=
        for _ in $(seq 300); do
            ended=$(shell_eval "JSON.stringify([qmxEnded[\"$given\"] ?? null])" | grep -o '\[[^]]*\]' || true)
            [[ $ended =~ \[([0-9]+)\] ]] && break
            sleep 0.1
        done
        [[ $ended =~ \[([0-9]+)\] ]] || { echo "FAIL: launch $launch: the shell still counts the launch $given as starting" >&2; exit 1; }
        ended=${BASH_REMATCH[1]}
        if ((ended >= 15000)); then
            echo "FAIL: launch $launch: the shell ended the launch only when it gave up on it, ${ended} ms after it" >&2
            exit 1
        fi
        gdbus call --address "$QMX_SHELL_BUS" --dest org.gnome.Shell --object-path /org/gnome/Shell/Screenshot \
            --method org.gnome.Shell.Screenshot.Screenshot false false "$artifacts/launch-$launch.png" >/dev/null 2>&1 || true
        kill -TERM "$launched"
        for _ in $(seq 200); do kill -0 "$launched" 2>/dev/null || break; sleep 0.1; done
        ! kill -0 "$launched" 2>/dev/null || { echo "FAIL: the launched updater did not end" >&2; exit 1; }
    done
    echo "ok: launched as GNOME Shell launches applications, the window had the focus, named its launch and ended it 10 times of 10"
fi
