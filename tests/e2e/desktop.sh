# Sourced by the end-to-end tests: a private home and runtime folder (so the
# updater's single-instance lock and socket are this run's own) and a desktop
# of their own, Xvfb with a window manager, torn down on exit.
# Sets: work (a scratch folder), pids (processes to end), DISPLAY; with
# start_desktop on X11, window_manager (its process); with
# start_logind, DBUS_SYSTEM_BUS_ADDRESS; with start_session_bus,
# DBUS_SESSION_BUS_ADDRESS or the variable it is given.

work=$(mktemp -d)
pids=()
cleanup() {
    # A stopped process takes its TERM only once it runs again.
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME=$work/home
mkdir -p "$HOME"

# start_desktop [openbox|mutter|kwin|gnome-wayland|kwin-wayland]: Xvfb with
# that window manager (GNOME's and KDE's on X11 need a session bus: this
# run's own, started here unless one is set already), or GNOME Shell or KWin
# on Wayland with its Xwayland. The updater's window is managed and always
# on top.
start_desktop() {
    local kind=${1:-openbox}
    if [[ $kind == gnome-wayland ]]; then
        start_gnome_shell
        return
    fi
    if [[ $kind == kwin-wayland ]]; then
        start_kwin_wayland
        return
    fi
    start_display
    local command
    case $kind in
        openbox) command=(openbox) ;;
        mutter)
            # Without its fades: a window that closes would still show for a
            # moment where the next one opens, and a capture of the new
            # window could read the old one through it.
            mkdir -p "$HOME/.config/glib-2.0/settings"
            printf '[org/gnome/desktop/interface]\nenable-animations=false\n' \
                >"$HOME/.config/glib-2.0/settings/keyfile"
            command=(env GSETTINGS_BACKEND=keyfile mutter --x11 --replace --sm-disable) ;;
        kwin) command=(kwin_x11 --replace) ;;
        *) echo "FAIL: start_desktop openbox|mutter|kwin|gnome-wayland|kwin-wayland, not $kind" >&2; exit 1 ;;
    esac
    [[ $kind == openbox || -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || start_plain_session_bus
    # Ready once it has named itself on the root window. On a loaded machine
    # a window manager has been seen to give up on a display that had just
    # said it was ready: then it is started again.
    local wm starts=0 check
    for _ in $(seq 300); do
        if [[ -z ${wm:-} ]] || ! kill -0 "$wm" 2>/dev/null; then
            ((starts++ < 3)) || break
            "${command[@]}" >>"$work/$kind.log" 2>&1 &
            wm=$!
            pids+=("$wm")
        fi
        check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*' || true)
        if [[ -n $check ]] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '= "'; then
            window_manager=$wm
            return
        fi
        sleep 0.1
    done
    echo "FAIL: the window manager ($kind) did not start; its log:" >&2
    cat "$work/$kind.log" >&2
    exit 1
}

# The visible window of a process once it has drawn itself (its background
# at a corner): printed; false when the process ends first.
window_of() {
    local found=
    for _ in $(seq 600); do
        kill -0 "$1" 2>/dev/null || return 1
        found=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
        if [[ -n $found ]] && drawn "$found"; then
            echo "$found"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Whether the window shows the updater's background at its top left corner.
drawn() {
    [[ $(import -window "$1" -crop 1x1+2+2 +repage -depth 8 txt:- 2>/dev/null) == *"#EAEAEA"* ]]
}

# What the desktop looks like when a run fails, for its message and its
# artifacts: the whole screen (failure-screen.png in the folder given), the
# window manager's view of each window it manages (stacking, focus, state),
# and where each thread of each process named is (unless named, the
# updaters of this run: those with its runtime folder).
#   describe_failure ARTIFACT_DIR [PID...]
describe_failure() {
    local folder=$1 window
    shift
    if (($# == 0)); then
        local each
        # By the program run: a process name is cut to 15 letters.
        for each in $(pgrep -f QMXUpdateProgram || true); do
            [[ $(readlink "/proc/$each/exe" 2>/dev/null) == */QMXUpdateProgram ]] || continue
            tr '\0' '\n' <"/proc/$each/environ" 2>/dev/null | grep -x "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" >/dev/null \
                && set -- "$@" "$each"
        done
    fi
    mkdir -p "$folder"
    import -window root "$folder/failure-screen.png" 2>/dev/null || true
    {
        echo "the screen: $folder/failure-screen.png"
        echo "stacking (bottom to top): $(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/.*# //')"
        echo "active: $(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed 's/.*# //')"
        for window in $(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed -e 's/.*# //' -e 's/,//g'); do
            [[ $window == 0x* ]] || continue
            echo "window $window: $(xprop -id "$window" _NET_WM_PID WM_NAME _NET_WM_STATE WM_STATE 2>/dev/null \
                | grep -v 'icon window' | tr '\n' ' ')"
        done
        local pid
        for pid in "$@"; do
            kill -0 "$pid" 2>/dev/null || { echo "process $pid: ended"; continue; }
            echo "process $pid, its threads:"
            timeout 30 gdb -batch -p "$pid" -ex 'thread apply all bt 12' 2>/dev/null \
                | grep -E '^(Thread|#)' || echo "  (gdb could not attach)"
        done
    } >"$folder/failure.txt" 2>&1
    cat "$folder/failure.txt" >&2
}

# Xvfb alone, with no window manager: sets DISPLAY once it takes clients.
start_display() {
    exec 3>"$work/displayfd"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    # A runner may stop the display for a while, as a stalled one is.
    export QMX_X_SERVER_PID=$!
    exec 3>&-
    for _ in $(seq 300); do [[ -s "$work/displayfd" ]] && break; sleep 0.1; done
    [[ -s "$work/displayfd" ]] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(head -n1 "$work/displayfd")
}

# GNOME Shell on Wayland, headless, as Ubuntu and Fedora users have it; the
# updater runs on its Xwayland (DISPLAY, XAUTHORITY). The shell has buses of
# its own: a system bus with logind mocked, which it needs to start, and a
# session bus (QMX_SHELL_BUS) on which a small extension of the run's own
# lets the tests ask the shell through Eval: its view of the windows, and a
# pointer and keyboard of its own, since Xwayland ignores XTest input.
start_gnome_shell() {
    local uuid=qmx-tests@qmx.invalid
    local extension=$HOME/.local/share/gnome-shell/extensions/$uuid
    mkdir -p "$extension" "$HOME/.config/glib-2.0/settings"
    printf '{"uuid": "%s", "name": "tests", "description": "Eval for the tests", "shell-version": ["%s"]}\n' \
        "$uuid" "$(gnome-shell --version | grep -o '[0-9][0-9]*' | head -n1)" >"$extension/metadata.json"
    printf 'function init() {}\nfunction enable() { global.context.unsafe_mode = true; }\nfunction disable() {}\n' \
        >"$extension/extension.js"
    printf "[org/gnome/shell]\nenabled-extensions=['%s']\n[org/gnome/desktop/interface]\nenable-animations=false\n" \
        "$uuid" >"$HOME/.config/glib-2.0/settings/keyfile"

    exec 7>"$work/shell-system-address"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/shell-system-socket" --print-address=7 \
        >"$work/shell-system-bus.log" 2>&1 &
    pids+=($!)
    exec 7>&-
    exec 8>"$work/shell-session-address"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/shell-session-socket" --print-address=8 \
        >"$work/shell-session-bus.log" 2>&1 &
    pids+=($!)
    exec 8>&-
    for _ in $(seq 300); do
        [[ -s "$work/shell-system-address" && -s "$work/shell-session-address" ]] && break
        sleep 0.1
    done
    local system session
    system=$(head -n1 "$work/shell-system-address")
    session=$(head -n1 "$work/shell-session-address")
    DBUS_SYSTEM_BUS_ADDRESS=$system /usr/bin/python3 -m dbusmock --system --template logind \
        >"$work/shell-logind.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do
        busctl --address="$system" status org.freedesktop.login1 >/dev/null 2>&1 && break
        sleep 0.1
    done
    env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS="$system" DBUS_SESSION_BUS_ADDRESS="$session" \
        GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
        gnome-shell --wayland --headless --virtual-monitor 1600x1000 --wayland-display="wayland-qmx" \
        >"$work/gnome-shell.log" 2>&1 &
    pids+=($!)
    export QMX_SHELL_BUS=$session
    # Started once it answers Eval and its start-up has ended; its start-up
    # ends in the overview, where new windows get no focus.
    local answer=
    for _ in $(seq 300); do
        answer=$(shell_eval 'Main.layoutManager._startingUp' 2>/dev/null || true)
        [[ $answer == "(true, 'false')" ]] && break
        sleep 0.1
    done
    [[ $answer == "(true, 'false')" ]] || { echo "FAIL: GNOME Shell did not start; its log:" >&2; cat "$work/gnome-shell.log" >&2; exit 1; }
    for _ in $(seq 300); do
        answer=$(shell_eval 'Main.overview.hide(); Main.overview.visible' 2>/dev/null || true)
        [[ $answer == "(true, 'false')" ]] && break
        sleep 0.1
    done
    [[ $answer == "(true, 'false')" ]] || { echo "FAIL: GNOME Shell stays in the overview" >&2; exit 1; }
    # The tests' pointer and keyboard, made before the first test uses them:
    # the first events of a device made on the spot were seen to be lost.
    shell_eval 'const Clutter = imports.gi.Clutter; const seat = Clutter.get_default_backend().get_default_seat();
        global.qmxPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        global.qmxKeys = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        global.qmxPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), 1, 1); "made"' >/dev/null
    local display
    display=$(grep -o 'public X11 display :[0-9]*' "$work/gnome-shell.log" | grep -o ':[0-9]*' | head -n1)
    [[ -n $display ]] || { echo "FAIL: GNOME Shell started no Xwayland; its log:" >&2; cat "$work/gnome-shell.log" >&2; exit 1; }
    export DISPLAY=$display
    export XAUTHORITY
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)
    export XDG_CURRENT_DESKTOP=GNOME
}

# KWin on Wayland, headless, as current KDE users have it; the updater runs
# on its Xwayland (DISPLAY), which takes XTest input. KWin runs a session
# script that tells the run its displays and lives as long as the run. A
# file capability on the installed binary can be refused where the tests
# run: a plain copy has none.
start_kwin_wayland() {
    [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || start_plain_session_bus
    mkdir -p "$work/kwin-bin"
    cp "$(command -v kwin_wayland)" "$work/kwin-bin/kwin_wayland"
    cat >"$work/kwin-session.sh" <<SESSION
#!/bin/sh
echo "\$DISPLAY" >"$work/kwin-display.tmp" && mv "$work/kwin-display.tmp" "$work/kwin-display"
exec sleep 100000
SESSION
    chmod +x "$work/kwin-session.sh"
    env -u DISPLAY -u WAYLAND_DISPLAY KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "$work/kwin-bin/kwin_wayland" --virtual --xwayland --width 1600 --height 1000 \
        --socket wayland-qmx --no-lockscreen --no-global-shortcuts --no-kactivities \
        --exit-with-session "$work/kwin-session.sh" >"$work/kwin-wayland.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do [[ -s "$work/kwin-display" ]] && break; sleep 0.1; done
    [[ -s "$work/kwin-display" ]] || { echo "FAIL: KWin on Wayland did not start; its log:" >&2; cat "$work/kwin-wayland.log" >&2; exit 1; }
    export DISPLAY=$(head -n1 "$work/kwin-display")
    # Its Xwayland's window manager is KWin: ready once it has named itself.
    local check
    for _ in $(seq 300); do
        check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*' || true)
        [[ -n $check ]] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '= "' && break
        sleep 0.1
    done
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true
    # The whole screen, which its rootless Xwayland cannot show.
    export QMX_SCREEN_SHOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/kwin_screenshot.py"
}

# Evaluates JavaScript in the running GNOME Shell.
shell_eval() {
    gdbus call --address "$QMX_SHELL_BUS" --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1"
}

# A session bus of this run's own with nothing on it yet.
start_plain_session_bus() {
    exec 6>"$work/plain-session-address"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/plain-session-socket" --print-address=6 \
        >"$work/plain-session-bus.log" 2>&1 &
    pids+=($!)
    exec 6>&-
    for _ in $(seq 300); do [[ -s "$work/plain-session-address" ]] && break; sleep 0.1; done
    [[ -s "$work/plain-session-address" ]] || { echo "FAIL: the session bus did not start" >&2; exit 1; }
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/plain-session-address")
}

# A system bus of this run's own with logind mocked on it, whose sleep and
# shutdown locks the tests can list (tests/dbus/logind_locks.py): the updater
# takes its inhibitor lock there, never from the machine's logind.
start_logind() {
    local template=$1
    exec 4>"$work/busaddress"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/system_bus_socket" \
        --print-address=4 >"$work/dbus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do [[ -s "$work/busaddress" ]] && break; sleep 0.1; done
    [[ -s "$work/busaddress" ]] || { echo "FAIL: the private system bus did not start" >&2; exit 1; }
    export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/busaddress")
    /usr/bin/python3 -m dbusmock --system --template "$template" >"$work/logind.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do
        busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" status org.freedesktop.login1 >/dev/null 2>&1 && return
        sleep 0.1
    done
    echo "FAIL: the mocked logind did not start" >&2
    exit 1
}

# A session bus of this run's own with the desktop's logout inhibitor mocked
# on it: the desktop portal (portal, the default; tests/dbus/portal_inhibit.py)
# or GNOME's session manager (gnome; tests/dbus/gnome_session_inhibit.py).
# The updater asks there, never the machine's desktop, and nothing on it is
# started on demand, so a service that is not mocked is not there. Its
# address goes into the variable named (DBUS_SESSION_BUS_ADDRESS unless told).
start_session_bus() {
    local kind=${1:-portal} variable=${2:-DBUS_SESSION_BUS_ADDRESS} name template
    case $kind in
        portal) name=org.freedesktop.portal.Desktop template=portal_inhibit.py ;;
        gnome) name=org.gnome.SessionManager template=gnome_session_inhibit.py ;;
        *) echo "FAIL: start_session_bus portal|gnome [VARIABLE], not $kind" >&2; exit 1 ;;
    esac
    cat >"$work/session-$kind.conf" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/session-$kind-socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
    exec 5>"$work/session-$kind-address"
    dbus-daemon --nofork --nopidfile --config-file="$work/session-$kind.conf" --print-address=5 \
        >"$work/session-$kind-bus.log" 2>&1 &
    pids+=($!)
    exec 5>&-
    for _ in $(seq 300); do [[ -s "$work/session-$kind-address" ]] && break; sleep 0.1; done
    [[ -s "$work/session-$kind-address" ]] || { echo "FAIL: the private session bus ($kind) did not start" >&2; exit 1; }
    local address
    address=$(head -n1 "$work/session-$kind-address")
    DBUS_SESSION_BUS_ADDRESS=$address /usr/bin/python3 -m dbusmock --session \
        --template "$(dirname "${BASH_SOURCE[0]}")/../dbus/$template" >"$work/$kind.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do
        if busctl --address="$address" status "$name" >/dev/null 2>&1; then
            export "$variable=$address"
            return
        fi
        sleep 0.1
    done
    echo "FAIL: the mocked $name did not start; its log:" >&2
    cat "$work/$kind.log" >&2
    exit 1
}
