#!/usr/bin/env bash
# The real updater in a real window under Xvfb with a window manager: the
# window, the single-instance hand-over, SIGTERM and a start without display.
#   window_test.sh UPDATER_EXECUTABLE ARTIFACT_DIR
set -euo pipefail
updater=$1
artifacts=$2
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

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

"$updater" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QMXUpdateProgram$' | head -n1) \
    || fail "the window did not appear"
sleep 1
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q "Geometry: 420x170" <<<"$geometry" || fail "the window's content is not 420x170"
import -window root "$artifacts/window.png"
echo "ok: window 'QMXUpdateProgram' with 420x170 content; screenshot in $artifacts/window.png"

# Put another window in front, then start the updater a second time.
xmessage -name other "another window" &
pids+=($!)
other=$(timeout 10 xdotool search --sync --onlyvisible --classname other | head -n1)
xdotool windowactivate --sync "$other" || true
sleep 0.5
[[ $(xdotool getactivewindow) == "$other" ]] || fail "could not activate another window"

set +e
timeout 20 "$updater" >"$work/second.log" 2>&1
status=$?
set -e
[[ $status -eq 0 ]] || fail "the second start exited with $status"
[[ $(xdotool search --onlyvisible --name '^QMXUpdateProgram$' | wc -l) -eq 1 ]] || fail "a second window appeared"
for _ in $(seq 50); do
    [[ $(xdotool getactivewindow) == "$window" ]] && break
    sleep 0.1
done
[[ $(xdotool getactivewindow) == "$window" ]] || fail "the running window did not come to the front"
kill -0 "$first" || fail "the first instance has gone"
import -window root "$artifacts/window-after-second-start.png"
echo "ok: the second start exited 0 and the running window came to the front"

kill -TERM "$first"
set +e
timeout 20 tail --pid="$first" -f /dev/null
wait "$first"
status=$?
set -e
[[ $status -eq 0 ]] || fail "SIGTERM ended the updater with status $status"
echo "ok: SIGTERM ends the updater cleanly"
