"""KIVO packets from Python: the kivo library over ctypes, a serial Link, and a pytest fixture
that starts a simulated bus (kivo.bus, the kivo_bus fixture).

The library keeps one state per process: one own address, one set of queues, one receiver and
one set of counters. This package therefore loads it once (kivo.load()), refuses a second,
different copy, serialises every call, and allows one open Link at a time.

    >>> import kivo
    >>> kivo.encode(to=4, data=b"\\x00").hex(" ")
    '54 51 41 04 01 00 48 ba'
"""

from ._codec import (BROADCAST_ADDRESS, MAX_ADDRESS, MAX_DATA_BYTES, Packet, decode, encode,
                     packet_length, statistics)
from ._library import Library, Statistics, load, loaded
from ._records import PacketRecord, RXDataRecord, StatisticsRecord, TXDataRecord
from ._master import Attempt
from .errors import (CopiesDisagree, DecodeError, KivoError, LibraryBusy, LibraryError, LinkError,
                     PortClosed, Timeout)
from .link import Exchange, Late, LateAnswerWarning, Link, NoModemLinesWarning

__all__ = [
    "BROADCAST_ADDRESS", "MAX_ADDRESS", "MAX_DATA_BYTES", "Attempt", "CopiesDisagree",
    "DecodeError", "Exchange", "KivoError", "Late", "LateAnswerWarning", "Library",
    "LibraryBusy", "LibraryError", "Link", "LinkError", "NoModemLinesWarning", "Packet",
    "PacketRecord", "PortClosed", "RXDataRecord", "Statistics", "StatisticsRecord",
    "TXDataRecord", "Timeout", "decode", "encode", "load", "loaded", "packet_length",
    "statistics",
]
