"""End to end over real pseudo-terminals: a paced `kivo line` that takes the line's time for every
byte and garbles bytes that two ends send at once; simulated nodes that answer late, not at all or
as scripted; and `kivo session` running many requests over one open device. Times are checked as
lower bounds only (what the wire needs at the given baud rate), never as upper ones."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import kivotest
from kivotest import expect, open_raw, read_exactly, start_line

KIVO = sys.argv[1]

# Packet to node 4 from node 1, CMD 0, data byte 0, 16-bit CRC.
PACKET = bytes.fromhex("54 51 41 04 01 00 48 BA")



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
    # Any rate every --baud takes; the top one paces faster than any machine relays.
    for baud, lower_ms in ((9600, 8.3), (2400, 33.3), (4294967295, 0)):
        with kivotest.Children() as children:
            line, (a, b) = start_line(children, KIVO, 2, "--baud", str(baud))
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
    # A packet with 256 data bytes takes 277 ms at 9600 baud: the second end starts well within
    # it even on a loaded machine.
    code, out, _ = kivotest.run([KIVO, "encode", "--to", "4", *["7"] * 256])
    expect(code == 0, out)
    long_packet = b"M" + bytes.fromhex(out.strip())
    with kivotest.Children() as children:
        line, (a, b, c, d) = start_line(children, KIVO, 4, "--baud", "9600", "--seed", "5")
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
            line, (a, b) = start_line(children, KIVO, 2)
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
            line, (a, b) = start_line(children, KIVO, 2)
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


def session(device, requests, *options, limit=kivotest.LIMIT):
    """Runs kivo session over `requests` (dicts or raw lines); returns the parsed result lines."""
    lines = "".join((r if isinstance(r, str) else json.dumps(r)) + "\n" for r in requests)
    code, out, err = kivotest.run([KIVO, "session", device, *options], stdin=lines, limit=limit)
    expect(code == 0, f"session exit {code}: {err}")
    return [json.loads(x) for x in out.splitlines()]


def test_a_thousand_requests_to_fifty_nodes_each_get_their_own_answer():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2, "--baud", "115200")
        node = children.start([KIVO, "node", a, "--address", "1-50"])
        node.wait_line(r"listening", "stderr")
        # Each node is written a value of its own, then read back, in an interleaved order.
        requests = []
        for i in range(500):
            to = 1 + (i * 7) % 50
            requests.append({"id": 2 * i, "to": to, "data": [(i * 13) % 256], "wait": 5000})
            requests.append({"id": f"r{i}", "to": to, "cmd": 1, "data": [128], "wait": 5000})
        results = session(b, requests, "--from", "200")
        expect(len(results) == 1000, f"{len(results)} results")
        for req, res in zip(requests, results):
            expect(res["id"] == req["id"] and res["result"] == "answer", (req, res))
            p = res["packet"]
            expect(p["source"] == req["to"] and p["destination"] == 200 and
                   p["cmd"] == req.get("cmd", 0), (req, res))
            # A read returns what the write just before it stored: no answer is another's.
            expect(p["data"] == req["data"] if "cmd" not in req else
                   p["data"] == [(int(req["id"][1:]) * 13) % 256], (req, res))
            # Request and answer are 9 bytes each on the wire, with the preamble.
            expect(res["rtt_ms"] >= 18 * 10 / 115.2, res)
        node.stop()
        line.stop()


def test_a_session_sees_turnaround_silence_and_scripted_answers():
    script = tempfile.NamedTemporaryFile("w", suffix=".script", delete=False)
    script.write("5 1 data 42 43\n6 * silent\n7 1 bad-check\n")
    script.close()
    try:
        with kivotest.Children() as children:
            line, (a, b, c) = start_line(children, KIVO, 3, "--baud", "9600")
            node = children.start([KIVO, "node", a, "--address", "4-7", "--delay", "120",
                                   "--script", script.name])
            node.wait_line(r"listening", "stderr")
            results = session(b, [
                {"id": 1, "to": 4, "cmd": 1, "data": [128], "wait": 5000},
                {"id": 2, "to": 5, "cmd": 1, "data": [128], "wait": 5000},
                {"id": 3, "to": 6, "cmd": 1, "data": [128], "wait": 400},
                {"id": 4, "to": 7, "cmd": 1, "data": [128], "wait": 400},
                '{"id":5,"to":4,"dta":[1]}',
                '{"id":6,',
                {"id": 7, "to": 0, "data": [1]},
                {"id": 8, "to": 4, "cmd": 1, "wait": 5000},
            ])
            by_id = {r.get("id"): r for r in results}
            expect([r.get("id") for r in results] == [1, 2, 3, 4, 5, None, 7, 8], results)
            # Turnaround plus two 9-byte packets at 9600 baud.
            expect(by_id[1]["result"] == "answer" and by_id[1]["rtt_ms"] >= 120 + 18.75, by_id[1])
            expect(by_id[2]["packet"]["data"] == [42, 43], by_id[2])
            expect(by_id[3] == {"id": 3, "result": "timeout", "wait_ms": 400}, by_id[3])
            expect(by_id[4]["result"] == "timeout", by_id[4])
            expect(by_id[5]["result"] == "error" and "dta" in by_id[5]["error"], by_id[5])
            expect(results[5]["result"] == "error", results[5])
            expect(by_id[7] == {"id": 7, "result": "sent"}, by_id[7])
            expect(by_id[8]["result"] == "answer", by_id[8])

            # A line too long to be a request is refused whole; the next one still runs, and so
            # does a last line without its line end.
            lines = ('{"id":1,"to":4,"data":[' + "1," * 40000 + '1]}\n'
                     '{"id":2,"to":4,"cmd":1,"wait":5000}\n{"id":3,"to":4,"cmd":1,"wait":5000}')
            code, out, err = kivotest.run([KIVO, "session", b], stdin=lines)
            results = [json.loads(x) for x in out.splitlines()]
            expect(code == 0 and [r.get("id") for r in results] == [None, 2, 3] and
                   "longer than" in results[0]["error"] and results[2]["result"] == "answer",
                   (code, out, err))
            node.stop()

            # Unsolicited packets: another station's traffic shows up, the answer stays an answer.
            node = children.start([KIVO, "node", a, "--address", "9", "--delay", "1500"])
            node.wait_line(r"listening", "stderr")
            sess = children.start([KIVO, "session", b, "--unsolicited"], stdin=subprocess.PIPE)
            sess.wait_line(r"ready", "stderr")
            sess.proc.stdin.write(json.dumps({"id": "w", "to": 9, "cmd": 1, "wait": 5000}) + "\n")
            sess.proc.stdin.flush()
            node.wait_line(r"\| 00001 \| 00009 \| 4 \| 1 \| 1 \| $")  # the request is through
            code, _, err, _ = send(c, "--to", "33", "--from", "2", "5")  # well within the turnaround
            expect(code == 0, err)
            first = json.loads(sess.wait_line(r"^\{"))
            second = json.loads(sess.wait_line(r"^\{"))
            expect(first["result"] == "unsolicited" and first["packet"]["destination"] == 33, first)
            expect(second["id"] == "w" and second["result"] == "answer", second)
            sess.proc.stdin.close()
            expect(sess.stop() == 0, "session exit code at the end of its input")
            node.stop()
            line.stop()
    finally:
        os.unlink(script.name)


def test_bad_options_and_rs485_on_a_device_that_cannot_key_a_transceiver_are_refused():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        # A pseudo-terminal has neither the kernel's RS-485 mode nor RTS: nothing is sent.
        for argv in (["send", b, "--rs485", "--to", "4", "1"],
                     ["node", b, "--rs485", "--address", "4"],
                     ["session", b, "--rs485", "--rts-on-send", "low"]):
            code, out, err = kivotest.run([KIVO, *argv])
            expect(code == 1 and out == "" and
                   f"{b} has neither the kernel's RS-485 mode nor an RTS line" in err, (argv, err))
        for argv, message in ((["send", b, "--rts-delay-after", "2", "--to", "4"],
                               "--rts-delay-after needs --rs485"),
                              (["send", b, "--rs485", "--rts-on-send", "up", "--to", "4"],
                               "--rts-on-send: 'up' is neither high nor low"),
                              (["node", b, "--rs485", "--rts-delay-before", "1001",
                                "--address", "4"],
                               "--rts-delay-before: 1001 is out of range (0..1000)")):
            code, _, err = kivotest.run([KIVO, *argv])
            expect(code == 2 and message in err, (argv, code, err))
        # The node's and the line's own options, checked before any device is opened.
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.script")
            with open(bad, "w") as f:
                f.write("4 1 silent\n5 1 shout\n")
            for argv, want_code, message in (
                    (["node", b, "--address", "1-200", "--address", "300-350"], 2,
                     "--address: 251 addresses are too many (at most 250)"),
                    (["node", b, "--address", "4-8,6"], 2, "--address 6 given twice"),
                    (["node", b, "--address", "4", "--script", bad], 2,
                     f"{bad}:2: unknown action 'shout'"),
                    (["node", b, "--address", "4", "--script", os.path.join(tmp, "none")], 1,
                     "cannot read"),
                    (["node", b, "--address", "4", "--no-answer", "1.5"], 2, "--no-answer"),
                    (["line", "--baud", "0"], 2, "--baud: 0 is out of range (1..4294967295)"),
                    (["session", b, "--wait", "-1"], 2, "--wait: -1 is out of range")):
                code, _, err = kivotest.run([KIVO, *argv])
                expect(code == want_code and message in err, (argv, code, err))
        line.stop()
        expect("0 bytes relayed" in line.lines["stderr"][-1], line.lines["stderr"])


def test_rs485_direction_control_as_the_program_issues_it():
    """The real program on a pseudo-terminal that the preloaded fake gives modem lines and, when
    asked, the kernel's RS-485 mode: the exact calls around one packet, and the answer still
    comes back over the line."""
    fake = os.environ.get("KIVO_FAKE_RS485_LIB")
    if not fake:
        print("skip test_rs485_direction_control_as_the_program_issues_it: "
              "KIVO_FAKE_RS485_LIB is not set (CTest sets it)")
        return
    cases = [
        # No RS-485 mode: RTS idles low, is raised for the framed packet, dropped after tcdrain.
        # Before it exits, send waits once more until every byte has left (tcdrain).
        ("rts", ["--rs485", "--rts-delay-before", "2", "--rts-delay-after", "3"],
         ["TIOCGRS485", "TIOCMBIC RTS", "TIOCMGET", "TIOCMBIS RTS", "write 9", "tcdrain",
          "TIOCMBIC RTS", "tcdrain"]),
        ("rts", ["--rs485", "--rts-on-send", "low"],
         ["TIOCGRS485", "TIOCMBIS RTS", "TIOCMGET", "TIOCMBIC RTS", "write 9", "tcdrain",
          "TIOCMBIS RTS", "tcdrain"]),
        # The kernel keys RTS (ENABLED|RTS_ON_SEND = 3); closing puts the old settings back.
        ("kernel", ["--rs485", "--rts-delay-after", "1"],
         ["TIOCGRS485", "TIOCSRS485 flags=3 before=0 after=1", "TIOCMGET", "write 9", "tcdrain",
          "TIOCSRS485 flags=0 before=0 after=0"]),
        # Without --rs485 the demo's own framing: RTS up, the packet, tcdrain, RTS down.
        ("rts", [],
         ["TIOCMBIC RTS|DTR", "TIOCMGET", "TIOCMBIS RTS", "write 9", "tcdrain", "TIOCMBIC RTS",
          "tcdrain", "TIOCMBIC RTS"]),
    ]
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        for mode, options, want in cases:
            with tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "calls")
                env = dict(os.environ, LD_PRELOAD=fake, KIVO_FAKE_RS485=mode,
                           KIVO_FAKE_RS485_LOG=log,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":verify_asan_link_order=0")
                code, out, err = kivotest.run([KIVO, "send", b, *options, "--to", "4",
                                               "--wait", "5000", "7"], env=env)
                expect(code == 0 and len(out.splitlines()) == 2, (mode, options, code, out, err))
                with open(log) as f:
                    calls = f.read().splitlines()
                expect(calls == want, (mode, options, calls))
        node.stop()
        line.stop()


kivotest.main([test_a_paced_line_takes_the_wire_time_of_every_byte,
               test_two_ends_at_once_collide_and_receivers_reject_the_packets,
               test_nodes_answer_late_never_or_as_scripted, test_no_answer_is_seeded,
               test_a_thousand_requests_to_fifty_nodes_each_get_their_own_answer,
               test_a_session_sees_turnaround_silence_and_scripted_answers,
               test_bad_options_and_rs485_on_a_device_that_cannot_key_a_transceiver_are_refused,
               test_rs485_direction_control_as_the_program_issues_it])
