"""Monitor, node and capture with --reconnect over a virtual line that is ended by its PID and
started again under the same names: each waits for its device without spinning, opens it again,
and goes on; the capture keeps one file with the outage marked on the first record after it."""

import os
import re
import shutil
import signal
import sys
import tempfile
import time

import kivotest

KIVO = sys.argv[1]
expect = kivotest.expect


def ask(end, value):
    """One request to node 4 and its answer, through `kivo send`."""
    code, out, err = kivotest.run([KIVO, "send", end, "--to", "4", "--wait", "2000", str(value)])
    expect(code == 0, f"send {value}: {code} {out} {err}")


def test_monitor_node_and_capture_outlive_their_line():
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        names = [os.path.join(d, n) for n in ("node", "monitor", "view", "capture", "send")]
        node_end, monitor_end, view_end, capture_end, send_end = names
        line, _ = kivotest.start_linked_line(children, KIVO, names)
        pcap = os.path.join(d, "bus.pcapng")
        node = children.start([KIVO, "node", node_end, "--address", "4", "--reconnect"])
        monitor = children.start([KIVO, "monitor", monitor_end, "--reconnect"])
        view = children.start([KIVO, "monitor", view_end, "--all", "--reconnect"])
        capture = children.start([KIVO, "capture", capture_end, "-w", pcap, "--reconnect"])
        listeners = (node, monitor, view, capture)
        for c in listeners:
            c.wait_line(r"listening|capturing", "stderr")

        ask(send_end, 7)
        for c in (monitor, view):
            c.wait_line(r"\| 00004 \| 00001 \| 4 \| 1 \| 0 \| 007")
        # The capture prints nothing per packet: the answer is in its file once it has read it.
        answer = bytes.fromhex("54 51 41 01 04 07")
        deadline = time.monotonic() + kivotest.LIMIT
        while not (os.path.exists(pcap) and answer in open(pcap, "rb").read()):
            expect(time.monotonic() < deadline, "the capture never wrote the answer")
            time.sleep(0.02)

        expect(line.stop() == 0, line.lines["stderr"])
        before = {}
        for c in listeners:
            c.wait_line(r"the device has gone.*; waiting for it to come back", "stderr")
            before[c] = kivotest.cpu_seconds(c.proc.pid)
        # The first attempt comes a second after the loss and says why it failed, once: a
        # program that spun meanwhile would have used most of that second.
        for c in listeners:
            c.wait_line(r"no such device \(trying again once a second\)", "stderr")
            used = kivotest.cpu_seconds(c.proc.pid) - before[c]
            expect(used < 0.5, f"{c.argv[1]} used {used:.2f} s of CPU while its device was away")
            expect(c.proc.poll() is None, f"{c.argv[1]} ended: {c.lines['stderr']}")
        # The node still answers SIGUSR1 with its counts while it waits.
        os.kill(node.proc.pid, signal.SIGUSR1)
        node.wait_line(r"^kivo node: node 4: 1 requests, 1 answered, 0 silent, 0 bad checks$",
                       "stderr")

        line, _ = kivotest.start_linked_line(children, KIVO, names)
        for c in listeners:
            c.wait_line(r"is back: the device was away from [0-9:.]+ for [0-9.]+ s", "stderr")
        ask(send_end, 9)
        for c in (monitor, view):
            c.wait_line(r"\| 00004 \| 00001 \| 4 \| 1 \| 0 \| 009")

        for c in listeners:
            expect(c.stop(signal.SIGINT) == 0, f"{c.argv[1]}: {c.lines['stderr']}")
        # One file: the four packets, and the outage on the first record after it.
        code, out, err = kivotest.run([KIVO, "decode", "--read", pcap])
        expect(code == 0, f"decode: {code} {err}")
        packets = [l for l in out.splitlines() if "preamble" not in l and "gap:" not in l]
        expect(len(packets) == 4 and all(" | 4 | 1 | 0 | " in l for l in packets), out)
        # The analyzer shows the outage where it was: before the third packet.
        lines = [l for l in out.splitlines() if "preamble" not in l]
        expect(re.match(r"^[0-9:.]+ \| gap: the device was away from [0-9:.]+ for [0-9.]+ s$",
                        lines[2]) and "| 009 " in lines[3], out)
        with open(pcap, "rb") as f:
            data = f.read()
        expect(data.count(b"gap: the device was away from ") == 1, "no single gap mark")
        # On the first record after the outage (the preamble of request 9), after its status:
        # two good packets before it.
        expect(data[:data.index(b"gap: ")].count(b"good") == 2, "gap mark out of place")
        # Wireshark shows it among the packet's comments, beside the status.
        if shutil.which("tshark"):
            code, out, err = kivotest.run(["tshark", "-r", pcap, "-T", "fields", "-e",
                                           "frame.comment"], env=dict(os.environ, HOME=d))
            expect(code == 0, f"tshark: {err}")
            comments = out.splitlines()
            expect(len(comments) == 8 and comments[4].startswith("preamble,gap: the device was "
                                                                 "away from "), comments)


def test_without_reconnect_or_a_stable_name_a_lost_device_ends_with_exit_1():
    """Without --reconnect, and with it on a pseudo-terminal named by its number (which the
    next pseudo-terminal made may get), the programs end with exit 1 as before, saying why."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        names = [os.path.join(d, n) for n in ("node", "monitor", "view")]
        line, _ = kivotest.start_linked_line(children, KIVO, names)
        numbered = [os.path.realpath(n) for n in names]
        cases = [
            # (argv, what stderr says last)
            ([KIVO, "node", names[0], "--address", "4"], r"the device has gone"),
            ([KIVO, "monitor", numbered[1], "--reconnect"], r"not opened again .*--link NAME"),
            ([KIVO, "monitor", numbered[2], "--all", "--reconnect"], r"not opened again"),
        ]
        started = [children.start(argv) for argv, _ in cases]
        for c in started:
            c.wait_line(r"listening", "stderr")
        expect(line.stop() == 0, line.lines["stderr"])
        for c, (argv, said) in zip(started, cases):
            c.proc.wait(timeout=kivotest.LIMIT)  # each ends by itself
            expect(c.stop() == 1 and re.search(said, c.lines["stderr"][-1]),
                   f"{argv[1:]}: {c.lines['stderr']}")


if __name__ == "__main__":
    kivotest.main([test_monitor_node_and_capture_outlive_their_line,
                   test_without_reconnect_or_a_stable_name_a_lost_device_ends_with_exit_1])
