#!/usr/bin/env bash
# The updater as a desktop program, end to end under Xvfb with a window
# manager: the window's class and icon, the window manager's close request,
# a second start that hands over its update file and a close request with a
# controller attached (through the simulated controller), and a desktop
# scaled by 2.
#   shell_test.sh UPDATER_EXECUTABLE TRANSFER_RUN ARTIFACT_DIR
set -euo pipefail
updater=$1
transfer_run=$2
artifacts=$3
mkdir -p "$artifacts"
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

pid=
fail() {
    echo "FAIL: $*" >&2
    describe_failure "$artifacts" ${pid:+"$pid"}
    exit 1
}

# Waits for a process of this shell to end: true with its status in $status.
ended_within() {
    local pid=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        if ! kill -0 "$pid" 2>/dev/null; then
            set +e
            wait "$pid"
            status=$?
            set -e
            return 0
        fi
        sleep 0.1
    done
    return 1
}

start_updater() {
    "$updater" "$@" >>"$work/updater.log" 2>&1 &
    pid=$!
    pids+=($pid)
    window=$(window_of "$pid") || fail "the updater's window did not appear: $(cat "$work/updater.log")"
}

start_desktop

# A damaged update file: the screen after "OK" shows the warning picture.
head -c 300 /dev/zero >"$work/damaged.upd"

# ---------------------------------------------------------------- class and icon
start_updater

class=$(xprop -id "$window" WM_CLASS)
[[ $class == 'WM_CLASS(STRING) = "QMXUpdateProgram", "QMXUpdateProgram"' ]] \
    || fail "the window's class is not QMXUpdateProgram: $class"
echo "ok: $class"

# The icon as the window carries it, pixel by pixel, against the program's
# icon drawn at the same size.
xprop -id "$window" -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON >"$work/net-wm-icon.txt"
size=$(python3 - "$work/net-wm-icon.txt" <<'PY'
import sys
text = open(sys.argv[1]).read()
values = text.split("=", 1)[1].split(",") if "=" in text else []
print("%sx%s" % (values[0].strip(), values[1].strip()) if len(values) > 2 else "none")
PY
)
[[ $size != none ]] || fail "the window has no icon: $(cat "$work/net-wm-icon.txt")"
python3 -B "$source_root/packaging/draw-icon.py" "$work/icon" icon "${size%x*}"
convert "$work/icon/${size}/icon.png" -depth 8 "rgba:$work/icon.rgba"
python3 - "$work/net-wm-icon.txt" "$work/icon.rgba" "$artifacts/window-icon.png" <<'PY' || fail "the window's icon is not the program's icon"
import struct, subprocess, sys
values = [int(v) for v in open(sys.argv[1]).read().split("=", 1)[1].split(",")]
width, height, argb = values[0], values[1], values[2:]
expected = open(sys.argv[2], "rb").read()
assert len(argb) == width * height, "the icon property holds %d pixels, not %d" % (len(argb), width * height)
assert len(expected) == 4 * width * height

def premultiplied(r, g, b, a):
    return [round(c * a / 255) for c in (r, g, b)] + [a]

seen = bytearray()
wrong = 0
for i, pixel in enumerate(argb):
    a, r, g, b = (pixel >> 24) & 0xFF, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF
    seen += bytes((r, g, b, a))
    want = premultiplied(*expected[4 * i:4 * i + 4])
    got = premultiplied(r, g, b, a)
    # The toolkit keeps pixels premultiplied: a faint pixel's colour is rounded.
    if any(abs(x - y) > 2 for x, y in zip(want, got)):
        wrong += 1
subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgba:-", sys.argv[3]],
               input=bytes(seen), check=True)
print("%dx%d icon, %d of %d pixels differ from the drawing" % (width, height, wrong, width * height))
sys.exit(1 if wrong else 0)
PY
echo "ok: the window's icon (_NET_WM_ICON, $size) is the program's icon; see $artifacts/window-icon.png"

