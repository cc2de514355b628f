#!/usr/bin/env bash
# The real updater in a real window under Xvfb with a window manager: the
# command line, the window, where the update file is taken from, the
# single-instance hand-over, SIGTERM, a start without display and the
# launcher's startup sequence (heard through STARTUP_LISTENER).
#   window_test.sh UPDATER_EXECUTABLE ARTIFACT_DIR STARTUP_LISTENER
set -euo pipefail
updater=$1
artifacts=$2
startup_listener=$3
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

fail() {
    echo "FAIL: $*" >&2
    describe_failure "$artifacts"
    exit 1
}

# The command line, answered without a display.
#   arguments | exit status | stdout has | stderr has ("-": stays empty)
cli_cases=(
    "--help|0|Usage: QMXUpdateProgram [FILE]|-"
    "-h|0|Usage: QMXUpdateProgram [FILE]|-"
    "--version|0|QMXUpdateProgram 0.0.0.1|-"
    "-x|2|-|QMXUpdateProgram: unknown option -x"
    "--verbose a.upd|2|-|QMXUpdateProgram: unknown option --verbose"
    "a.upd b.upd|2|-|QMXUpdateProgram: only one update file"
)
for case in "${cli_cases[@]}"; do
    IFS='|' read -r arguments want_status want_out want_err <<<"$case"
    set +e
    # shellcheck disable=SC2086 # the arguments are split on purpose
    DISPLAY= "$updater" $arguments >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq $want_status ]] || fail "'$arguments' exits $status, not $want_status"
    if [[ $want_out == - ]]; then
        [[ ! -s "$work/out" ]] || fail "'$arguments' wrote to stdout: $(cat "$work/out")"
    else
        grep -qF -- "$want_out" "$work/out" || fail "'$arguments' stdout lacks '$want_out': $(cat "$work/out")"
    fi
    if [[ $want_err == - ]]; then
        [[ ! -s "$work/err" ]] || fail "'$arguments' wrote to stderr: $(cat "$work/err")"
    else
        grep -qF -- "$want_err" "$work/err" || fail "'$arguments' stderr lacks '$want_err': $(cat "$work/err")"
    fi
done
echo "ok: --help, -h and --version on stdout with status 0; unknown options and two files status 2"

# Without a display: one line on stderr, exit status 1, no crash.
for display in "" ":4711"; do
    set +e
    DISPLAY=$display "$updater" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq 1 ]] || fail "without display (DISPLAY='$display') the exit status is $status, not 1"
    [[ $(wc -l <"$work/err") -eq 1 ]] || fail "without display the error is not one line: $(cat "$work/err")"
done
echo "ok: no display gives one line and status 1: $(cat "$work/err")"

start_desktop

# Writes an update file: "valid" with version 2.04, or "broken", a file of the
# same shape with a wrong checksum in its third block.
write_update_file() {
    python3 - "$1" "$2" <<'PY'
import binascii, struct, sys
path, kind = sys.argv[1], sys.argv[2]
out = bytearray(20) + b"204" + bytearray(13)
for i in range(8):
    data = bytes((i * 7 + n) & 0xFF for n in range(100 + i))
    crc = binascii.crc_hqx(data, 0)
    if kind == "broken" and i == 2:
        crc ^= 0x0101
    out += b"QMX-T4 " + bytearray(8) + b"Y" + bytearray(4) + b"0000" + bytearray(8)
    out += struct.pack("<I", len(data)) + data + struct.pack("<H", crc)
open(path, "wb").write(out)
PY
}

# screen_after_ok FOLDER SEARCH_PATH NAME COMMAND...: starts the command in
# the folder with the search path, clicks OK on the language screen and names
# the screen that follows in $screen: "no-controller" (the file is sound, no
# controller is attached) or "file-error". Both show the warning picture; the
# no-controller screen's instructions fill the text area below the first
# lines, the file error leaves it empty.
screen_after_ok() {
    local folder=$1 search_path=$2 name=$3
    shift 3
    (cd "$folder" && PATH=$search_path exec "$@") >"$work/case.log" 2>&1 &
    local pid=$!
    pids+=($pid)
    local win
    win=$(window_of "$pid") || fail "$name: the window did not appear"
    xdotool mousemove --window "$win" 350 140 click 1
    # The warning picture's yellow (absent from the language screen) shows
    # that the next screen is up; then the share of light pixels where only
    # the no-controller screen has text.
    local yellow light
    for _ in $(seq 50); do
        import -window "$win" "$artifacts/file-$name.png"
        yellow=$(convert "$artifacts/file-$name.png" -crop 64x64+20+15 +repage \
                     -fx 'r > 0.75 && g > 0.66 && b < 0.5 ? 1 : 0' -format '%[fx:mean]' info:)
        awk -v v="$yellow" 'BEGIN { exit !(v >= 0.05) }' && break
        sleep 0.2
    done
    kill -TERM "$pid"
    timeout 20 tail --pid="$pid" -f /dev/null || fail "$name: the updater did not end"
    light=$(convert "$artifacts/file-$name.png" -crop 280x50+105+75 +repage -colorspace Gray \
                -threshold 50% -format '%[fx:mean]' info:)
    if awk -v v="$yellow" 'BEGIN { exit !(v < 0.05) }'; then
        screen=no-warning-picture
    elif awk -v v="$light" 'BEGIN { exit !(v > 0.995) }'; then
        screen=file-error
    else
        screen=no-controller
    fi
}

