#!/usr/bin/env bash
# In the guest, as root: the controller as a USB gadget on dummy_hcd, seen by
# the real usbhid driver as a hidraw node that udev announces, and
# qmx-update writing it. Each scenario prints "ok:" or "FAIL:"; the exit
# status counts the failures.
#   transport_scenarios.sh QMX_UPDATE GADGET_CONTROLLER FILES_DIR
set -uo pipefail
qmx_update=$1
gadget=$2
files=$3
results=/results
failures=0

source "$(dirname "$gadget")/gadget.sh"

/lib/systemd/systemd-udevd --daemon 2>/dev/null
make_gadget || { echo "FAIL: no gadget"; exit 1; }
boot_ready=$(cut -d' ' -f1 /proc/uptime)
plug
wait_for 15 has_node || { echo "FAIL: no hidraw node after plugging the gadget in"; exit 1; }
udevadm settle --timeout=30
node=$(hidraw_node)
echo "guest: the gadget's node $node $(cut -d' ' -f1 /proc/uptime) s after boot (gadget made at $boot_ready s)"
udevadm info --query=all --name="$node" > "$results/node-udev.txt"

# 1. A whole transfer through the real node.
if start_controller "$results/whole"; then
    began=$(date +%s.%N)
    "$qmx_update" --yes --json "$files/QMX-T4_UP.upd" > "$results/whole/qmx-update.json" 2> "$results/whole/qmx-update.err"
    status=$?
    ended=$(date +%s.%N)
    stop_controller
    awk -v a="$began" -v b="$ended" -v n="$(received "$results/whole")" \
        'BEGIN { printf "guest: the whole run, start-up included: %d reports in %.2f s\n", n, b - a }'
    if [[ $status -ne 0 ]]; then
        fail "[whole-transfer] exit $status: $(tail -n 2 "$results/whole/qmx-update.err")"
    elif ! same_blocks "$results/whole"; then
        fail "[whole-transfer] the gadget received other data than the file's blocks"
    elif ! grep -q 'finishes=3' "$results/whole/summary.txt"; then
        fail "[whole-transfer] the finish phase: $(cat "$results/whole/summary.txt")"
    else
        ok "[whole-transfer] exit 0, $(received "$results/whole") reports, every block as in the file"
    fi
else
    fail "[whole-transfer] the gadget's controller did not start"
fi

# 2. The cable pulled during the data: the failure is told at once, nothing
# is sent after the removal, and a new run takes the node that comes back.
if start_controller "$results/pulled" --answer-delay-ms 20; then
    "$qmx_update" --yes --json "$files/QMX-T4_UP.upd" > "$results/pulled/qmx-update.json" 2> "$results/pulled/qmx-update.err" &
    updater=$!
    wait_for 60 received_at_least "$results/pulled" 8 || fail "[pulled-cable] the transfer never reached its eighth report"
    # udev says nothing meanwhile: the node's own hang-up must end the wait.
    pkill -STOP -x systemd-udevd
    pull
    pulled_time=$(date +%s.%N)
    # Unbound, the gadget can receive nothing more; one report it read
    # already may still be on its way into the record.
    pulled_at=$(received "$results/pulled")
    wait "$updater"
    status=$?
    ended_time=$(date +%s.%N)
    pkill -CONT -x systemd-udevd
    stop_controller
    seconds=$(awk -v a="$pulled_time" -v b="$ended_time" 'BEGIN { printf "%.2f", b - a }')
    after=$(( $(received "$results/pulled") - pulled_at ))
    if [[ $status -ne 1 ]]; then
        fail "[pulled-cable] exit $status, not 1: $(tail -n 2 "$results/pulled/qmx-update.err")"
    # The node's hang-up, or a write that found it gone: the removal. While
    # the USB device is being taken down but its node still stands, a write
    # fails with the node still there: a report that could not be sent.
    elif ! grep -qE '"cause":"(controller-changed|not-sent)"' "$results/pulled/qmx-update.json"; then
        fail "[pulled-cable] the result does not name the removal: $(tail -n 1 "$results/pulled/qmx-update.json")"
    elif [[ $after -gt 1 ]]; then
        fail "[pulled-cable] the gadget received $after reports after the removal"
    elif awk -v s="$seconds" 'BEGIN { exit !(s > 30) }'; then
        fail "[pulled-cable] the failure came ${seconds} s after the removal, not at once"
    else
        ok "[pulled-cable] exit 1 ${seconds} s after the removal ($(grep -oE '"cause":"[a-z-]+"' "$results/pulled/qmx-update.json"))"
    fi
else
    fail "[pulled-cable] the gadget's controller did not start"
fi
wait_for 15 no_node || fail "[pulled-cable] the node stayed after the removal"

plug
if wait_for 15 has_node && udevadm settle --timeout=30 && start_controller "$results/replugged"; then
    "$qmx_update" --yes --json "$files/QMX-T4_UP.upd" > "$results/replugged/qmx-update.json" 2> "$results/replugged/qmx-update.err"
    status=$?
    stop_controller
    if [[ $status -eq 0 ]] && same_blocks "$results/replugged"; then
        ok "[plugged-back] a new run writes the node that came back ($(hidraw_node))"
    else
        fail "[plugged-back] exit $status: $(tail -n 2 "$results/replugged/qmx-update.err")"
    fi
else
    fail "[plugged-back] no node, or no controller, after plugging back in"
fi

# 3. Two controllers: --list names both; a run takes the one at the lower
# USB location; a second run meanwhile takes the other one, whose node the
# first does not hold.
second_dir=/sys/kernel/config/usb_gadget/qmx2
if [[ -n "$second_udc" ]] && make_gadget "$second_dir" 2 && echo "$second_udc" > "$second_dir/UDC" &&
    wait_for 15 test -e /dev/hidraw1 && udevadm settle --timeout=30; then
    "$qmx_update" --list --json > "$results/list.json" 2>&1
    listed=$(grep -c '"event":"controller"' "$results/list.json")
    [[ $listed -eq 2 ]] && ok "[two-controllers] --list names both" ||
        fail "[two-controllers] --list names $listed: $(cat "$results/list.json")"
    first=$results/two-first
    second=$results/two-second
    device=/dev/hidg0 start_controller "$first" --answer-delay-ms 100 &&
        device=/dev/hidg1 start_controller "$second"
    first_controller=$(cat "$first/pid")
    "$qmx_update" --yes --json "$files/QMX-T4_UP.upd" > "$first/qmx-update.json" 2> "$first/qmx-update.err" &
    first_updater=$!
    wait_for 60 received_at_least "$first" 3 || fail "[two-controllers] the first run never reached the lower controller"
    "$qmx_update" --yes --json "$files/QMX-T4_UP.upd" > "$second/qmx-update.json" 2> "$second/qmx-update.err"
    second_status=$?
    wait "$first_updater"
    first_status=$?
    kill "$first_controller" "$controller_pid" 2>/dev/null
    wait 2>/dev/null
    if [[ $first_status -eq 0 && $second_status -eq 0 ]] && same_blocks "$first" && same_blocks "$second"; then
        ok "[two-controllers] the first run wrote the lower controller, the second the other"
    else
        fail "[two-controllers] exits $first_status and $second_status; first: $(cat "$first/summary.txt" 2>/dev/null), second: $(cat "$second/summary.txt" 2>/dev/null)"
    fi
else
    fail "[two-controllers] no second gadget"
fi

dmesg > "$results/dmesg.txt"
exit "$failures"