# ---------------------------------------------------------------- close request
# The window manager's close request quits with status 0: Alt+F4 under
# openbox, and a pager's or dock's close (wmctrl).
close_cases=(
    "alt+F4|xdotool windowactivate --sync WINDOW key alt+F4"
    "wmctrl|wmctrl -i -c WINDOW"
)
first=yes
for case in "${close_cases[@]}"; do
    IFS='|' read -r name command <<<"$case"
    [[ $first == yes ]] || start_updater
    first=no
    # shellcheck disable=SC2086 # the command's words are split on purpose
    ${command//WINDOW/$window} >/dev/null 2>&1 || true
    ended_within "$pid" 20 || fail "$name: the close request did not end the updater within 20 s"
    [[ $status -eq 0 ]] || fail "$name: the close request ended the updater with status $status"
    echo "ok: $name: the close request on the language screen ends the updater with status 0"
done

# ---------------------------------------------------------------- with a controller
# A second start with a file on the ready screen and during a transfer, and
# the close request on the ready screen and during a transfer.
start_logind "$(dirname "${BASH_SOURCE[0]}")/../dbus/logind_locks.py"
start_session_bus portal
umockdev-wrapper "$transfer_run" "$updater" "$artifacts/desktop" desktop

# ---------------------------------------------------------------- a desktop scaled by 2
# The same screen at scale 1 first, for comparison.
scale_screenshot() {
    local name=$1 width=$2 height=$3
    start_updater "$work/damaged.upd"
    local geometry
    geometry=$(xdotool getwindowgeometry "$window")
    grep -q "Geometry: ${width}x${height}" <<<"$geometry" || fail "$name: the window is not ${width}x${height}: $geometry"
    import -window "$window" "$artifacts/$name-language.png"
    # "OK": the damaged file's screen shows the warning picture (a pixel of
    # its yellow, left of the exclamation mark).
    xdotool mousemove --window "$window" $((width * 350 / 420)) $((height * 140 / 170)) click 1
    local shown=no
    for _ in $(seq 200); do
        import -window "$window" "$artifacts/$name-picture.png"
        if [[ $(convert "$artifacts/$name-picture.png" -crop "1x1+$((width * 40 / 420))+$((height * 60 / 170))" \
                    +repage -depth 8 txt:- 2>/dev/null) =~ \#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2}) ]] \
            && ((16#${BASH_REMATCH[1]} > 190 && 16#${BASH_REMATCH[3]} < 130)); then
            shown=yes
            break
        fi
        sleep 0.1
    done
    [[ $shown == yes ]] || fail "$name: no warning picture after OK (see $artifacts/$name-picture.png)"
    kill -TERM "$pid"
    ended_within "$pid" 20 || fail "$name: the updater did not end"
}
scale_screenshot scale-1 420 170

cat >"$work/xsettingsd.conf" <<'EOF'
Gdk/WindowScalingFactor 2
EOF
xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Took ownership" "$work/xsettingsd.log" && break; sleep 0.1; done
grep -q "Took ownership" "$work/xsettingsd.log" || fail "xsettingsd did not start: $(cat "$work/xsettingsd.log")"

scale_screenshot scale-2 840 340
echo "ok: at a desktop scale of 2 the window is 840x340"

# The picture, 64 x 64 at (20, 15), is drawn from its 128 x 128 source one
# to one: it matches the source laid over the background.
convert "$artifacts/scale-2-picture.png" -crop 128x128+40+30 +repage "$artifacts/scale-2-warning.png"
convert "$source_root/App/Binary/warning.png" -background '#EAEAEA' -flatten "$work/warning-over-background.png"
differing=$(compare -metric AE -fuzz 4% "$artifacts/scale-2-warning.png" "$work/warning-over-background.png" null: 2>&1 || true)
[[ $differing =~ ^[0-9]+$ ]] || fail "cannot compare the warning picture: $differing"
((differing <= 16)) || fail "the warning picture at scale 2 differs from its source in $differing of 16384 pixels (see $artifacts/scale-2-warning.png)"
echo "ok: the warning picture at scale 2 is its 128x128 source ($differing pixels differ)"

# Text drawn at 2x has edges as narrow as at 1x, in pixels: the share of
# half-tone pixels among the text's pixels halves. A blown-up 1x picture
# would keep it, or raise it.
edge_share() {
    local half ink
    half=$(convert "$1" -crop "$2" +repage -colorspace Gray -fx 'u > 0.2 && u < 0.8 ? 1 : 0' -format '%[fx:mean]' info:)
    ink=$(convert "$1" -crop "$2" +repage -colorspace Gray -fx 'u < 0.8 ? 1 : 0' -format '%[fx:mean]' info:)
    awk -v h="$half" -v i="$ink" 'BEGIN { printf "%.3f", (i > 0 ? h / i : 1) }'
}
share1=$(edge_share "$artifacts/scale-1-picture.png" 300x90+100+10)
share2=$(edge_share "$artifacts/scale-2-picture.png" 600x180+200+20)
awk -v a="$share1" -v b="$share2" 'BEGIN { exit !(b < 0.75 * a) }' \
    || fail "the text at scale 2 is not sharper than at scale 1: half-tone share $share2 against $share1"
echo "ok: text at scale 2 is drawn at 2x (half-tone share of the text $share2, at scale 1 $share1)"
