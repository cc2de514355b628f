# The controller as a USB gadget in the guest, for the guest's scenario
# scripts to source: make it, plug and pull it, answer on its device side,
# compare what it received with the file's blocks. Needs gadget, files,
# results and failures set.
gadget_dir=/sys/kernel/config/usb_gadget/qmx
udc=$(ls /sys/class/udc | head -n1)
second_udc=$(ls /sys/class/udc | sed -n 2p)

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Polls for a condition, for at most the seconds given: a lost event fails.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# The controller's USB identity in update mode, and its one HID interface:
# vendor-defined, 64-byte input and output reports without a report number.
#   make_gadget [FOLDER [SERIAL]]
make_gadget() {
    local folder=${1:-$gadget_dir}
    mkdir -p "$folder"
    cd "$folder" || return 1
    echo 0x1209 > idVendor
    echo 0x0001 > idProduct
    echo 0x0101 > bcdDevice
    mkdir -p strings/0x409
    echo "QMX-T4" > strings/0x409/product
    echo "${2:-1}" > strings/0x409/serialnumber
    mkdir -p functions/hid.usb0
    echo 0 > functions/hid.usb0/protocol
    echo 0 > functions/hid.usb0/subclass
    echo 64 > functions/hid.usb0/report_length
    printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x40\x09\x01\x81\x02\x95\x40\x09\x01\x91\x02\xc0' \
        > functions/hid.usb0/report_desc
    mkdir -p configs/c.1
    ln -sf "$folder/functions/hid.usb0" configs/c.1/
    cd / || return 1
}

plug() { echo "$udc" > "$gadget_dir/UDC"; }
pull() { echo "" > "$gadget_dir/UDC"; }
hidraw_node() { ls /dev/hidraw* 2>/dev/null | head -n1; }
has_node() { [[ -n "$(hidraw_node)" ]]; }
no_node() { [[ -z "$(hidraw_node)" ]]; }

# The controller's side: answers from /dev/hidg0 into a folder of its own.
start_controller() {
    local folder=$1
    shift
    mkdir -p "$folder"
    rm -f "$folder/ready"
    "$gadget" "${device:-/dev/hidg0}" "$folder" --ready-file "$folder/ready" --idle-seconds 60 "$@" &
    controller_pid=$!
    wait_for 10 test -e "$folder/ready"
}
stop_controller() {
    kill "$controller_pid" 2>/dev/null
    wait "$controller_pid" 2>/dev/null
}
received() { [[ -f "$1/reports.hex" ]] && wc -l < "$1/reports.hex" || echo 0; }
received_at_least() { [[ $(received "$1") -ge $2 ]]; }

same_blocks() {
    local folder=$1
    local block
    for block in "$files"/block*.bin; do
        cmp -s "$block" "$folder/$(basename "$block")" || return 1
    done
    return 0
}

