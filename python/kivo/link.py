"""kivo.Link: a serial line to a bus of nodes, through pyserial and the library.

A Link is a bus master the way the kivo tools are one (kivo._master): it sends only on a quiet
line, takes as an answer only what fits the request, reports late answers as late, takes EDM 1
answers by the vote of their copies and retries where asked; its receiver drops a packet cut
short when the line has been quiet for a gap. A Link sends the way the kivo tools do: it waits while carrier detect is high (the line is
busy), raises RTS, writes the preamble "M" and the packet, lets the bytes leave, waits 5 ms and
drops RTS. Devices without modem lines (pseudo-terminals, many USB adapters) skip the keying
and the carrier wait, after one warning for a device that is not a pseudo-terminal (a virtual
line's end never has them); pyserial URL handlers (loop://, socket://) have none either. Each
Link has an instance of the library of its own (its own receiver, queues, counters and address),
so any number of Links may be open at once, also in different threads.
"""

from __future__ import annotations

import errno
import os
import select
import stat
import sys
import time
import warnings
import weakref
from collections import deque
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, Iterator, Optional, Union

import serial

from ._codec import (Data, Packet, _check_address, _check_field, _data_bytes, feed,
                     queue_and_take, tx_record)
from ._library import Library, Statistics, load
from ._master import Attempt, Master, Request, Result, drop_time, gap_time
from .errors import CopiesDisagree, LinkError, PortClosed, Timeout

PREAMBLE = b"M"  # sent once before every packet
RTS_HOLD = 0.005  # RTS stays up this long after the last byte has left
CARRIER_POLL = 0.01
READ_SLICE = 0.05  # longest single wait in a read; deadlines are checked between reads
WRITE_STALL = 5.0  # a write that makes no progress this long has failed


class NoModemLinesWarning(RuntimeWarning):
    """The device has no modem lines: no RTS keying and no carrier-detect wait. Given once per
    link, and never for a pseudo-terminal."""


class LateAnswerWarning(RuntimeWarning):
    """An answer came after its request's wait had ended (Link.late keeps it)."""


@dataclass(frozen=True)
class Late:
    """An answer that came after the wait of its request (an earlier transact) had ended."""

    request: Request
    packet: Packet
    rtt: float  # seconds from the start of the request's attempt to the answer


@dataclass(frozen=True)
class Exchange:
    """How the last transact went: each attempt's outcome and, for EDM 1, how many copies of
    the answer arrived and how many agreed with the one taken."""

    answer: Optional[Packet]
    attempts: list[Attempt] = field(default_factory=list)
    copies: int = 0
    agreed: int = 0


def _alive(ref: "weakref.ref[Link]") -> "Link":
    link = ref()
    assert link is not None  # the master lives inside its link
    return link


def _no_modem_lines(e: OSError) -> bool:
    return e.errno in (errno.ENOTTY, errno.EINVAL)


