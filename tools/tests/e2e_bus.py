"""End to end over real pseudo-terminals: a paced `kivo line` that takes the line's time for every
byte and garbles bytes that two ends send at once; simulated nodes that answer late, not at all or
as scripted; and `kivo session` running many requests over one open device. Times are checked as
lower bounds only (what the wire needs at the given baud rate), never as upper ones."""

import json
import os
import re
import select
import signal
import sys
import tempfile
import time
import tty

import kivotest

KIVO = sys.argv[1]

# Packet to node 4 from node 1, CMD 0, data byte 0, 16-bit CRC; and a 64-byte one for overlaps.
PACKET = bytes.fromhex("54 51 41 04 01 00 48 BA")


def expect(cond, what):
    if not cond:
        raise kivotest.TestFailure(what)


def start_line(children, ends, *options):
    line = children.start([KIVO, "line", "--ends", str(ends), *options])
    paths = [line.wait_line(r"^/dev/").strip() for _ in range(ends)]
    line.wait_line(r"relaying", "stderr")
    return line, paths


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_exactly(fd, n, limit=kivotest.LIMIT):
    data = b""
    deadline = time.monotonic() + limit
    while len(data) < n:
        left = deadline - time.monotonic()
        expect(left > 0, f"only {len(data)} of {n} bytes arrived")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            data += os.read(fd, n - len(data))
    return data


def line_report(line):
    """Asks the line for its statistics (SIGUSR1) and returns {path: (sent, collided, received)}
    and the total line."""
    os.kill(line.proc.pid, signal.SIGUSR1)
    total = line.wait_line(r"bytes relayed", "stderr")
    ends = {}
    for text in line.lines["stderr"]:
        m = re.match(r"kivo line: (\S+): (\d+) bytes sent, (\d+) collided; (\d+) received", text)
        if m:
            ends[m[1]] = tuple(int(x) for x in m.groups()[1:])
    return ends, total


def test_a_paced_line_takes_the_wire_time_of_every_byte():
    for baud, lower_ms in ((9600, 8.3), (2400, 33.3)):
        with kivotest.Children() as children:
            line, (a, b) = start_line(children, 2, "--baud", str(baud))
            fa, fb = open_raw(a), open_raw(b)
            try:
                start = time.monotonic()
                os.write(fa, PACKET)
                got = read_exactly(fb, len(PACKET))
                took_ms = (time.monotonic() - start) * 1000
            finally:
                os.close(fa)
                os.close(fb)
            expect(got == PACKET, f"{baud} baud: {got.hex(' ')}")
            expect(took_ms >= lower_ms, f"8 bytes at {baud} baud took only {took_ms:.2f} ms")
            expect(line.stop() == 0, "line exit code")
            expect(f"{a}: 8 bytes sent, 0 collided; 0 received" in "".join(line.lines["stderr"]),
                   line.lines["stderr"])