# Where the update file is taken from. A copy of the real executable lies in
# its own folder; it is started from another folder, which holds a file of
# the same name that must never be taken.
scratch=$work/location
mkdir -p "$scratch/app" "$scratch/cwd" "$scratch/links" "$scratch/data"
cp "$updater" "$scratch/app/QMXUpdateProgram"
ln -s ../app/QMXUpdateProgram "$scratch/links/qmx"
write_update_file "$scratch/data/firmware 2.04.bin" valid
write_update_file "$scratch/data/broken.bin" broken
write_update_file "$scratch/data/-dash.upd" valid
cp "$scratch/data/-dash.upd" "$scratch/cwd/-dash.upd"
#   name | beside the executable | in the current folder | search path | command and arguments | screen
location_cases=(
    "bare-name|valid|broken|$scratch/app:$PATH|QMXUpdateProgram|no-controller"
    "bare-name-reversed|broken|valid|$scratch/app:$PATH|QMXUpdateProgram|file-error"
    "symbolic-link|valid|broken|$PATH|$scratch/links/qmx|no-controller"
    "link-by-bare-name|broken|valid|$scratch/links:$PATH|qmx|file-error"
    "relative-start|valid|broken|$PATH|../app/QMXUpdateProgram|no-controller"
    "given-file|broken|broken|$PATH|$scratch/app/QMXUpdateProgram ../data/firmware?2.04.bin|no-controller"
    "given-broken-file|valid|valid|$PATH|$scratch/app/QMXUpdateProgram $scratch/data/broken.bin|file-error"
    "given-after-double-dash|broken|broken|$PATH|$scratch/app/QMXUpdateProgram -- -dash.upd|no-controller"
)
for case in "${location_cases[@]}"; do
    IFS='|' read -r name beside current search_path command want <<<"$case"
    write_update_file "$scratch/app/QMX-T4_UP.upd" "$beside"
    write_update_file "$scratch/cwd/QMX-T4_UP.upd" "$current"
    write_update_file "$scratch/links/QMX-T4_UP.upd" broken
    # The command's words are split on blanks; the one argument with a blank
    # is written with "?" in the table.
    set -f
    # shellcheck disable=SC2086
    set -- $command
    set +f
    set -- "${@//\?/ }"
    screen_after_ok "$scratch/cwd" "$search_path" "$name" "$@"
    [[ $screen == "$want" ]] || fail "$name: the screen after OK is $screen, not $want (see $artifacts/file-$name.png)"
    echo "ok: $name: $want"
done

"$updater" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)

window=$(window_of "$first") || fail "the window did not appear"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q "Geometry: 420x170" <<<"$geometry" || fail "the window's content is not 420x170"
import -window root "$artifacts/window.png"
echo "ok: window 'QMXUpdateProgram' with 420x170 content; screenshot in $artifacts/window.png"

# Another window, large enough to cover the running one, which must come in
# front of it.
xmessage -name other -geometry 800x600+100+80 "another window" &
pids+=($!)
other=$(timeout 10 xdotool search --sync --onlyvisible --classname other | head -n1)

