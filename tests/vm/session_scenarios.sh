#!/usr/bin/env bash
# In the guest under systemd, with udev and logind, and the user dj logged in
# on the first console (a session on seat0): the package installed as a
# user installs it while the controller is plugged in, and dj, not root,
# updating it. Each scenario prints "ok:" or "FAIL:"; the exit status
# counts the failures.
#   session_scenarios.sh PACKAGE GADGET_CONTROLLER FILES_DIR
set -uo pipefail
package=$1
gadget=$2
files=$3
results=/results
failures=0
user=dj

source "$(dirname "$gadget")/gadget.sh"

seat_session() { loginctl list-sessions --no-legend | awk -v u="$user" '$3 == u && $4 == "seat0" { print $1; exit }'; }
wait_for 60 test -n "$(seat_session)" || true
session_active() { [[ $(loginctl show-session "$(seat_session)" -p Active --value 2>/dev/null) == yes ]]; }
wait_for 60 session_active || { echo "FAIL: $user has no active session on seat0"; exit 1; }
echo "guest: $user's session on seat0 $(cut -d' ' -f1 /proc/uptime) s after boot"

make_gadget || { echo "FAIL: no gadget"; exit 1; }
plug
wait_for 15 has_node || { echo "FAIL: no hidraw node after plugging the gadget in"; exit 1; }
udevadm settle --timeout=30
node=$(hidraw_node)
can_open() { runuser -u "$user" -- sh -c "exec 3<>$node" 2>/dev/null; }
can_open && fail "[installed] $user could open $node before the package was installed"

# 1. Installed as a user installs it, the controller already plugged in:
# the package's rule and trigger give the user at the machine the node.
rm -f /var/lib/man-db/auto-update
if DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" > "$results/apt.log" 2>&1; then
    udevadm settle --timeout=30
    getfacl -p "$node" > "$results/node-acl.txt" 2>&1
    if grep -q "^user:$user:rw" "$results/node-acl.txt" && can_open; then
        ok "[installed] the package gave $user the plugged-in node without a re-plug"
    else
        fail "[installed] $user has no access to $node: $(cat "$results/node-acl.txt")"
    fi
else
    fail "[installed] apt-get install failed: $(tail -n 3 "$results/apt.log")"
fi

# Runs an update (the command line given, its output into FOLDER) while the
# gadget's controller started for FOLDER answers, lists logind's locks once
# the transfer is under way, and leaves the exit status in $status.
update_watching_locks() {
    local folder=$1
    shift
    "$@" --yes --json "$files/QMX-T4_UP.upd" > "$folder/qmx-update.json" 2> "$folder/qmx-update.err" &
    local updater=$!
    wait_for 60 received_at_least "$folder" 5
    systemd-inhibit --list --no-pager > "$folder/inhibitors.txt" 2>&1
    wait "$updater"
    status=$?
    stop_controller
}

