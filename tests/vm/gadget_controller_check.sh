#!/usr/bin/env bash
# Checks gadget_controller without a kernel gadget: each row plays the
# updater over a SOCK_SEQPACKET Unix socket (one packet, one 64-byte report),
# checks every answer the controller gives, then the record, the reassembled
# blocks and the summary it leaves behind.
#   gadget_controller_check.sh [PROGRAM]
# Without PROGRAM the controller is compiled from gadget_controller.cpp.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

program=${1:-}
if [ -z "$program" ]; then
    program=$work/gadget_controller
    g++ -std=c++17 -O2 -Wall -Wextra -o "$program" "$here/gadget_controller.cpp"
fi

python3 - "$program" "$work" <<'PYTHON'
import binascii
import os
import select
import signal
import socket
import subprocess
import sys
import time

program, work = sys.argv[1], sys.argv[2]

TABLE, START, FINISH, DATA = 0xF0, 0xF1, 0xF2, 0xF3
BUSY, ACCEPTED, GO_ON, REFUSED, DONE, BLOCK_DONE = 0xF7, 0xF8, 0xF9, 0xFA, 0xFC, 0xFE


def report(*head, payload=b""):
    body = bytes(head) + payload
    assert len(body) <= 64
    return body + bytes(64 - len(body))


def crc(data):
    return binascii.crc_hqx(data, 0)  # CRC-16/XMODEM


def table(blocks, version=123, checksums=None):
    """blocks: {number: (enabled, data)}; checksums may override a block's."""
    checksums = checksums or {}
    entries = b""
    for number in range(1, 9):
        enabled, data = blocks.get(number, (False, b""))
        checksum = checksums.get(number, crc(data))
        entries += bytes([number | (0x80 if enabled else 0)])
        entries += len(data).to_bytes(4, "little")[:3] + checksum.to_bytes(2, "little")
    total = sum(len(data) for _, data in blocks.values())
    head = bytes([TABLE, 0, (version & 0xFF0) >> 4, (version & 0x0F) << 4]) + total.to_bytes(4, "little")[:3]
    return report(payload=head + entries)


def start(number):
    return report(START, number)


def data(number, chunk):
    return report(DATA, number, payload=chunk)


def finish():
    return report(FINISH)


def data_messages(number, block):
    return [data(number, block[at:at + 62]) for at in range(0, len(block), 62)]


BLOCK1 = bytes((7 * i + 3) & 0xFF for i in range(124))
BLOCK2 = b"\x11\x22\x33\x44\x55"
TWO_BLOCKS = {1: (True, BLOCK1), 2: (True, BLOCK2)}
d1a, d1b = data_messages(1, BLOCK1)
(d2,) = data_messages(2, BLOCK2)

# A step is (report sent, answer expected as (code, percent), or None when
# the controller must not answer). A missing answer is proved by the next
# answer that arrives, which must be the one to the following report.
FULL_EXCHANGE = [
    (table(TWO_BLOCKS), (ACCEPTED, 0)),
    (start(1), (GO_ON, 0)),
    (d1a, (GO_ON, 48)),          # 62 of 129 bytes
    (d1b, (BLOCK_DONE, 96)),     # block 1's 124 bytes complete
    (start(2), (GO_ON, 0)),
    (d2, (BLOCK_DONE, 100)),     # 5 bytes in a message of 62
    (finish(), (BUSY, 33)),
    (finish(), (BUSY, 66)),
    (finish(), (DONE, 100)),
]

