"""End to end over real pseudo-terminals: `kivo line` joins the ends, `kivo node` answers on one,
`kivo send` asks on another, `kivo monitor` listens on a third. No mocks; every wait is on output,
with a time limit that only catches a hang."""

import fcntl
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import kivotest
from kivotest import expect, open_raw, read_exactly, start_line

KIVO = sys.argv[1]
T = r"\d\d:\d\d:\d\d"


def send(device, *args):
    code, out, err = kivotest.run([KIVO, "send", device, *args])
    expect(code == 0, f"kivo send {' '.join(args)}: exit {code}, stderr {err!r}")
    return out.splitlines()


def test_node_answers_send_and_monitor_sees_it():
    with kivotest.Children() as children:
        line, (a, b, c, d) = start_line(children, KIVO, 4)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening on .* as node 4", "stderr")
        monitor = children.start([KIVO, "monitor", c])
        monitor.wait_line(r"listening on", "stderr")
        jmonitor = children.start([KIVO, "monitor", d, "--json"])
        jmonitor.wait_line(r"listening on", "stderr")

        # Send 7, as the demo's Send button does with 7 in its data box.
        out = send(b, "--to", "4", "--from", "1", "--wait", "20000", "7")
        expect(len(out) == 2, f"send: {out}")
        expect(re.fullmatch(T + r" \| 00001 \| 00004 \| 4 \| 1 \| 0 \| 007 ", out[0]), out[0])
        expect(re.fullmatch(T + r" \| 00004 \| 00001 \| 4 \| 1 \| 0 \| 007 ", out[1]), out[1])
        # Read: CMD 1 with the Command box's 128; the node answers with its value 7.
        out = send(b, "--to", "4", "--from", "1", "--cmd", "1", "--wait", "20000", "128")
        expect(re.fullmatch(T + r" \| 00004 \| 00001 \| 4 \| 1 \| 1 \| 007 ", out[1]), out)

        expected = [r"00001 \| 00004 \| 4 \| 1 \| 0 \| 007 $", r"00004 \| 00001 \| 4 \| 1 \| 0 \| 007 $",
                    r"00001 \| 00004 \| 4 \| 1 \| 1 \| 128 $", r"00004 \| 00001 \| 4 \| 1 \| 1 \| 007 $"]
        for pattern in expected:
            monitor.wait_line(pattern)
            node.wait_line(pattern)
        objects = [json.loads(jmonitor.wait_line(r"^\{")) for _ in expected]
        expect(objects[3]["source"] == 4 and objects[3]["destination"] == 1 and
               objects[3]["cmd"] == 1 and objects[3]["data"] == [7] and
               objects[3]["raw"].startswith("54 51 C1 01 04 07 "), objects[3])
        expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d", objects[0]["time"]), objects[0])

        expect(monitor.stop() == 0, "monitor exit code")
        stats = "".join(monitor.lines["stdout"][-8:])
        # Four packets of 8 bytes, each after its one-byte preamble "M".
        for line_ in ("Rejected Packets.: 0", "Total Packets....: 4", "Rejected Bytes...: 4",
                      "Total Bytes......: 36"):
            expect(line_ in stats, f"monitor statistics lack {line_!r}: {stats!r}")
        expect(jmonitor.stop(signal.SIGTERM) == 0, "json monitor exit code")
        last = json.loads(jmonitor.lines["stdout"][-1])
        expect(last["statistics"]["total_packets"] == 4, last)
        expect(node.stop() == 0, "node exit code")
        stats = "".join(node.lines["stdout"][-8:])
        expect("Transmitted......: 2" in stats and "Received.........: 2" in stats, stats)
        expect(line.stop() == 0, "line exit code")


def test_one_process_simulates_several_nodes():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4", "--address", "70000",
                               "--value", "3"])
        node.wait_line(r"as node 4, 70000", "stderr")
        out = send(b, "--to", "70000", "--from", "2", "--wait", "20000", "99")
        expect(re.search(r"\| 70000 \| 00002 \| 4 \| 1 \| 0 \| 099 $", out[1]), out)
        out = send(b, "--to", "4", "--from", "2", "--cmd", "1", "--wait", "20000", "0")
        expect(re.search(r"\| 00004 \| 00002 \| 4 \| 1 \| 1 \| 003 $", out[1]), out)
        out = send(b, "--to", "70000", "--from", "300", "--edm", "2", "--ack", "3", "--cmd", "1",
                   "--wait", "20000")
        expect(re.search(r"\| 70000 \| 00300 \| 2 \| 3 \| 1 \| 099 $", out[1]), out)
        # Broadcasts are never answered: send says so and does not wait for one.
        code, out, err = kivotest.run([KIVO, "send", b, "--to", "0", "--wait", "20000", "5"])
        expect(code == 0 and "broadcast, which no node answers; not waiting" in err, (code, err))
        expect(len(out.splitlines()) == 1, out)
        node.stop()
        line.stop()