# The windows the window manager stacks, bottom to top.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed -e 's/.*# //' -e 's/,//g'; }
on_top() { local top; top=$(stacking | awk '{ print $NF }'); [[ -n $top ]] && (($1 == top)); }
viewable() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
# until SECONDS COMMAND...: true once the command succeeds, false when the
# time is up.
until_true() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
in_front() { viewable "$1" && on_top "$1" && [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }

# A second start brings the running window to the front, however it was left:
#   under another window that is also kept above others and has the focus;
#   minimised.
for case in under-another-window minimised; do
    case $case in
    under-another-window)
        wmctrl -i -r "$other" -b add,above
        xdotool windowactivate --sync "$other" >/dev/null 2>&1 || true
        until_true 10 in_front "$other" || fail "$case: could not bring another window over the updater's"
        ;;
    minimised)
        xdotool windowminimize --sync "$window" >/dev/null 2>&1 || true
        until_true 10 eval '! viewable "$window"' || fail "$case: could not minimise the updater's window"
        ;;
    esac
    import -window root "$artifacts/before-second-start-$case.png"

    set +e
    timeout 20 "$updater" "$scratch/data/firmware 2.04.bin" >"$work/second.log" 2>"$work/second.err"
    status=$?
    set -e
    [[ $status -eq 0 ]] || fail "$case: the second start exited with $status"
    until_true 10 in_front "$window" \
        || fail "$case: the running window did not come to the front (stacking $(stacking), active $(xdotool getactivewindow 2>/dev/null))"
    # Counted by class: the title follows the screen's language.
    [[ $(xdotool search --onlyvisible --class '^QMXUpdateProgram$' | wc -l) -eq 1 ]] || fail "$case: a second window appeared"
    kill -0 "$first" || fail "$case: the first instance has gone"
    # Before a transfer the running updater takes the file; nothing to explain.
    [[ ! -s "$work/second.err" ]] || fail "$case: a second start handed over with its file wrote: $(cat "$work/second.err")"
    import -window root "$artifacts/after-second-start-$case.png"
    echo "ok: $case: the second start handed over its file and exited 0, the running window came to the front"
done

# A running updater that does not answer (stopped): a later start gives up
# after a bounded wait and says so.
kill -STOP "$first"
set +e
start_time=$SECONDS
timeout 30 "$updater" >"$work/stuck.log" 2>"$work/stuck.err"
status=$?
set -e
kill -CONT "$first"
[[ $status -eq 1 ]] || fail "a start beside a stopped updater exited with $status, not 1"
((SECONDS - start_time <= 15)) || fail "a start beside a stopped updater took $((SECONDS - start_time)) s"
grep -q "does not answer" "$work/stuck.err" || fail "no message from a start that was not handed over"
echo "ok: a start beside a stopped updater gives up: $(cat "$work/stuck.err")"

# A start whose request waits while the running updater begins to quit: the
# quitting updater refuses it, and the start runs once the lock is free.
kill -STOP "$first"
"$updater" >"$work/third.log" 2>&1 &
third=$!
pids+=($third)
# Its request is on its way once it has connected to the stopped updater's
# socket (the connection waits in the socket's queue) and waits for the
# answer (in poll or ppoll, past sending).
request_waits() {
    [[ $(cut -d' ' -f1 "/proc/$third/syscall" 2>/dev/null) =~ ^(7|271)$ ]] \
        && ss -xlH | awk -v socket="$XDG_RUNTIME_DIR/QMXUpdateProgram.sock" '$5 == socket && $3 >= 1 { found = 1 } END { exit !found }'
}
until_true 20 request_waits || fail "the start during the quit never sent its request: $(cat "$work/third.log")"
# The TERM goes to the main thread, which runs the message loop: sent to the
# process, the kernel may hand it to another thread that runs only after the
# message loop has taken the queued request, and the request would win.
python3 -c 'import ctypes, signal, sys; pid = int(sys.argv[1]); sys.exit(ctypes.CDLL(None, use_errno=True).tgkill(pid, pid, signal.SIGTERM) != 0)' "$first" \
    || fail "could not send SIGTERM to the first updater's main thread"
kill -CONT "$first"
timeout 20 tail --pid="$first" -f /dev/null || fail "the first updater did not quit"
third_window=$(window_of "$third") || fail "a start during the quit did not get a window of its own: $(cat "$work/third.log")"
kill -0 "$third" || fail "the start during the quit has ended"
echo "ok: a start during the quit waited for the lock and runs (window $third_window)"
first=$third

kill -TERM "$first"
set +e
timeout 20 tail --pid="$first" -f /dev/null
wait "$first"
status=$?
set -e
[[ $status -eq 0 ]] || fail "SIGTERM ended the updater with status $status"
echo "ok: SIGTERM ends the updater cleanly"