LARGE = bytes((i * 31 + i // 256) & 0xFF for i in range(70000))  # length needs all three bytes
large_messages = data_messages(1, LARGE)
LARGE_EXCHANGE = (
    [(table({1: (True, LARGE), 2: (False, BLOCK2)}), (ACCEPTED, 0)), (start(1), (GO_ON, 0))]
    + [(m, (GO_ON, None)) for m in large_messages[:-1]]
    + [(large_messages[-1], (BLOCK_DONE, 100)), (finish(), (DONE, 100))]
)

# name, options, steps, how the updater ends the session, expected exit
# status, first summary line, block files expected (absent ones must not exist)
ROWS = [
    ("two blocks, busy twice, then done", [], FULL_EXCHANGE, "close", 0,
     "reports=9 finishes=3 complete=yes", {1: BLOCK1, 2: BLOCK2}),
    ("block 2 refused, its stray data unanswered", ["--refuse-block", "2"], [
        (table(TWO_BLOCKS), (ACCEPTED, 0)),
        (start(1), (GO_ON, 0)),
        (d1a, (GO_ON, 48)),
        (d1b, (BLOCK_DONE, 96)),
        (start(2), (REFUSED, 0)),
        (d2, None),
        (finish(), (BUSY, 33)),
        (finish(), (BUSY, 66)),
        (finish(), (DONE, 100)),
     ], "close", 0, "reports=9 finishes=3 complete=yes", {1: BLOCK1, 2: None}),
    ("stray reports unanswered, block 2 never sent", ["--finish-busy", "0"], [
        (report(0x55, 1, 2, 3), None),
        (data(1, BLOCK1[:62]), None),        # before its block start
        (table(TWO_BLOCKS), (ACCEPTED, 0)),
        (start(9), None),
        (start(1), (GO_ON, 0)),
        (d1a, (GO_ON, 48)),
        (d1b, (BLOCK_DONE, 96)),
        (data(1, BLOCK1[:62]), None),        # beyond the announced length
        (finish(), (DONE, 100)),
     ], "close", 0, "reports=9 finishes=1 complete=no", {1: BLOCK1, 2: None}),
    ("checksum in the table does not match block 2", ["--finish-busy", "0"], [
        (table(TWO_BLOCKS, checksums={2: crc(BLOCK2) ^ 1}), (ACCEPTED, 0)),
        (start(1), (GO_ON, 0)), (d1a, (GO_ON, 48)), (d1b, (BLOCK_DONE, 96)),
        (start(2), (GO_ON, 0)), (d2, (BLOCK_DONE, 100)),
        (finish(), (DONE, 100)),
     ], "close", 0, "reports=7 finishes=1 complete=no", {1: BLOCK1, 2: BLOCK2}),
    ("block of 70000 bytes, disabled block 2 not needed", ["--finish-busy", "0"], LARGE_EXCHANGE,
     "close", 0, "reports=%d finishes=1 complete=yes" % (len(large_messages) + 3), {1: LARGE, 2: None}),
    ("answers delayed, ended by SIGTERM", ["--answer-delay-ms", "40"], FULL_EXCHANGE, "term", 0,
     "reports=9 finishes=3 complete=yes", {1: BLOCK1, 2: BLOCK2}),
    ("no report for the idle time, block 1 half sent", ["--idle-seconds", "1"], [
        (table(TWO_BLOCKS), (ACCEPTED, 0)), (start(1), (GO_ON, 0)), (d1a, (GO_ON, 48)),
     ], "idle", 0, "reports=3 finishes=0 complete=no", {1: BLOCK1[:62], 2: None}),
    ("short report stops the controller", [], [(table(TWO_BLOCKS), (ACCEPTED, 0)), (bytes(10), None)], "exit", 1,
     "reports=1 finishes=0 complete=no", {1: None}),
    ("overlong report stops the controller", [], [(bytes([FINISH]) + bytes(64), None)], "exit", 1,
     "reports=0 finishes=0 complete=no", {}),
]

# Generous: only a controller that never ends trips it.
EXIT_WAIT_SECONDS = 120


class RowFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise RowFailed(message)


def read_file(folder, name):
    path = os.path.join(folder, name)
    check(os.path.exists(path), "%s missing" % name)
    with open(path) as f:
        return f.read()


def run_row(index, name, options, steps, ending, status, summary, blocks):
    row_dir = os.path.join(work, "row%d" % index)
    out = os.path.join(row_dir, "out")
    os.mkdir(row_dir)
    path = os.path.join(row_dir, "device")
    ready = os.path.join(row_dir, "ready")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    listener.listen(1)
    delay = 0.0
    if "--answer-delay-ms" in options:
        delay = int(options[options.index("--answer-delay-ms") + 1]) / 1000.0
    proc = subprocess.Popen([program, "--socket", path, out, "--ready-file", ready] + options,
                            stderr=subprocess.PIPE, text=True)
    try:
        while not select.select([listener], [], [], 0.2)[0]:
            check(proc.poll() is None, "the controller ended before connecting")
        conn, _ = listener.accept()
        sent = []
        answers = 0
        answered_reports = 0
        for number, (message, expected) in enumerate(steps, 1):
            conn.send(message)
            sent.append(message)
            if expected is None:
                continue
            asked = time.monotonic()
            answer = conn.recv(65, socket.MSG_TRUNC)
            waited = time.monotonic() - asked
            check(answer, "report %d (0x%02x): no answer, the controller ended" % (number, message[0]))
            answers += 1
            answered_reports = len([m for m in sent if len(m) == 64])
            check(len(answer) == 64, "report %d: answer of %d bytes" % (number, len(answer)))
            code, percent = expected
            check(answer[0] == code, "report %d (0x%02x): answer 0x%02x, expected 0x%02x"
                  % (number, message[0], answer[0], code))
            if percent is not None:
                check(answer[1] == percent, "report %d: percent %d, expected %d" % (number, answer[1], percent))
            check(answer[2:] == bytes(62), "report %d: answer bytes 2..63 not zero" % number)
            check(waited >= delay, "report %d: answered after %.3f s, before the %.3f s delay"
                  % (number, waited, delay))
        # Every report the controller has answered is already on disk, so a
        # controller that is killed or a script that reads along loses none.
        # Reports sent after the last answer may or may not have been read yet.
        full = [m.hex() for m in sent if len(m) == 64]
        recorded = read_file(out, "reports.hex").split("\n")[:-1]
        check(recorded[:answered_reports] == full[:answered_reports] and len(recorded) <= len(full),
              "record does not hold the reports answered so far")
        if ending == "close":
            conn.close()
        elif ending == "term":
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=EXIT_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise RowFailed("the controller did not end (%s)" % ending)
        conn.close()
        stderr = proc.stderr.read()
        check(proc.returncode == status, "exit status %d, expected %d; stderr: %s"
              % (proc.returncode, status, stderr.strip()))
        if status != 0:
            check("bytes instead of 64" in stderr, "no complaint about the report's size on stderr: %r" % stderr)

        check(read_file(out, "pid").strip() == str(proc.pid), "pid file does not hold the controller's pid")
        check(os.path.exists(ready), "ready file missing")
        recorded = read_file(out, "reports.hex").split("\n")
        check(recorded[-1] == "", "record does not end with a newline")
        check(recorded[:-1] == full, "record differs from the reports sent")
        check(len(read_file(out, "answers.hex").splitlines()) == answers,
              "the controller sent answers nobody asked for")
        lines = read_file(out, "summary.txt").splitlines()
        check(lines and lines[0] == summary, "summary %r, expected %r" % (lines[:1], summary))
        ends = {"close": "closed", "term": "terminated", "idle": "idle", "exit": "bad-report"}
        check(len(lines) > 1 and ("end=%s" % ends[ending]) in lines[1].split(),
              "summary's second line %r does not say end=%s" % (lines[1:2], ends[ending]))
        for number, content in blocks.items():
            block_path = os.path.join(out, "block%d.bin" % number)
            if content is None:
                check(not os.path.exists(block_path), "block%d.bin written but no data was accepted" % number)
                continue
            check(os.path.exists(block_path), "block%d.bin missing" % number)
            with open(block_path, "rb") as f:
                got = f.read()
            check(got == content, "block%d.bin: %d bytes, differs from the %d sent" % (number, len(got), len(content)))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        listener.close()


failures = 0
for index, row in enumerate(ROWS):
    try:
        run_row(index, *row)
        print("ok   %s" % row[0])
    except RowFailed as failure:
        failures += 1
        print("FAIL %s: %s" % (row[0], failure))
sys.exit(1 if failures else 0)
PYTHON
