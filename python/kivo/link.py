"""kivo.Link: a serial line to a bus of nodes, through pyserial and the library.

A Link sends the way the kivo tools do: it waits while carrier detect is high (the line is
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
import stat
import sys
import time
import warnings
from collections import deque
from types import TracebackType
from typing import Any, Iterator, Optional, Union

import serial

from ._codec import Data, Packet, _check_address, feed, queue_and_take, tx_record
from ._library import Library, Statistics, load
from .errors import LinkError, PortClosed, Timeout

PREAMBLE = b"M"  # sent once before every packet
RTS_HOLD = 0.005  # RTS stays up this long after the last byte has left
CARRIER_POLL = 0.01
READ_SLICE = 0.05  # longest single wait in a read; deadlines are checked between reads
WRITE_STALL = 5.0  # a write that makes no progress this long has failed


class NoModemLinesWarning(RuntimeWarning):
    """The device has no modem lines: no RTS keying and no carrier-detect wait. Given once per
    link, and never for a pseudo-terminal."""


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
    """

    def __init__(self, port: Union[str, Any], *, address: Optional[int] = 1, baud: int = 9600,
                 library: Optional[Library] = None) -> None:
        _check_address("address", address)
        self.address = address
        self.library = library or load()
        self._engine = self.library.instance()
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
        record = tx_record(to, data, edm, ack, cmd, self.address)
        self._require_open()
        with self._engine.lock:
            packets = queue_and_take(self._engine, record, self.address)
        for packet in packets:
            self._write_framed(packet)
        return packets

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

    def _receive(self) -> list[Packet]:
        """Reads what arrives within one read slice and returns the packets it completed."""
        self._require_open()
        if self._failure is not None:
            raise self._failure
        data = b""
        try:
            data = self._port.read(1)
            if data:
                waiting = self._port.in_waiting
                if waiting:
                    data += self._port.read(waiting)
        except (serial.SerialException, OSError) as e:
            failure = _failure(f"{self.name}: the device has gone or failed", e)
            if not data:
                raise failure from None
            # The bytes that came before the failure are still handed on; the next read
            # reports it.
            self._failure = failure
        if not data:
            return []
        with self._engine.lock:
            self._engine.set_my_address(-1 if self.address is None else self.address)
            return feed(self._engine, bytes(data))

    def _take_waiting(self) -> None:
        """Moves what has already arrived into the backlog."""
        while self.is_open and self._port.in_waiting:
            self._backlog.extend(self._receive())

    def transact(self, to: int, data: Data = b"", cmd: int = 0, timeout: float = 1.0, *,
                 edm: int = 4, ack: int = 1) -> Packet:
        """Sends a request to node `to` and returns its answer: the first good packet from
        `to` to this node that arrives within `timeout` seconds. Other packets that arrive
        meanwhile (other nodes' answers, answers to another address, rejected packets) are
        kept for packets(). Raises Timeout when no answer comes."""
        self._take_waiting()  # what arrived before the request is no answer to it
        self.send(to, data, edm=edm, ack=ack, cmd=cmd)
        deadline = time.monotonic() + timeout
        while True:
            answer = None
            for p in self._receive():
                if (answer is None and p.ok and p.source == to and
                        p.destination == self.address):
                    answer = p
                else:
                    self._backlog.append(p)
            if answer is not None:
                return answer
            if time.monotonic() >= deadline:
                raise Timeout(f"no answer from node {to} to node {self.address} within "
                              f"{timeout} s")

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