# 2. The seat's user updates it, as themselves.
if start_controller "$results/as-user" --answer-delay-ms 5; then
    update_watching_locks "$results/as-user" runuser -u "$user" -- /usr/bin/qmx-update
    if [[ $status -eq 0 ]] && same_blocks "$results/as-user"; then
        ok "[as-the-user] $user's qmx-update wrote every block (exit 0)"
    else
        fail "[as-the-user] exit $status: $(tail -n 2 "$results/as-user/qmx-update.err")"
    fi
    # Started outside the user's login session (as over ssh), logind's
    # policy may refuse it the lock: then the user must be told.
    if grep -q "qmx-update" "$results/as-user/inhibitors.txt"; then
        ok "[as-the-user] logind held qmx-update's lock during the transfer: $(grep qmx-update "$results/as-user/inhibitors.txt" | tr -s ' ')"
    elif grep -q '"notice":"no-sleep-lock"' "$results/as-user/qmx-update.json"; then
        ok "[as-the-user] no lock outside the session, and the user was told: $(grep -o '"text":"cannot keep[^"]*"' "$results/as-user/qmx-update.json")"
    else
        fail "[as-the-user] no lock held and nothing said: $(cat "$results/as-user/inhibitors.txt")"
    fi
else
    fail "[as-the-user] the gadget's controller did not start"
fi

# Root's own run, outside any session: logind grants root the whole lock.
if start_controller "$results/as-root" --answer-delay-ms 20; then
    update_watching_locks "$results/as-root" /usr/bin/qmx-update
    held=$(grep "qmx-update" "$results/as-root/inhibitors.txt" | tr -s ' ')
    if [[ $status -eq 0 ]] && same_blocks "$results/as-root" && grep -q "handle-lid-switch" <<< "$held"; then
        ok "[as-root] exit 0; logind held: $held"
    else
        fail "[as-root] exit $status; the lock: $(cat "$results/as-root/inhibitors.txt")"
    fi
else
    fail "[as-root] the gadget's controller did not start"
fi

# Another user, with no session on a seat (as over ssh, or su from another
# account): the rule lets only the user at the machine in, and says so.
useradd -m -s /bin/bash away
runuser -u away -- /usr/bin/qmx-update --yes --json "$files/QMX-T4_UP.upd" > "$results/away.json" 2> "$results/away.err"
status=$?
if [[ $status -eq 4 ]] && grep -q '"reason":"permission-no-local-session"' "$results/away.json"; then
    ok "[no-seat] another user's run: exit 4, $(grep -o '"text":"[^"]*"' "$results/away.json" | cut -c1-120)..."
else
    fail "[no-seat] exit $status: $(tail -n 1 "$results/away.json")"
fi

# 3. The user at the machine, in the login session: logind holds the
# updater's lock on sleep, shutdown and the lid for the transfer, a suspend
# that asks is refused naming it, and the lock goes with the outcome.
in_session=$results/in-session
mkdir -p "$in_session" && chmod 777 "$in_session"
if start_controller "$results/in-session-controller" --answer-delay-ms 20; then
    cat > "$in_session/command.new" <<COMMAND
/usr/bin/qmx-update --yes --json $files/QMX-T4_UP.upd > $in_session/qmx-update.json 2> $in_session/qmx-update.err
echo \$? > $in_session/status
COMMAND
    mv "$in_session/command.new" "$in_session/command"
    if wait_for 60 received_at_least "$results/in-session-controller" 5; then
        systemd-inhibit --list --no-pager > "$in_session/inhibitors.txt" 2>&1
        systemctl suspend --check-inhibitors=yes > "$in_session/suspend.txt" 2>&1
    fi
    wait_for 120 test -s "$in_session/status"
    stop_controller
    systemd-inhibit --list --no-pager > "$in_session/inhibitors-after.txt" 2>&1
    status=$(cat "$in_session/status" 2>/dev/null)
    held=$(grep "qmx-update" "$in_session/inhibitors.txt" | tr -s ' ')
    if [[ $status != 0 ]] || ! same_blocks "$results/in-session-controller"; then
        fail "[in-the-session] exit ${status:-none}: $(tail -n 2 "$in_session/qmx-update.err" 2>/dev/null)"
    elif [[ -z $held ]] || ! grep -q "sleep" <<< "$held" || ! grep -q "shutdown" <<< "$held" \
        || ! grep -q "handle-lid-switch" <<< "$held"; then
        fail "[in-the-session] the lock during the transfer: $(cat "$in_session/inhibitors.txt")"
    elif ! grep -qi "qmx-update" "$in_session/suspend.txt"; then
        fail "[in-the-session] a suspend was not refused naming the updater: $(cat "$in_session/suspend.txt")"
    elif grep -q "qmx-update" "$in_session/inhibitors-after.txt"; then
        fail "[in-the-session] the lock stayed after the outcome"
    else
        ok "[in-the-session] exit 0; logind held: $held; suspend refused; released after"
    fi
else
    fail "[in-the-session] the gadget's controller did not start"
fi

journalctl -b --no-pager > "$results/journal.txt" 2>&1
exit "$failures"