def relay_once(*faults):
    """Writes a fixed byte stream into one end of a fresh line and returns what the other end
    got. Flips keep the length, so exactly as many bytes come out as went in."""
    payload = bytes((i * 37 + 11) & 0xFF for i in range(4000))
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2, *faults)
        fa, fb = open_raw(a), open_raw(b)
        try:
            os.write(fa, payload)
            got = read_exactly(fb, len(payload))
        finally:
            os.close(fa)
            os.close(fb)
        line.stop()
        report = line.lines["stderr"][-1]
    return payload, got, report


def encode(*args):
    code, out, err = kivotest.run([KIVO, "encode", *args])
    expect(code == 0, err)
    return b"M" + bytes.fromhex(out)


def test_send_waits_for_the_answer_of_the_addressed_node():
    """Only a packet from --to to --from is the answer; other traffic on the line is not."""
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        fa = open_raw(a)
        try:
            sender = children.start([KIVO, "send", b, "--to", "6", "--from", "1", "--wait",
                                     "20000", "9"])
            request = encode("--to", "6", "--from", "1", "9")
            expect(read_exactly(fa, len(request)) == request, "the request on the line")
            # Another node's answer to the same requester, the right node answering someone
            # else, then the answer.
            os.write(fa, encode("--to", "1", "--from", "5", "7") + encode("--to", "2", "--from", "6", "8")
                     + encode("--to", "1", "--from", "6", "9"))
            sender.wait_line(r"\| 00006 \| 00001 \| 4 \| 1 \| 0 \| 009 $")
            sender.proc.wait(timeout=kivotest.LIMIT)
            expect(sender.stop() == 0, sender.lines)
        finally:
            os.close(fa)
        expect(len(sender.lines["stdout"]) == 2, sender.lines)
        line.stop()


def test_require_check_takes_only_packets_with_a_check():
    """With --require-check a packet whose EDM has no check (0, 1, 6, 7) is not taken: the
    monitor does not print it, the node does not answer it, send does not take it as the
    answer (nor would it without: an answer keeps the request's EDM)."""
    with kivotest.Children() as children:
        line, (a, b, c) = start_line(children, KIVO, 3)
        fa = open_raw(a)
        try:
            monitor = children.start([KIVO, "monitor", c, "--require-check"])
            monitor.wait_line(r"listening on", "stderr")
            sender = children.start([KIVO, "send", b, "--to", "6", "--wait", "20000",
                                     "--require-check", "9"])
            request = encode("--to", "6", "9")
            expect(read_exactly(fa, len(request)) == request, "the request on the line")
            os.write(fa, encode("--to", "1", "--from", "6", "--edm", "6", "1")
                     + encode("--to", "1", "--from", "6", "--edm", "0", "2")
                     + encode("--to", "1", "--from", "6", "--edm", "4", "3"))
            sender.wait_line(r"\| 00006 \| 00001 \| 4 \| 1 \| 0 \| 003 $")
            expect(sender.stop() == 0 and len(sender.lines["stdout"]) == 2, sender.lines)
            monitor.wait_line(r"\| 00006 \| 00001 \| 4 \| 1 \| 0 \| 003 $")
            expect(monitor.stop() == 0, monitor.lines)
            shown = [l for l in monitor.lines["stdout"] if l.count("|") >= 6]
            expect(len(shown) == 2, shown)  # the request and the EDM 4 answer
        finally:
            os.close(fa)
        node = children.start([KIVO, "node", a, "--address", "4", "--require-check"])
        node.wait_line(r"listening on", "stderr")
        code, _, err = kivotest.run([KIVO, "send", b, "--to", "4", "--edm", "0", "--wait", "500", "1"])
        expect(code == 1 and "no answer" in err, (code, err))
        send(b, "--to", "4", "--edm", "2", "--wait", "20000", "1")
        node.stop()
        line.stop()