def _is_pseudo_terminal(port: Any) -> bool:
    """True for a pseudo-terminal (a virtual line's end, a test's pty): it never has modem
    lines, so their absence there is no news."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        rdev = os.fstat(port.fileno()).st_rdev
    except (AttributeError, OSError, ValueError):
        return False
    # Linux numbers the Unix98 pseudo-terminal slaves with majors 136..143.
    return 136 <= os.major(rdev) <= 143


def permission_advice(path: str) -> str:
    """What to do about a device that refused this process for permission, as a clause to
    append to the message: the group that may use it and how to join it, or nothing when no
    group would help (the group may not read and write it, it is root's, or this process is
    in it already)."""
    if sys.platform == "win32":
        return ""
    import grp
    import pwd
    try:
        st = os.stat(path)
        group = grp.getgrgid(st.st_gid)
    except (OSError, KeyError):
        return ""
    both = stat.S_IRGRP | stat.S_IWGRP
    if st.st_mode & both != both or st.st_gid == 0 or st.st_gid in (os.getegid(),
                                                                     *os.getgroups()):
        return ""
    try:
        user = pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        user = ""
    if user and user in group.gr_mem:
        return (f"; it belongs to group {group.gr_name}, which you joined after this session "
                f"began: log in again")
    return (f"; it belongs to group {group.gr_name}: join it with "
            f"'sudo usermod -aG {group.gr_name} $USER', then log in again")


def _failure(what: str, e: OSError) -> LinkError:
    """The LinkError "what: reason" for an OSError, with its error number if it has one."""
    if e.errno is None:
        return LinkError(f"{what}: {e}")
    return LinkError(e.errno, f"{what}: {os.strerror(e.errno)}")


def _open_failure(port: str, e: Exception) -> LinkError:
    """The LinkError for a device that could not be opened, with the system's error number when
    there is one."""
    code = e.errno if isinstance(e, OSError) else None
    if code is None:
        return LinkError(f"{port}: {e}")
    if code == errno.ENOENT:
        reason = "no such device"
    elif code == errno.EACCES:
        reason = "permission denied" + permission_advice(port)
    elif code == errno.EBUSY:
        reason = "busy (another program has it open)"
    elif code in (errno.EAGAIN, errno.EWOULDBLOCK):
        reason = "busy (another program has it locked)"
    else:
        reason = os.strerror(code)
    return LinkError(code, f"{port}: {reason}")


class Link:
    """A serial line from this host, node `address`, to the nodes on it.

    `port` is a device path, any pyserial URL (loop://, socket://HOST:PORT, ...) or a pyserial
    port object, which the link then owns and closes; the line runs at `baud` 8N1 without flow
    control. A device is locked for the link, as the kivo tools lock theirs, so no two programs
    read the same end. Use a link from one thread at a time; different links may be used from
    different threads. `library` is the library to make the link's instance with (kivo.load()
    when None).

    `gap` is the line's gap in seconds (default 3.5 character times at `baud`, at least 1 ms):
    a packet cut short is dropped after it, and the link sends only on a line that has been
    quiet that long. Answers that come after their transact gave up are kept in `late` (and
    warned about with LateAnswerWarning); `last_exchange` says how the last transact went.
    """

    def __init__(self, port: Union[str, Any], *, address: Optional[int] = 1, baud: int = 9600,
                 gap: Optional[float] = None, library: Optional[Library] = None) -> None:
        _check_address("address", address)
        if gap is not None and not (isinstance(gap, (int, float)) and 0 < gap <= 10):
            raise ValueError(f"gap={gap!r} is out of range: seconds, more than 0, at most 10")
        self.address = address
        self.library = library or load()
        self._engine = self.library.instance()
        self.gap = gap_time(baud) if gap is None else float(gap)
        self.late: list[Late] = []
        self.last_exchange: Optional[Exchange] = None
        # The master reaches the link weakly, so that a link dropped without close() goes at
        # once.
        me = weakref.ref(self)
        self._master = Master(baud, self.gap, lambda r: _alive(me)._send_attempt(r),
                              lambda r: _alive(me)._result(r))
        self._outcome: Optional[Result] = None
        self._taking: list[Packet] = []  # packets for packets(), from the read in progress
        self._record: Any = None  # the request being sent
        self._sent: list[bytes] = []
        self._last_byte = time.monotonic()  # the line counts as busy when the link opens
        self._line_quiet = False
        self._backlog: deque[Packet] = deque()
        self._port: Any = None
        self._failure: Optional[LinkError] = None  # a read failure not yet reported
        self._port = self._open(port, baud)
        self.name = str(getattr(self._port, "name", None) or getattr(self._port, "port", port))
        # Only a local serial device has real modem lines; the URL handlers report dummies
        # (loop:// claims carrier detect is always high).
        self._modem_lines = isinstance(self._port, serial.Serial)
        self._pseudo_terminal = self._modem_lines and _is_pseudo_terminal(self._port)

    @staticmethod
    def _open(port: Union[str, Any], baud: int) -> Any:
        if not isinstance(port, str):
            port.timeout = READ_SLICE
            port.write_timeout = WRITE_STALL
            if not port.is_open:
                port.open()
            return port
        try:
            p = serial.serial_for_url(port, baudrate=baud, bytesize=8, parity="N", stopbits=1,
                                      timeout=READ_SLICE, write_timeout=WRITE_STALL,
                                      exclusive=True, do_not_open=True)
            p.dtr = False  # DTR and RTS stay off while idle
            p.rts = False
            p.open()
            p.reset_input_buffer()  # what arrived before we listened is not ours
            return p
        except (serial.SerialException, OSError, ValueError) as e:
            raise _open_failure(port, e) from None

    # ---- life cycle

    @property
    def is_open(self) -> bool:
        return self._port is not None and bool(self._port.is_open)

    def close(self) -> None:
        """Closes the port. A packet the link's receiver was in the middle of is dropped."""
        if self._port is not None and self._port.is_open:
            try:
                self._set_rts(False)
            except LinkError:
                pass
            self._port.close()
        if hasattr(self, "_engine"):
            self._engine.rx_line_quiet()

    def statistics(self) -> Statistics:
        """The counters of this link's instance: what it sent and received since it opened."""
        return self._engine.statistics()

    def __del__(self) -> None:
        # A link nobody closed: its port closes.
        try:
            self.close()
        except Exception:
            pass

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<kivo.Link {getattr(self, 'name', '?')} as node {self.address}, {state}>"

    # ---- sending

    def send(self, to: Optional[int], data: Data = b"", *, edm: int = 4, ack: int = 1,
             cmd: int = 0) -> list[bytes]:
        """Sends one packet from this node to node `to` (0 is broadcast, None no address) and
        returns the packets written: one, or three of the same for EDM 1.

        Raises ValueError/TypeError for a value out of range and PortClosed when the port is
        closed; in both cases nothing is queued or written."""
        self._record = tx_record(to, data, edm, ack, cmd, self.address)
        self._require_open()
        self._run(Request(to, self.address, edm, ack, cmd, _data_bytes(data)), 0, 0)
        return self._sent

    def _send_attempt(self, _: Request) -> Optional[float]:
        """The master's send: the record checked last, queued and written; the time its last
        byte left."""
        with self._engine.lock:
            packets = queue_and_take(self._engine, self._record, self.address)
        for packet in packets:
            self._write_framed(packet)
        self._sent = packets
        return time.monotonic()

    def _require_open(self) -> None:
        if not self.is_open:
            raise PortClosed(f"{getattr(self, 'name', 'the link')}: the port is closed; "
                             f"nothing was sent")

    def _write_framed(self, packet: bytes) -> None:
        while self._modem_lines and self._carrier_detect():
            time.sleep(CARRIER_POLL)  # the network is busy
        self._set_rts(True)
        try:
            self._port.write(PREAMBLE + packet)
            if self._modem_lines:
                self._port.flush()  # only a real port needs the bytes out before RTS drops
                time.sleep(RTS_HOLD)
        except serial.SerialTimeoutException:
            raise LinkError(f"{self.name}: write stalled (nobody reads the line)") from None
        except (serial.SerialException, OSError) as e:
            raise _failure(f"{self.name}: write failed", e) from None
        self._set_rts(False)

    def _modem_failed(self, e: OSError) -> None:
        if not _no_modem_lines(e):
            raise _failure(f"{self.name}: cannot use the modem lines", e) from None
        self._modem_lines = False
        if self._pseudo_terminal:
            return
        warnings.warn(f"{self.name} has no modem lines ({e.strerror}): no RTS keying, "
                      f"no carrier wait", NoModemLinesWarning, stacklevel=4)

    def _set_rts(self, on: bool) -> None:
        if not self._modem_lines:
            return
        try:
            self._port.rts = on
        except OSError as e:
            self._modem_failed(e)

    def _carrier_detect(self) -> bool:
        try:
            return bool(self._port.cd)
        except OSError as e:
            self._modem_failed(e)
            return False

    # ---- receiving

    def _read(self, timeout: float, into: bytearray) -> None:
        """Appends what arrives within `timeout` seconds (at most one read slice) to `into`, as
        soon as any does; what came before a failure stays there."""
        fileno = getattr(self._port, "fileno", None)
        if isinstance(self._port, serial.Serial) and fileno is not None:
            ready, _, _ = select.select([fileno()], [], [], max(0.0, min(timeout, READ_SLICE)))
            if ready:
                into += self._port.read(self._port.in_waiting or 1)
            return
        # URL handlers have no descriptor to wait on: a read of one slice at most.
        into += self._port.read(1)
        if into:
            waiting = self._port.in_waiting
            if waiting:
                into += self._port.read(waiting)

    def _receive(self, timeout: float = READ_SLICE) -> list[Packet]:
        """Reads what arrives within `timeout` seconds and returns the packets it completed,
        after the master has seen them. When the line has been quiet for a gap, a packet the
        receiver was collecting is dropped."""
        self._require_open()
        if self._failure is not None:
            raise self._failure
        now = time.monotonic()
        if not self._line_quiet:
            timeout = min(timeout, max(0.0, self._last_byte + self._quiet_after() - now))
        got = bytearray()
        try:
            self._read(timeout, got)
        except (serial.SerialException, OSError) as e:
            failure = _failure(f"{self.name}: the device has gone or failed", e)
            if not got:
                raise failure from None
            # The bytes that came before the failure are still handed on; the next read
            # reports it.
            self._failure = failure
        data = bytes(got)
        now = time.monotonic()
        if not data:
            # Nothing waits to be read, so nothing has come since the last read.
            if not self._line_quiet and now - self._last_byte >= self._quiet_after():
                self._quiet()
            return []
        self._last_byte = now
        self._line_quiet = False
        self._master.on_bytes()
        with self._engine.lock:
            self._engine.set_my_address(-1 if self.address is None else self.address)
            packets = feed(self._engine, data)
            pending = bool(self._engine.pending)
        self._taking = []
        for p in packets:
            if p.ok:
                self._master.on_packet(p, now)
            else:
                self._taking.append(p)
        if pending:
            self._master.on_bytes()  # a packet has begun: the line is not quiet yet
        taken, self._taking = self._taking, []
        return taken

    def _quiet_after(self) -> float:
        """How long after the last byte the line is quiet: the gap, or while a packet is in
        progress, the longer wait after which a host drops it."""
        return drop_time(self.gap) if self._engine.pending else self.gap

    def _quiet(self) -> None:
        """The line has been quiet for a gap: the receiver hunts again."""
        self._line_quiet = True
        with self._engine.lock:
            if self._engine.pending:
                self._engine.rx_line_quiet()
                self._engine.pending.clear()
        self._taking = []
        self._master.on_quiet()
        self._backlog.extend(self._taking)
        self._taking = []

    def _result(self, r: Result) -> None:
        """What the master reports: the answer or end of the running request, late answers
        (kept and warned about, and left for packets()) and other packets (left for
        packets())."""
        if r.result == "late":
            assert r.packet is not None and isinstance(r.id, Request)
            self.late.append(Late(r.id, r.packet, r.rtt))
            warnings.warn(f"{self.name}: a late answer from node {r.packet.source} to "
                          f"node {r.packet.destination}, {r.rtt:.3f} s after its request",
                          LateAnswerWarning, stacklevel=2)
            self._taking.append(r.packet)
        elif r.result == "unsolicited":
            assert r.packet is not None
            self._taking.append(r.packet)
        else:
            self._outcome = r

    def _take_waiting(self) -> None:
        """Moves what has already arrived into the backlog."""
        while self.is_open and self._port.in_waiting:
            self._backlog.extend(self._receive(0.0))

    def _run(self, request: Request, wait: float, retries: int) -> Result:
        """Runs one request through the master to its result."""
        self._outcome = None
        self._master.submit(request, request, wait, retries)
        try:
            while True:
                now = time.monotonic()
                self._master.tick(now)
                if not self._master.busy:
                    break
                wake = self._master.wake()
                self._backlog.extend(
                    self._receive(READ_SLICE if wake is None else max(0.0, wake - now)))
        except LinkError as e:
            self._master.abandon(str(e))
            raise
        outcome = self._outcome
        assert outcome is not None
        return outcome

    def transact(self, to: int, data: Data = b"", cmd: int = 0, timeout: float = 1.0, *,
                 edm: int = 4, ack: int = 1, retries: int = 0) -> Packet:
        """Sends a request to node `to` and returns its answer: the first good packet from
        `to` to this node with the request's EDM, ACK and CMD that arrives within `timeout`
        seconds after the request has left (for EDM 1, the copy that at least two of the
        answer's three copies agree on). Without an answer the request is sent again, up to
        `retries` times. Other packets that arrive meanwhile (other nodes' answers, answers to
        another address, rejected packets, late answers to earlier requests, which go to `late`
        as well) are kept for packets(). Raises Timeout when no attempt is answered and
        CopiesDisagree when the copies of an EDM 1 answer all differ; `last_exchange` holds
        every attempt's outcome either way."""
        self._record = tx_record(to, data, edm, ack, cmd, self.address)
        _check_field("retries", retries, 100)
        if not isinstance(timeout, (int, float)) or timeout <= 0:
            raise ValueError(f"timeout={timeout!r} must be a number of seconds above 0")
        self._require_open()
        self._take_waiting()  # what arrived before the request is no answer to it
        r = self._run(Request(to, self.address, edm, ack, cmd, _data_bytes(data)), timeout,
                      retries)
        self.last_exchange = Exchange(r.packet if r.result == "answer" else None, r.attempts,
                                      r.copies, r.agreed)
        tries = f" ({len(r.attempts)} attempts)" if len(r.attempts) > 1 else ""
        if r.result == "sent":
            # No node answers a broadcast: what arrives meanwhile is kept all the same.
            deadline = time.monotonic() + timeout
            while (left := deadline - time.monotonic()) > 0:
                self._backlog.extend(self._receive(left))
        if r.result == "answer":
            assert r.packet is not None
            return r.packet
        if r.result == "disagree":
            raise CopiesDisagree(f"the {r.copies} copies of the answer from node {to} all "
                                 f"differ{tries}", r.attempts)
        raise Timeout(f"no answer from node {to} to node {self.address} within {timeout} s"
                      f"{tries}", r.attempts)

    def packets(self, timeout: Optional[float] = None) -> Iterator[Packet]:
        """Every packet received, in order: good ones (whatever their address) and ones that
        failed their error check (ok False). The iterator ends when no packet has arrived for
        `timeout` seconds; with None it waits for ever."""
        while True:
            while self._backlog:
                yield self._backlog.popleft()
            deadline = None if timeout is None else time.monotonic() + timeout
            while not self._backlog:
                if deadline is not None and time.monotonic() >= deadline:
                    return
                self._backlog.extend(self._receive())