# Started by a launcher, the window carries the launch's startup id and ends
# its startup sequence once, after it is mapped; a second start that hands
# over ends its own and gives the running window's user time back; the file
# chooser the updater starts is not given the launch.
unset DESKTOP_STARTUP_ID
launch=$work/launch
mkdir -p "$launch/app" "$launch/bin"
cp "$updater" "$launch/app/QMXUpdateProgram"
# The chooser, whichever dialog program is taken: notes what it was given
# and is cancelled.
printf '#!/bin/sh\nenv >"%s.part" && mv "%s.part" "%s"\nexit 1\n' \
    "$launch/chooser-env" "$launch/chooser-env" "$launch/chooser-env" >"$launch/bin/zenity"
chmod +x "$launch/bin/zenity"
cp "$launch/bin/zenity" "$launch/bin/kdialog"
"$startup_listener" >"$launch/heard" 2>"$launch/listener.err" &
listener=$!
pids+=($listener)
until_true 20 grep -qx listening "$launch/heard" || fail "the startup listener did not start: $(cat "$launch/listener.err")"

first_id="qmx-e2e/QMXUpdateProgram/1-0-host_TIME1000"
second_id="qmx-e2e/QMXUpdateProgram/2-0-host_TIME2000"
heard_for() { grep -cF "remove: ID=\"$1\"|" "$launch/heard" || true; }
# The window manager is held still while the launch starts, so the window
# cannot be mapped yet: the launch must not end before it is. Once the
# updater idles in its message loop (in poll with the loop's 2 s timeout), a
# mark goes to the listener, and only then may the window manager map the
# window: the launch's end must come after the mark.
kill -STOP "$window_manager"
(PATH=$launch/bin:$PATH DESKTOP_STARTUP_ID=$first_id exec "$launch/app/QMXUpdateProgram") >"$launch/first.log" 2>&1 &
launched=$!
pids+=($launched)
idle() { [[ $(cut -d' ' -f1,4 "/proc/$launched/syscall" 2>/dev/null) == "7 0x7d0" ]]; }
until_true 20 idle || { kill -CONT "$window_manager"; fail "the launched updater never came to wait for events: $(cat "$launch/first.log")"; }
"$startup_listener" --send MARK
kill -CONT "$window_manager"
window=$(window_of "$launched") || fail "the launched updater's window did not appear: $(cat "$launch/first.log")"
property=$(xprop -id "$window" _NET_STARTUP_ID)
[[ $property == "_NET_STARTUP_ID(UTF8_STRING) = \"$first_id\"" ]] || fail "the window's startup id: $property"
until_true 20 eval '(($(heard_for "$first_id") > 0))' || fail "no remove message for the launch: $(cat "$launch/heard")"
# The listener hears messages in the order the server took them.
[[ $(grep -v '^listening$' "$launch/heard" | head -n1) == "MARK|"* ]] \
    || fail "the launch was ended before its window was mapped: $(cat "$launch/heard")"
echo "ok: the launched window carries _NET_STARTUP_ID and ended its launch once mapped"

set +e
DESKTOP_STARTUP_ID=$second_id timeout 20 "$updater" >"$launch/second.log" 2>&1
status=$?
set -e
[[ $status -eq 0 ]] || fail "the launched second start exited with $status: $(cat "$launch/second.log")"
# The second start waited for its answer after sending, so it was heard.
until_true 20 eval '(($(heard_for "$second_id") > 0))' || fail "the second start's launch was not ended: $(cat "$launch/heard")"
user_time=$(xprop -id "$window" _NET_WM_USER_TIME)
[[ $user_time == *"not found"* ]] || fail "the second start left the running window's user time at: $user_time"
echo "ok: a second start from a launcher ended its own launch and gave the user time back"

# OK on the language screen: no update file lies beside this copy, so the
# chooser opens.
xdotool mousemove --window "$window" 350 140 click 1
until_true 30 test -e "$launch/chooser-env" || fail "the chooser did not open: $(cat "$launch/first.log")"
! grep -q '^DESKTOP_STARTUP_ID=' "$launch/chooser-env" || fail "the chooser was given the launch's startup id"
echo "ok: the file chooser does not inherit DESKTOP_STARTUP_ID"

kill -TERM "$launched"
timeout 20 tail --pid="$launched" -f /dev/null || fail "the launched updater did not quit"
# The listener hears this last: whatever the updaters sent came before it.
"$startup_listener" --send END
timeout 20 tail --pid="$listener" -f /dev/null || fail "the startup listener did not hear its end"
[[ $(heard_for "$first_id") -eq 1 && $(heard_for "$second_id") -eq 1 && $(grep -c . "$launch/heard") -eq 4 ]] \
    || fail "not one remove message per launch, and nothing else: $(cat "$launch/heard")"
echo "ok: each launch was ended exactly once"