def test_simulated_nodes_never_answer_each_other():
    """Nodes 4 and 5 and a request from 4 to 5: in one process node 5 leaves its neighbour's
    packet alone; in two processes --master keeps them to the real master's requests. Either
    way the exchange ends: after a marker request, each node has seen exactly what was sent."""
    for separate in (False, True):
        with kivotest.Children() as children:
            line, (a, b, c) = start_line(children, KIVO, 3)
            if separate:
                nodes = [children.start([KIVO, "node", a, "--address", "4", "--master", "1"]),
                         children.start([KIVO, "node", c, "--address", "5", "--master", "1"])]
            else:
                nodes = [children.start([KIVO, "node", a, "--address", "4", "--address", "5"])]
            for n in nodes:
                n.wait_line(r"listening on", "stderr")
            code, _, err = kivotest.run([KIVO, "send", b, "--from", "4", "--to", "5", "--wait",
                                         "300", "1"])
            expect(code == 1 and "no answer" in err, (separate, code, err))
            send(b, "--to", "4", "--wait", "20000", "2")  # the marker: 1 -> 4 and its answer
            for n in nodes:
                n.wait_line(r"\| 00004 \| 00001 \| 4 \| 1 \| 0 \| 002 $")  # the last packet
                n.stop()
            lines = sum((n.lines["stdout"] for n in nodes), [])
            packets = [l for l in lines if l.count("|") >= 6]
            # Each node hears the request 4 -> 5 and the marker (a node in another process also
            # hears node 4's answer); nothing else was ever sent.
            expect(len(packets) == (6 if separate else 3), (separate, packets))
            line.stop()


def test_line_faults_are_deterministic_per_seed():
    payload, clean, report = relay_once()
    expect(clean == payload, "a line without faults changed bytes")
    expect("4000 bytes relayed, 0 dropped, 0 flipped, 0 inserted" in report, report)
    _, first, report = relay_once("--flip", "0.05", "--seed", "42")
    _, again, _ = relay_once("--flip", "0.05", "--seed", "42")
    _, other, _ = relay_once("--flip", "0.05", "--seed", "43")
    flipped = sum(x != y for x, y in zip(first, payload))
    expect(first == again, "the same seed gave different faults")
    expect(first != other, "different seeds gave the same faults")
    expect(0 < flipped < 4000 and f"{flipped} flipped" in report, (flipped, report))


def test_corrupting_line_delivers_no_good_packet():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2, "--flip", "1")
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        code, _, err = kivotest.run([KIVO, "send", b, "--to", "4", "--wait", "500", "7"])
        expect(code == 1 and "no answer" in err, (code, err))
        node.stop()
        stats = "".join(node.lines["stdout"])
        expect("Transmitted......: 0" in stats and "Received.........: 0" in stats, stats)
        line.stop()


