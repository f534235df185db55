"""Loading the kivo shared library and calling its exports with their exact C types.

The library keeps all of its state (own address, the Rx, TX and monitor queues, the receiver,
the statistics, the trace switch) once per process, from load to exit. This module therefore
hands out one Library object per process: loading a second, different file would give a second,
independent state and is refused. Every call into the library takes the object's lock, because
the library itself must never be entered from two threads at once.
"""

from __future__ import annotations

import ctypes as c
import os
import sys
import threading
import weakref
from dataclasses import dataclass
from datetime import datetime
from typing import Any, Optional, Union

from ._records import (PacketRecord, RXDataRecord, StatisticsRecord, TXDataRecord,
                       datetime_from_days)
from .errors import LibraryError

PathLike = Union[str, "os.PathLike[str]"]

if sys.platform == "win32":
    _FILE_NAMES = ("kivo.dll",)
    _SYSTEM_NAMES = ("kivo.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libkivo.1.dylib", "libkivo.dylib")
    _SYSTEM_NAMES = ("libkivo.1.dylib",)
else:
    _FILE_NAMES = ("libkivo.so.1", "libkivo.so")
    _SYSTEM_NAMES = ("libkivo.so.1",)


@dataclass(frozen=True)
class Statistics:
    """The library's counters at one moment. They count for the whole process: every encode,
    decode and link of this process adds to them."""

    rejected_packets: int
    transmitted_packets: int
    received_packets: int
    total_packets: int
    rejected_bytes: int
    transmitted_bytes: int
    received_bytes: int
    total_bytes: int
    since: datetime

    @staticmethod
    def from_record(r: StatisticsRecord) -> "Statistics":
        return Statistics(r.RejectedPackets, r.TransmittedPackets, r.ReceivedPackets,
                          r.TotalPackets, r.RejectedBytes, r.TransmittedBytes, r.ReceivedBytes,
                          r.TotalBytes, datetime_from_days(r.StatisticsSince))


def _open(path: str) -> Any:
    """dlopen / LoadLibrary of one file name or path; the exports are stdcall on Windows."""
    if sys.platform == "win32":
        return c.WinDLL(path)
    return c.CDLL(path)


def _declare(dll: Any) -> None:
    """Sets the argument and result type of every export, as kivo.h declares them."""
    table: tuple[tuple[str, list[Any], Any], ...] = (
        ("SetDebugMode", [c.c_int32], None),
        ("DLLVersion", [], c.c_uint16),
        ("SetMyAddress", [c.c_int32], None),
        ("MyAddress", [], c.c_int32),
        ("GetStatistics", [c.POINTER(StatisticsRecord)], None),
        ("ClearStatistics", [], None),
        ("SendData", [c.POINTER(TXDataRecord)], c.c_int32),
        ("GetTXPacket", [c.POINTER(PacketRecord)], c.c_int32),
        ("RXByteIn", [c.c_int32], c.c_int16),
        ("RXLineQuiet", [], None),
        ("GetRXData", [c.POINTER(RXDataRecord)], c.c_int32),
        ("GetSPYData", [c.POINTER(RXDataRecord)], c.c_int32),
    )
    for name, argtypes, restype in table:
        try:
            f = getattr(dll, name)
        except AttributeError:
            raise LibraryError(f"the library lacks the export {name}") from None
        f.argtypes = argtypes
        f.restype = restype


def _loaded_file(dll: Any, fallback: str) -> str:
    """The file the dynamic loader actually mapped, where the platform can tell."""
    if sys.platform.startswith("linux"):
        class DlInfo(c.Structure):
            _fields_ = [("dli_fname", c.c_char_p), ("dli_fbase", c.c_void_p),
                        ("dli_sname", c.c_char_p), ("dli_saddr", c.c_void_p)]
        try:
            dladdr = c.CDLL(None).dladdr
            info = DlInfo()
            if dladdr(c.cast(dll.DLLVersion, c.c_void_p), c.byref(info)) and info.dli_fname:
                return os.path.realpath(os.fsdecode(info.dli_fname))
        except (AttributeError, OSError):
            pass
    return os.path.realpath(fallback) if os.path.isabs(fallback) else fallback


