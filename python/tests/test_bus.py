"""transact() against `kivo node`s over `kivo line`, started by the kivo_bus fixture: answers,
time-outs, and answers from the wrong node or to the wrong address left aside."""

from __future__ import annotations

import errno
import os
import signal
import threading
import time
from typing import Callable

import pytest
import serial

import kivo
from kivo.bus import Bus
from kivo.pytest_plugin import BusFactory

# (to, data, cmd, the answer's data): CMD 0 sets the node's value to DB1 and echoes the data,
# CMD 1 answers with the value. Rows run in order on one bus.
EXCHANGES = [
    (4, b"\x80", 1, b"\x07"),
    (5, b"\x80", 1, b"\x09"),
    (4, b"\x2a\x01", 0, b"\x2a\x01"),
    (4, b"\x80", 1, b"\x2a"),
    (5, b"\x80", 1, b"\x09"),
]


def test_transact_gets_each_nodes_answer(kivo_bus: BusFactory, lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={4: 7, 5: 9})
    with kivo.Link(bus.device, address=1, library=lib) as link:
        for to, data, cmd, answer in EXCHANGES:
            p = link.transact(to, data, cmd=cmd, timeout=5.0)
            assert (p.ok, p.source, p.destination, p.cmd, p.data) == (True, to, 1, cmd, answer)


def test_transact_times_out_without_an_answer(kivo_bus: BusFactory, lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={4: 7})
    with kivo.Link(bus.device, library=lib) as link:
        for to in (6, 0):  # no such node; broadcast, which no node answers
            started = time.monotonic()
            with pytest.raises(kivo.Timeout, match=f"no answer from node {to}"):
                link.transact(to, b"\x01", timeout=0.5)
            assert time.monotonic() - started >= 0.5
        # The node is still there and the link still works.
        assert link.transact(4, cmd=1, timeout=5.0).data == b"\x07"


def respond_once(device: str, request_length: int, answers: list[bytes],
                 failures: list[str]) -> Callable[[], None]:
    """A node of the test's own on another end of the line: once the request has arrived it
    writes `answers`, each after the preamble."""
    port = serial.Serial(device, 9600, timeout=10.0)

    def run() -> None:
        try:
            got = port.read(1 + request_length)
            if len(got) != 1 + request_length:
                failures.append(f"responder got {got.hex(' ')}")
                return
            port.write(b"".join(b"M" + a for a in answers))
            port.flush()
        finally:
            port.close()
    return run


def test_transact_ignores_answers_from_other_nodes_and_to_other_addresses(
        kivo_bus: BusFactory, lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={}, ends=2)
    request = kivo.encode(to=4, data=b"\x80", cmd=1, source=1, library=lib)
    from_node_5 = kivo.encode(to=1, data=b"\x63", cmd=1, source=5, library=lib)
    to_node_2 = kivo.encode(to=2, data=b"\x64", cmd=1, source=4, library=lib)
    broken = bytearray(kivo.encode(to=1, data=b"\x65", cmd=1, source=4, library=lib))
    broken[5] ^= 0x01
    right = kivo.encode(to=1, data=b"\x07", cmd=1, source=4, library=lib)
    wrong = [from_node_5, to_node_2, bytes(broken)]
    failures: list[str] = []
    responder = threading.Thread(
        target=respond_once(bus.devices[1], len(request), wrong + [right], failures))
    responder.start()
    try:
        with kivo.Link(bus.device, address=1, library=lib) as link:
            answer = link.transact(4, b"\x80", cmd=1, timeout=10.0)
            assert answer.raw == right
            # The answers transact left aside are still there, in the order they came.
            assert [p.raw for p in link.packets(timeout=0.3)] == wrong
    finally:
        responder.join()
    assert not failures


def test_bus_ends_what_it_started(kivo_bin: str, lib: kivo.Library) -> None:
    with Bus(kivo_bin, {4: 1, 5: 1, 6: 2}, ends=2) as bus:
        assert len(bus.devices) == 2 and len(bus.processes) == 3  # line, two node processes
        assert bus.node_devices[4] == bus.node_devices[5] != bus.node_devices[6]
        assert all(p.proc.poll() is None for p in bus.processes)
        # A node's end is locked by its node, as the tools lock theirs.
        with pytest.raises(kivo.LinkError, match=r"busy \(another program has it locked\)") as e:
            kivo.Link(bus.node_devices[4], library=lib)
        assert e.value.errno in (errno.EAGAIN, errno.EWOULDBLOCK)
    assert all(p.proc.poll() is not None for p in bus.processes)
    # A node that dies during the test is reported when the bus stops.
    with pytest.raises(kivo.KivoError, match=r"node .*--address 4 had ended by itself"):
        with Bus(kivo_bin, {4: 1}) as bus:
            node = bus.processes[1]
            os.kill(node.pid, signal.SIGKILL)
            node.proc.wait(timeout=10.0)
    with pytest.raises(ValueError, match="out of range 1..16777215"):
        Bus(kivo_bin, {0: 1})
    with pytest.raises(ValueError, match="line ends"):
        Bus(kivo_bin, {a: a for a in range(1, 17)})