def make_sane(fd):
    """What `stty sane` does to an end that matters here: echo, canonical input, translation."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    iflag |= termios.ICRNL | termios.IXON
    oflag |= termios.OPOST | termios.ONLCR
    lflag |= termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ICANON | termios.ISIG | termios.IEXTEN
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])


def relayed(report):
    m = re.search(r"kivo line: (\d+) bytes relayed", report)
    expect(m, report)
    return int(m.group(1))


def test_line_keeps_echoing_ends_from_amplifying():
    """Two ends turned to echo (`stty sane`) would send every byte back into the line, and to
    each other, without end; the line sets them raw again before it writes to them."""
    packet = encode("--to", "4", "7")
    with kivotest.Children() as children:
        line, (a, b, c, d) = start_line(children, KIVO, 4)
        fds = [open_raw(p) for p in (a, b, c, d)]
        try:
            make_sane(fds[0])
            make_sane(fds[1])
            for _ in range(2):  # the second write follows any echo of the first through the line
                os.write(fds[2], packet)
                expect(read_exactly(fds[3], len(packet)) == packet, "the packet at the raw end")
        finally:
            for fd in fds:
                os.close(fd)
        line.stop()
        report = "".join(line.lines["stderr"])
        # Two packets, each relayed to the three other ends, and nothing more.
        expect(relayed(report) == 2 * 3 * len(packet), report)
        expect(re.search(re.escape(a) + r" was set back to raw mode", report), report)


def test_line_names_the_loss_for_a_slow_reader():
    payload = bytes(i & 0xFF for i in range(600 * 1024))
    with kivotest.Children() as children:
        line, (a, b, c) = start_line(children, KIVO, 3)
        slow, writer, reader = open_raw(a), open_raw(b), open_raw(c)
        try:
            os.set_blocking(writer, False)
            sent, got = 0, 0
            deadline = time.monotonic() + kivotest.LIMIT
            while got < len(payload):
                expect(time.monotonic() < deadline, f"{got} of {len(payload)} bytes arrived")
                want_write = [writer] if sent < len(payload) else []
                readable, writable, _ = select.select([reader], want_write, [], 1.0)
                if writable:
                    try:
                        sent += os.write(writer, payload[sent:sent + 65536])
                    except BlockingIOError:
                        pass
                if readable:
                    got += len(os.read(reader, 65536))
        finally:
            for fd in (slow, writer, reader):
                os.close(fd)
        line.stop()
        report = line.lines["stderr"][-1]
        expect(re.search(r", \d+ dropped for a slow reader on " + re.escape(a) + "$", report.strip()),
               report)


def test_node_reports_a_vanished_line():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        monitor = children.start([KIVO, "monitor", b])
        monitor.wait_line(r"listening on", "stderr")
        line.stop(signal.SIGTERM)
        # The node's statistics and per node counts are its result, also when the device goes.
        node.wait_line(r"^kivo node: node 4: 0 requests, 0 answered", "stderr")
        node.wait_line(r"the device has gone", "stderr")
        node.wait_line(r"^Statistics since\.: " + T + "$")
        expect(node.stop() == 1, "node exit code after the line vanished")
        # So are the monitor's statistics.
        monitor.wait_line(r"^Statistics since\.: " + T + "$")
        monitor.wait_line(r"the device has gone", "stderr")
        expect(monitor.stop() == 1, "monitor exit code after the line vanished")


def test_monitor_into_head_ends_and_frees_the_device():
    """`kivo monitor DEV | head -2` ends as soon as head has its two lines and exits, without
    waiting for more traffic, quietly, and the device is free again."""
    with kivotest.Children() as children:
        line, (a, b, c) = start_line(children, KIVO, 3)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        monitor = subprocess.Popen([KIVO, "monitor", c], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        head = subprocess.Popen(["head", "-2"], stdin=monitor.stdout, stdout=subprocess.PIPE,
                                text=True)
        monitor.stdout.close()
        try:
            expect("listening on" in monitor.stderr.readline(), "monitor did not start")
            send(b, "--to", "4", "--wait", "20000", "7")
            out, _ = head.communicate(timeout=kivotest.LIMIT)
            expect(len(out.splitlines()) == 2, out)
            code = monitor.wait(timeout=kivotest.LIMIT)
            err = monitor.stderr.read()
            expect(code == 1 and err == "", (code, err))
        finally:
            for p in (monitor, head):
                if p.poll() is None:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait()
        send(c, "--to", "9", "1")  # would say busy while the monitor held it
        node.stop()
        line.stop()


TCGETS2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2) on x86-64 and arm64


def line_speed(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        raw = fcntl.ioctl(fd, TCGETS2, bytes(44))
    finally:
        os.close(fd)
    return struct.unpack("4IB19s2I", raw)[-2:]


def test_any_baud_rate_and_modem_note_only_when_verbose():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        for baud in (31250, 250000, 1000000, 4000000, 123457, 50):
            code, _, err = kivotest.run([KIVO, "send", a, "--baud", str(baud), "--to", "4", "1"])
            expect(code == 0 and err == "", (baud, code, err))
            expect(line_speed(a) == (baud, baud), (baud, line_speed(a)))
        code, _, err = kivotest.run([KIVO, "send", a, "-v", "--to", "4", "1"])
        expect(code == 0 and len(err.splitlines()) == 1 and "has no modem lines" in err, err)
        line.stop()


def test_line_links_name_its_ends_across_restarts():
    """--link FILE names the ends in order; the names go with the line, and a line started again
    takes them over, also after a line that was killed and could not remove them."""
    with tempfile.TemporaryDirectory() as tmp, kivotest.Children() as children:
        names = [os.path.join(tmp, n) for n in ("node-end", "sender-end")]
        links = [w for n in names for w in ("--link", n)]
        line, (a, b, c) = start_line(children, KIVO, 3, *links)
        expect([os.readlink(n) for n in names] == [a, b], (names, a, b))
        said = [f"kivo line: {n} -> {end}\n" for n, end in zip(names, (a, b))]
        expect(line.lines["stderr"][:2] == said, line.lines["stderr"])  # before "relaying"
        expect(not os.path.lexists(os.path.join(tmp, "third")), "no name for the third end")
        node = children.start([KIVO, "node", names[0], "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        out = send(names[1], "--to", "4", "--from", "1", "--wait", "20000", "7")
        expect(len(out) == 2 and out[1].endswith(" | 00004 | 00001 | 4 | 1 | 0 | 007 "), out)
        expect(node.stop() == 0, "node exit code")
        expect(line.stop() == 0, "line exit code")
        expect(not any(os.path.lexists(n) for n in names), "the names outlived the line")

        # A killed line leaves its links behind, naming nothing; the next line replaces them.
        line, (a, b) = start_line(children, KIVO, 2, *links)
        line.kill()
        expect([os.readlink(n) for n in names] == [a, b], names)
        line, (a2, b2) = start_line(children, KIVO, 2, *links)
        expect([os.readlink(n) for n in names] == [a2, b2], (names, a2, b2))
        node = children.start([KIVO, "node", names[0], "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        out = send(names[1], "--to", "4", "--from", "1", "--wait", "20000", "8")
        expect(len(out) == 2 and out[1].endswith(" | 00004 | 00001 | 4 | 1 | 0 | 008 "), out)
        expect(node.stop() == 0, "node exit code")

        # Only a link to nothing or to a pseudo-terminal is ever replaced: a file, or a link to
        # any other device (a serial adapter's stable name), is left as it is and the new line
        # ends before it relays.
        regular = os.path.join(tmp, "notes.txt")
        with open(regular, "w") as f:
            f.write("keep me\n")
        device_link = os.path.join(tmp, "adapter")
        os.symlink("/dev/null", device_link)
        for name, why in ((regular, "exists and is not a symbolic link"),
                          (device_link, "links to /dev/null, which is not a pseudo-terminal")):
            code, out, err = kivotest.run([KIVO, "line", "--link", name])
            expect(code == 1 and re.search("--link " + re.escape(name) + ": " + why, err),
                   (name, code, err))
        expect(open(regular).read() == "keep me\n" and os.readlink(device_link) == "/dev/null",
               "a refused name was changed")
        code, _, err = kivotest.run([KIVO, "line", "--link", "x", "--link", "y", "--link", "z"])
        expect(code == 2 and "--link given 3 times for a line of 2 ends" in err, (code, err))
        expect(line.stop() == 0, "line exit code")
        expect(not any(os.path.lexists(n) for n in names), "the names outlived the line")


def test_a_stop_signal_during_a_request_exits_128_plus_its_number():
    # (command, signal, exit code): interrupting the wait for an answer is reported as the
    # shell reports a program a signal ended; a session stopped between requests has done all
    # it was asked and ends with 0.
    cases = [
        (["send", "--to", "4", "--wait", "60000", "7"], signal.SIGINT, 130),
        (["send", "--to", "4", "--wait", "60000", "7"], signal.SIGTERM, 143),
        (["session"], signal.SIGINT, 130),
        (["session", "--idle"], signal.SIGINT, 0),
    ]
    request = encode("--to", "4", "7")  # with its preamble
    for argv, sig, want in cases:
        with kivotest.Children() as children:
            line, (a, b) = start_line(children, KIVO, 2)
            fb = open_raw(b)
            try:
                idle = argv[-1] == "--idle"
                command = [KIVO, argv[0], a, *[w for w in argv[1:] if w != "--idle"]]
                child = children.start(command, stdin=subprocess.PIPE)
                if argv[0] == "session":
                    child.wait_line(r"ready", "stderr")
                    if not idle:
                        child.proc.stdin.write('{"to":4,"data":[7],"wait":60000}\n')
                        child.proc.stdin.flush()
                if not idle:
                    # The request is on the line: the command waits for its answer.
                    expect(read_exactly(fb, len(request)) == request, "the request")
                code = child.stop(sig)
            finally:
                os.close(fb)
            err = "".join(child.lines["stderr"])
            expect(code == want, f"{argv} after signal {sig}: exit {code}, stderr {err!r}")
            if want:
                expect("interrupted while waiting for the answer" in err, err)
            line.stop()


kivotest.main([test_node_answers_send_and_monitor_sees_it, test_one_process_simulates_several_nodes,
               test_send_waits_for_the_answer_of_the_addressed_node,
               test_require_check_takes_only_packets_with_a_check,
               test_simulated_nodes_never_answer_each_other,
               test_line_faults_are_deterministic_per_seed,
               test_corrupting_line_delivers_no_good_packet, test_node_reports_a_vanished_line,
               test_monitor_into_head_ends_and_frees_the_device,
               test_line_keeps_echoing_ends_from_amplifying,
               test_line_names_the_loss_for_a_slow_reader,
               test_any_baud_rate_and_modem_note_only_when_verbose,
               test_line_links_name_its_ends_across_restarts,
               test_a_stop_signal_during_a_request_exits_128_plus_its_number])