class Library:
    """The kivo library of this process. Obtain it with kivo.load(); there is only one."""

    def __init__(self, dll: Any, path: str, token: object) -> None:
        if token is not _TOKEN:
            raise LibraryError("use kivo.load(): the library has one state per process")
        self._dll = dll
        self.path = path
        self.lock = threading.RLock()
        # The one Link that may feed the receiver (weakly: a link that is dropped without
        # close() frees it), and the bytes the receiver is collecting.
        self.receiver_owner: Optional["weakref.ref[Any]"] = None
        self.pending = bytearray()

    # The exports, one method each, with Python types. Each takes the lock. Calling them
    # directly changes the same process-wide state that encode(), decode() and Link use.

    def set_debug_mode(self, on: bool) -> None:
        """Tracing on or off; lines go to Debug.log in the current directory."""
        with self.lock:
            self._dll.SetDebugMode(-1 if on else 0)

    def version(self) -> tuple[int, int]:
        """(major, minor) of the library."""
        with self.lock:
            v = int(self._dll.DLLVersion())
        return v & 0xFF, v >> 8

    def set_my_address(self, address: int) -> None:
        with self.lock:
            self._dll.SetMyAddress(address)

    def my_address(self) -> int:
        with self.lock:
            return int(self._dll.MyAddress())

    def get_statistics(self) -> StatisticsRecord:
        r = StatisticsRecord()
        with self.lock:
            self._dll.GetStatistics(c.byref(r))
        return r

    def clear_statistics(self) -> None:
        with self.lock:
            self._dll.ClearStatistics()

    def send_data(self, record: TXDataRecord) -> bool:
        """Queues one packet (three for EDM 1); False when the TX queue was full."""
        with self.lock:
            return int(self._dll.SendData(c.byref(record))) != 0

    def get_tx_packet(self) -> Optional[PacketRecord]:
        p = PacketRecord()
        with self.lock:
            return p if int(self._dll.GetTXPacket(c.byref(p))) != 0 else None

    def rx_byte_in(self, byte: int) -> bool:
        """Feeds one byte; False only when it completed a packet for this node that found the
        Rx queue full."""
        with self.lock:
            return int(self._dll.RXByteIn(byte)) != 0

    def rx_line_quiet(self) -> None:
        """The line has been quiet: drops a packet the receiver was collecting and hunts for
        the next sync byte; nothing when it is hunting already. No counter changes."""
        with self.lock:
            self._dll.RXLineQuiet()

    def get_rx_data(self) -> Optional[RXDataRecord]:
        r = RXDataRecord()
        with self.lock:
            return r if int(self._dll.GetRXData(c.byref(r))) != 0 else None

    def get_spy_data(self) -> Optional[RXDataRecord]:
        r = RXDataRecord()
        with self.lock:
            return r if int(self._dll.GetSPYData(c.byref(r))) != 0 else None

    def statistics(self) -> Statistics:
        return Statistics.from_record(self.get_statistics())

    def __repr__(self) -> str:
        return f"<kivo.Library {self.path!r}>"


_TOKEN = object()
_loaded: Optional[Library] = None
_load_lock = threading.Lock()


def _candidates(path: Optional[PathLike]) -> list[str]:
    """The files to try, in order. Never a bare name that the loader could resolve in the
    current directory: paths are absolute, and bare names are sonames for the system search."""
    if path is not None:
        return [os.path.abspath(os.fspath(path))]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _FILE_NAMES]
    return [p for p in beside if os.path.exists(p)] + list(_SYSTEM_NAMES)


def load(path: Optional[PathLike] = None) -> Library:
    """The process's kivo library, loaded at the first call.

    With `path`, that file; without, the library beside this package, else the one the system's
    library search finds (libkivo.so.1, kivo.dll). The current directory is never searched.
    Once loaded, load() returns the same object; asking for a different file raises
    LibraryError, because a second copy would keep a second, separate state.
    """
    global _loaded
    with _load_lock:
        if _loaded is not None:
            if path is not None:
                wanted = os.path.realpath(os.fspath(path))
                if not _same_file(wanted, _loaded.path):
                    raise LibraryError(
                        f"the kivo library is already loaded from {_loaded.path}; it has one "
                        f"state per process, so {wanted} cannot be loaded beside it")
            return _loaded
        failures = []
        for candidate in _candidates(path):
            try:
                dll = _open(candidate)
            except OSError as e:
                failures.append(f"{candidate}: {e}")
                continue
            _declare(dll)
            _loaded = Library(dll, _loaded_file(dll, candidate), _TOKEN)
            return _loaded
        raise LibraryError("cannot load the kivo library (" + "; ".join(failures) + ")")


def loaded() -> Optional[Library]:
    """The library if this process has loaded it, else None."""
    return _loaded


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)