def test_late_answer_times_out_and_is_kept_on_a_paced_line(kivo_bus: BusFactory,
                                                           lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={4: 7}, line_options=["--baud", "9600"],
                   node_options=["--delay", "300"])
    with kivo.Link(bus.device, library=lib) as link:
        with pytest.raises(kivo.Timeout) as timeout:
            link.transact(4, b"\x80", cmd=1, timeout=0.1)
        assert [a.result for a in timeout.value.attempts] == ["timeout"]
        with pytest.warns(kivo.LateAnswerWarning, match="late answer from node 4"):
            late = list(link.packets(timeout=2.0))
        assert [(p.source, p.destination, p.data) for p in late] == [(4, 1, b"\x07")]
        assert [(x.request.to, x.request.cmd, x.packet.raw) for x in link.late] == \
            [(4, 1, late[0].raw)]
        started = time.monotonic()
        assert link.transact(4, b"\x80", cmd=1, timeout=10.0).data == b"\x07"
        # The node's turnaround plus request and answer on the wire (2 x 9 bytes of 10 bits).
        assert time.monotonic() - started >= 0.3 + 2 * 9 * 10 / 9600


def test_fixture_ends_its_buses_and_errors_when_a_node_died(pytester: pytest.Pytester,
                                                            kivo_bin: str,
                                                            lib: kivo.Library) -> None:
    pytester.makepyfile(test_inner='''
        import os, signal

        PIDS = []

        def test_node_dies(kivo_bus):
            bus = kivo_bus(nodes={4: 1})
            PIDS.extend(p.pid for p in bus.processes)
            os.kill(bus.processes[1].pid, signal.SIGKILL)
            bus.processes[1].proc.wait(timeout=10)

        def test_after_it(kivo_bus):
            bus = kivo_bus(nodes={5: 2}, ends=2)
            assert len(bus.devices) == 2
            PIDS.extend(p.pid for p in bus.processes)

        def test_all_gone():
            for pid in PIDS:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    continue
                assert False, f"process {pid} still runs"
    ''')
    result = pytester.runpytest_inprocess("-p", "kivo.pytest_plugin", "--kivo-bin", kivo_bin,
                                          "--kivo-library", lib.path)
    result.assert_outcomes(passed=3, errors=1)
    result.stdout.fnmatch_lines(["*node*--address 4 had ended by itself*"])


def test_edm1_is_one_exchange_and_a_late_write_echo_is_no_read_answer(
        kivo_bus: BusFactory, lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={4: 7}, line_options=["--baud", "9600"])
    with kivo.Link(bus.device, library=lib) as link:
        # The node answers the triple once: three copies, all agreeing, and nothing after them.
        assert link.transact(4, b"\x21", edm=1, timeout=5.0).data == b"\x21"
        assert link.last_exchange is not None and \
            (link.last_exchange.copies, link.last_exchange.agreed) == (3, 3)
        assert link.transact(4, b"\x80", cmd=1, edm=1, timeout=5.0).data == b"\x21"
        assert list(link.packets(timeout=0.3)) == []
    slow = kivo_bus(nodes={4: 7}, node_options=["--delay", "300"])
    with kivo.Link(slow.device, library=lib) as link:
        with pytest.raises(kivo.Timeout):
            link.transact(4, b"\x09", timeout=0.1)
        # The write's echo arrives while the read waits: it is the write's, late.
        with pytest.warns(kivo.LateAnswerWarning):
            answer = link.transact(4, b"\x80", cmd=1, timeout=5.0)
        assert (answer.cmd, answer.data) == (1, b"\x09")
        assert [(x.request.cmd, x.packet.cmd, x.packet.data) for x in link.late] == \
            [(0, 0, b"\x09")]


def test_retries_are_listed_attempt_by_attempt(kivo_bus: BusFactory, lib: kivo.Library) -> None:
    bus = kivo_bus(nodes={4: 7}, node_options=["--no-answer", "0.6", "--seed", "3"])
    with kivo.Link(bus.device, library=lib) as link:
        tries = 0
        for _ in range(5):
            assert link.transact(4, cmd=1, timeout=0.2, retries=20).data == b"\x07"
            assert link.last_exchange is not None
            kinds = [a.result for a in link.last_exchange.attempts]
            assert kinds[-1] == "answer" and set(kinds[:-1]) <= {"timeout"}
            tries += len(kinds)
        assert tries > 5
        with pytest.raises(kivo.Timeout, match=r"\(3 attempts\)") as timeout:
            link.transact(9, timeout=0.05, retries=2)
        assert [a.result for a in timeout.value.attempts] == ["timeout"] * 3


def test_two_buses_at_once_over_two_lines(kivo_bus: BusFactory, lib: kivo.Library) -> None:
    """Two links, each on a bus of its own whose node has the same address, transact at the
    same time from two threads and one after the other: each gets its own node's answers."""
    buses = [kivo_bus(nodes={4: 7}), kivo_bus(nodes={4: 9})]
    failures: list[str] = []
    with kivo.Link(buses[0].device, address=1, library=lib) as one, \
            kivo.Link(buses[1].device, address=2, library=lib) as two:
        def exchange(link: kivo.Link, value: int) -> None:
            try:
                for n in range(5):
                    data = bytes([value + 16 * n])
                    assert link.transact(4, data, cmd=0, timeout=5.0).data == data
                    assert link.transact(4, cmd=1, timeout=5.0).data == data
            except BaseException as e:  # reported by the main thread
                failures.append(f"{link!r}: {e!r}")
        threads = [threading.Thread(target=exchange, args=(one, 1)),
                   threading.Thread(target=exchange, args=(two, 2))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60.0)
        assert failures == []
        # Interleaved from one thread: both requests out before either answer is read.
        one.send(4, cmd=1)
        two.send(4, cmd=1)
        answers = [next(p for p in link.packets(timeout=5.0) if p.source == 4)
                   for link in (one, two)]
        assert [(p.destination, p.data) for p in answers] == [(1, b"\x41"), (2, b"\x42")]
        assert one.statistics().transmitted_packets == two.statistics().transmitted_packets == 11
