"""KIVO packets from Python: the kivo library over ctypes, a serial Link, and a pytest fixture
that starts a simulated bus (kivo.bus, the kivo_bus fixture).

The library keeps the state of one bus (own address, queues, receiver, counters) in an
instance. encode(), decode() and statistics() use its default instance; every Link has an
instance of its own, so one process may drive several buses at once. The library file is
loaded once (kivo.load()), and a second, different copy is refused.

    >>> import kivo
    >>> kivo.encode(to=4, data=b"\\x00").hex(" ")
    '54 51 41 04 01 00 48 ba'
"""

from ._codec import (BROADCAST_ADDRESS, MAX_ADDRESS, MAX_DATA_BYTES, Packet, decode, encode,
                     packet_length, statistics)
from ._library import Instance, Library, Statistics, load, loaded
from ._records import PacketRecord, RXDataRecord, StatisticsRecord, TXDataRecord
from ._master import Attempt
from .errors import (CopiesDisagree, DecodeError, KivoError, LibraryBusy, LibraryError, LinkError,
                     PortClosed, Timeout)
from .link import Exchange, Late, LateAnswerWarning, Link, NoModemLinesWarning

__all__ = [
    "BROADCAST_ADDRESS", "MAX_ADDRESS", "MAX_DATA_BYTES", "Attempt", "CopiesDisagree",
    "DecodeError", "Exchange", "Instance", "KivoError", "Late", "LateAnswerWarning", "Library",
    "LibraryBusy", "LibraryError", "Link", "LinkError", "NoModemLinesWarning", "Packet",
    "PacketRecord", "PortClosed", "RXDataRecord", "Statistics", "StatisticsRecord",
    "TXDataRecord", "Timeout", "decode", "encode", "load", "loaded", "packet_length",
    "statistics",
]
