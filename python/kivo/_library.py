"""Loading the kivo shared library and calling its functions with their exact C types.

The library keeps the whole protocol state of one bus (own address, the Rx, TX and monitor
queues, the receiver, the statistics) in an instance. Its eleven exports work on the default
instance, which the Library object itself stands for; Library.instance() makes a further
Instance in memory of its own, as every Link does, so that one process drives any number of
buses. Each instance has its own lock: one instance is never entered from two threads at once,
while different instances may run in different threads. The trace file belongs to the default
instance alone.

The library file is loaded once per process: loading a second, different file is refused,
because it would bring a second default instance and trace switch.
"""

from __future__ import annotations

import ctypes as c
import os
import sys
import threading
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
    """The counters of one instance at one moment: the default instance's (kivo.statistics(),
    which encode() and decode() add to) or a Link's own (Link.statistics())."""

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
    """Sets the argument and result type of every function, as kivo.h declares them."""
    k = c.c_void_p  # a KivoInstance*
    table: tuple[tuple[str, list[Any], Any], ...] = (
        ("SetDebugMode", [c.c_int32], None),
        ("DLLVersion", [], c.c_uint16),
        ("KivoInstanceSize", [], c.c_size_t),
        ("KivoInit", [c.c_void_p, c.c_size_t], k),
        ("KivoDefaultInstance", [], k),
        ("KivoSetMyAddress", [k, c.c_int32], None),
        ("KivoMyAddress", [k], c.c_int32),
        ("KivoGetStatistics", [k, c.POINTER(StatisticsRecord)], None),
        ("KivoClearStatistics", [k], None),
        ("KivoSendData", [k, c.POINTER(TXDataRecord)], c.c_int32),
        ("KivoGetTXPacket", [k, c.POINTER(PacketRecord)], c.c_int32),
        ("KivoRXByteIn", [k, c.c_int32], c.c_int16),
        ("KivoRXLineQuiet", [k], None),
        ("KivoGetRXData", [k, c.POINTER(RXDataRecord)], c.c_int32),
        ("KivoGetSPYData", [k, c.POINTER(RXDataRecord)], c.c_int32),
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


class Instance:
    """One instance of the protocol engine: the state of one bus. Obtain one with
    Library.instance(); the Library itself is the default instance.

    Each method calls the library function of the same name on this instance and takes the
    instance's lock, so one instance is used by one thread at a time. Instances share nothing:
    another instance's packets, receiver, counters and address are never touched."""

    def __init__(self, dll: Any, handle: int, storage: Any) -> None:
        self._dll = dll
        self._handle = c.c_void_p(handle)
        self._storage = storage  # the memory the instance lives in, kept as long as it is
        self.lock = threading.RLock()
        # The bytes of the packet this instance's receiver is collecting, as feed() saw them.
        self.pending = bytearray()

    def set_my_address(self, address: int) -> None:
        with self.lock:
            self._dll.KivoSetMyAddress(self._handle, address)

    def my_address(self) -> int:
        with self.lock:
            return int(self._dll.KivoMyAddress(self._handle))

    def get_statistics(self) -> StatisticsRecord:
        r = StatisticsRecord()
        with self.lock:
            self._dll.KivoGetStatistics(self._handle, c.byref(r))
        return r

    def clear_statistics(self) -> None:
        with self.lock:
            self._dll.KivoClearStatistics(self._handle)

    def send_data(self, record: TXDataRecord) -> bool:
        """Queues one packet (three for EDM 1); False when the TX queue was full."""
        with self.lock:
            return int(self._dll.KivoSendData(self._handle, c.byref(record))) != 0

    def get_tx_packet(self) -> Optional[PacketRecord]:
        p = PacketRecord()
        with self.lock:
            return p if int(self._dll.KivoGetTXPacket(self._handle, c.byref(p))) != 0 else None

    def rx_byte_in(self, byte: int) -> bool:
        """Feeds one byte; False only when it completed a packet for this node that found the
        Rx queue full."""
        with self.lock:
            return int(self._dll.KivoRXByteIn(self._handle, byte)) != 0

    def rx_line_quiet(self) -> None:
        """The line has been quiet: drops a packet the receiver was collecting and hunts for
        the next sync byte; nothing when it is hunting already. No counter changes."""
        with self.lock:
            self._dll.KivoRXLineQuiet(self._handle)
            self.pending.clear()

    def get_rx_data(self) -> Optional[RXDataRecord]:
        r = RXDataRecord()
        with self.lock:
            return r if int(self._dll.KivoGetRXData(self._handle, c.byref(r))) != 0 else None

    def get_spy_data(self) -> Optional[RXDataRecord]:
        r = RXDataRecord()
        with self.lock:
            return r if int(self._dll.KivoGetSPYData(self._handle, c.byref(r))) != 0 else None

    def statistics(self) -> Statistics:
        return Statistics.from_record(self.get_statistics())

    def __repr__(self) -> str:
        return f"<kivo.Instance at 0x{self._handle.value or 0:x}>"


class Library(Instance):
    """The kivo library of this process, and its default instance: the one the eleven exports
    work on, which encode(), decode() and statistics() use. Obtain it with kivo.load(); there
    is only one."""

    def __init__(self, dll: Any, path: str, token: object) -> None:
        if token is not _TOKEN:
            raise LibraryError("use kivo.load(): the library is loaded once per process")
        super().__init__(dll, int(dll.KivoDefaultInstance()), None)
        self.path = path

    def instance(self) -> Instance:
        """A new instance in memory of its own, started as the default one is at load (own
        address 0, queues empty, counters 0); it lives as long as the object does."""
        size = int(self._dll.KivoInstanceSize())
        storage = (c.c_double * ((size + 7) // 8))()  # aligned for a double and a pointer
        handle = self._dll.KivoInit(storage, c.sizeof(storage))
        if not handle:
            raise LibraryError(f"the library refused {c.sizeof(storage)} bytes for an instance")
        return Instance(self._dll, int(handle), storage)

    def set_debug_mode(self, on: bool) -> None:
        """Tracing of the default instance on or off; lines go to Debug.log in the current
        directory. Other instances never trace."""
        with self.lock:
            self._dll.SetDebugMode(-1 if on else 0)

    def version(self) -> tuple[int, int]:
        """(major, minor) of the library."""
        with self.lock:
            v = int(self._dll.DLLVersion())
        return v & 0xFF, v >> 8

    def __repr__(self) -> str:
        return f"<kivo.Library {self.path!r}>"


_TOKEN = object()
_loaded: Optional[Library] = None
_load_lock = threading.Lock()


ENVIRONMENT_VARIABLE = "KIVO_LIBRARY"  # the library's path, for load() without one


def _candidates(path: Optional[PathLike]) -> list[str]:
    """The files to try, in order. Never a bare name that the loader could resolve in the
    current directory: paths are absolute, and bare names are sonames for the system search."""
    if path is None:
        path = os.environ.get(ENVIRONMENT_VARIABLE) or None
    if path is not None:
        return [os.path.abspath(os.fspath(path))]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _FILE_NAMES]
    return [p for p in beside if os.path.exists(p)] + list(_SYSTEM_NAMES)


def load(path: Optional[PathLike] = None) -> Library:
    """The process's kivo library, loaded at the first call.

    With `path`, that file; without, the file $KIVO_LIBRARY names when it is set, else the
    library beside this package, else the one the system's library search finds (libkivo.so.1,
    kivo.dll). The current directory is never searched.
    Once loaded, load() returns the same object; asking for a different file raises
    LibraryError, because a second copy would bring a second default instance.
    """
    global _loaded
    with _load_lock:
        if _loaded is not None:
            if path is not None:
                wanted = os.path.realpath(os.fspath(path))
                if not _same_file(wanted, _loaded.path):
                    raise LibraryError(
                        f"the kivo library is already loaded from {_loaded.path}; it is loaded "
                        f"once per process, so {wanted} cannot be loaded beside it")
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
        if path is None and os.environ.get(ENVIRONMENT_VARIABLE):
            hint = f"{ENVIRONMENT_VARIABLE} names a file that is not a loadable kivo library"
        elif path is None:
            hint = (f"install it (libkivo1), or set {ENVIRONMENT_VARIABLE} to its path or give "
                    f"kivo.load() one")
        else:
            hint = "the path given is not a loadable kivo library"
        raise LibraryError("cannot load the kivo library (" + "; ".join(failures) + "): " + hint)


def loaded() -> Optional[Library]:
    """The library if this process has loaded it, else None."""
    return _loaded


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)