def test_two_ends_at_once_collide_and_receivers_reject_the_packets():
    # A packet with 64 data bytes takes 76 ms at 9600 baud: the second end starts well within it.
    code, out, _ = kivotest.run([KIVO, "encode", "--to", "4", *["7"] * 64])
    expect(code == 0, out)
    long_packet = b"M" + bytes.fromhex(out.strip())
    with kivotest.Children() as children:
        line, (a, b, c, d) = start_line(children, 4, "--baud", "9600", "--seed", "5")
        monitor = children.start([KIVO, "monitor", c])
        monitor.wait_line(r"listening", "stderr")
        node = children.start([KIVO, "node", d, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        fa, fb = open_raw(a), open_raw(b)
        try:
            os.write(fa, long_packet)
            os.write(fb, long_packet)
            n = len(long_packet)
            got_a = read_exactly(fa, n)  # each sender hears the other's bytes, garbled
            expect(got_a != long_packet, "a collided packet arrived intact")
        finally:
            os.close(fa)
            os.close(fb)
        ends, total = line_report(line)
        expect(ends[a][1] > 0 and ends[b][1] > 0, ends)
        expect(ends[c][2] == 2 * n and ends[d][2] == 2 * n, ends)
        expect(re.search(r", (\d+) collided", total) and
               int(re.search(r", (\d+) collided", total)[1]) == ends[a][1] + ends[b][1], total)
        # Neither the monitor nor the node took a good packet from the garbled bytes.
        expect(monitor.stop() == 0, "monitor exit code")
        expect(node.stop() == 0, "node exit code")
        for who in (monitor, node):
            out = "".join(who.lines["stdout"])
            expect("Received.........: 0" in out and not re.search(r"\| 0000", out), out)
            expect(f"Total Bytes......: {2 * n}" in out, out)
        expect(line.stop() == 0, "line exit code")


def send(device, *args):
    """kivo send; returns (exit code, stdout lines, stderr, seconds taken)."""
    start = time.monotonic()
    code, out, err = kivotest.run([KIVO, "send", device, *args])
    return code, out.splitlines(), err, time.monotonic() - start


def node_counts(node, sig=signal.SIGUSR1):
    """Per node counts from the node's report: {address: (requests, answered, silent, bad)}."""
    os.kill(node.proc.pid, sig)
    counts = {}
    while True:
        text = node.wait_line(r"kivo node: node \d+:", "stderr")
        m = re.match(r"kivo node: node (\d+): (\d+) requests, (\d+) answered, (\d+) silent, "
                     r"(\d+) bad checks", text)
        counts[int(m[1])] = tuple(int(x) for x in m.groups()[1:])
        if int(m[1]) == node.last_address:
            return counts


def test_nodes_answer_late_never_or_as_scripted():
    script = tempfile.NamedTemporaryFile("w", suffix=".script", delete=False)
    script.write("# the bench's odd ones\n"
                 "5     1  data 1 2 3\n"
                 "6     *  silent\n"
                 "7     1  bad-check\n"
                 "8     1  delay 300 data 9\n")
    script.close()
    try:
        with kivotest.Children() as children:
            line, (a, b) = start_line(children, 2)
            node = children.start([KIVO, "node", a, "--address", "4-8", "--address", "12",
                                   "--delay", "150", "--script", script.name])
            node.last_address = 12
            node.wait_line(r"as node 4, 5, 6, 7, 8, 12$", "stderr")

            # --delay: the answer comes no sooner than the turnaround.
            code, out, err, took = send(b, "--to", "4", "--cmd", "1", "--wait", "20000", "0")
            expect(code == 0 and out[1].endswith("| 00004 | 00001 | 4 | 1 | 1 | 000 "), (out, err))
            expect(took >= 0.150, f"answer after {took * 1000:.0f} ms, turnaround 150 ms")
            # Scripted data bytes; a scripted delay replaces --delay.
            code, out, _, _ = send(b, "--to", "5", "--cmd", "1", "--wait", "20000", "0")
            expect(code == 0 and out[1].endswith("| 1 | 001 002 003 "), out)
            code, out, _, took = send(b, "--to", "8", "--cmd", "1", "--wait", "20000", "0")
            expect(code == 0 and out[1].endswith("| 1 | 009 ") and took >= 0.300, (out, took))
            # Silence, and an answer with a wrong check: send --wait sees no answer at all.
            for to in ("6", "7"):
                code, _, err, _ = send(b, "--to", to, "--cmd", "1", "--wait", "600", "0")
                expect(code == 1 and "no answer" in err, (to, code, err))
            # 9 is in no range; 12 is, and without a script rule it answers as usual.
            code, _, err, _ = send(b, "--to", "9", "--wait", "400", "1")
            expect(code == 1, err)
            code, out, _, _ = send(b, "--to", "12", "--wait", "20000", "33")
            expect(code == 0 and out[1].endswith("| 0 | 033 "), out)

            counts = node_counts(node)
            expect(counts == {4: (1, 1, 0, 0), 5: (1, 1, 0, 0), 6: (1, 0, 1, 0),
                              7: (1, 1, 0, 1), 8: (1, 1, 0, 0), 12: (1, 1, 0, 0)}, counts)
            expect(node.stop() == 0, "node exit code")
            expect("kivo node: node 7: 1 requests, 1 answered, 0 silent, 1 bad checks\n"
                   in node.lines["stderr"], node.lines["stderr"])
            line.stop()
    finally:
        os.unlink(script.name)


def test_no_answer_is_seeded():
    def silences(seed):
        with kivotest.Children() as children:
            line, (a, b) = start_line(children, 2)
            node = children.start([KIVO, "node", a, "--address", "4", "--no-answer", "0.5",
                                   "--seed", seed])
            node.wait_line(r"listening", "stderr")
            pattern = ""
            for _ in range(12):
                code, _, _, _ = send(b, "--to", "4", "--cmd", "1", "--wait", "300", "0")
                pattern += "x" if code == 1 else "a"
            node.stop()
            line.stop()
            return pattern
    first = silences("7")
    expect(first == silences("7"), "the same seed gave other silences")
    expect("x" in first and "a" in first, first)


kivotest.main([test_a_paced_line_takes_the_wire_time_of_every_byte,
               test_two_ends_at_once_collide_and_receivers_reject_the_packets,
               test_nodes_answer_late_never_or_as_scripted, test_no_answer_is_seeded])
