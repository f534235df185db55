"""Packets as Python values: encode() and decode() through the library's default instance,
and the feeding of a received byte stream to the receiver of an instance.

The functions here keep an instance in a known condition between calls: every packet they queue
is taken out again, every monitor copy is read, and the receiver is left between packets except
while a Link is in the middle of receiving one on its own instance (Instance.pending then holds
its bytes so far).
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime
from typing import Iterable, Optional, Union

from ._library import Instance, Library, Statistics, load
from ._records import PacketRecord, RXDataRecord, TXDataRecord, datetime_from_days
from .errors import DecodeError, KivoError

SYNC_BYTE = 0x54
BROADCAST_ADDRESS = 0
MAX_ADDRESS = 0xFFFFFF
MAX_DATA_BYTES = 512
LONGEST_PACKET = 528

# Bytes per header code; a packet's length follows from its two header bytes alone.
_ADDRESS_SIZE = (0, 1, 2, 3)
_EDM_SIZE = (0, 0, 1, 1, 2, 4, 0, 0)
_NDB_SIZE = (0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128, 256, 512, 0)

Data = Union[bytes, bytearray, memoryview, Iterable[int]]


@dataclass(frozen=True)
class Packet:
    """One packet. `destination` and `source` are None when the packet carries no address;
    `data` is DB1 first. `ok` is the result of the error check: for a packet that failed it
    the fields are what its header and bytes claim, unchecked. `raw` is the packet as on the
    wire, sync byte first; `time` is the library's stamp (local clock), or for a packet that
    failed its check, which the library does not stamp, when it was completed."""

    destination: Optional[int]
    source: Optional[int]
    data: bytes
    edm: int
    ack: int
    cmd: int
    ok: bool
    raw: bytes
    time: datetime


def packet_length(hdb2: int, hdb1: int) -> int:
    """The whole packet's length, 3 to 528 bytes, from its two header bytes."""
    return (3 + _ADDRESS_SIZE[hdb2 >> 6] + _ADDRESS_SIZE[(hdb2 >> 4) & 3] +
            _ADDRESS_SIZE[(hdb2 >> 2) & 3] + _EDM_SIZE[(hdb1 >> 4) & 7] + _NDB_SIZE[hdb1 & 15])


def _claimed(raw: bytes, time: datetime) -> Packet:
    """A packet that failed its error check, read field by field as its header says. The
    library keeps no decoded copy of such a packet; the layout is the one it decodes by."""
    hdb2, hdb1 = raw[1], raw[2]
    at = 3

    def address(size: int) -> Optional[int]:
        nonlocal at
        if size == 0:
            return None
        value = int.from_bytes(raw[at:at + size], "big")
        at += size
        return value

    destination = address(_ADDRESS_SIZE[hdb2 >> 6])
    source = address(_ADDRESS_SIZE[(hdb2 >> 4) & 3])
    n = _NDB_SIZE[hdb1 & 15]
    data = bytes(reversed(raw[at:at + n]))  # DBn comes first on the wire
    return Packet(destination, source, data, (hdb1 >> 4) & 7, hdb2 & 3, hdb1 >> 7, False, raw,
                  time)


def _decoded(r: RXDataRecord, raw: bytes) -> Packet:
    n = r.NumOfDataBytes
    return Packet(None if r.DestinationAddress == -1 else r.DestinationAddress,
                  None if r.SourceAddress == -1 else r.SourceAddress,
                  bytes(r.DataBytes[:n]), r.EDM, r.ACK, r.CMD, True, raw,
                  datetime_from_days(r.Time))


def feed(lib: Instance, data: bytes) -> list[Packet]:
    """Hands `data` to the instance's receiver byte by byte and returns the packets completed,
    good and rejected, in order. Junk between packets (such as the preamble) is only counted
    by the library. The caller holds lib.lock.

    The library reports a completed packet only through its counters, so they are read after
    every byte: TotalPackets grows when a packet completes, RejectedPackets when it failed its
    check, RejectedBytes when a byte was junk."""
    out: list[Packet] = []
    before = lib.get_statistics()
    for b in data:
        lib.rx_byte_in(b)
        after = lib.get_statistics()
        if after.RejectedBytes != before.RejectedBytes:
            before = after
            continue
        lib.pending.append(b)
        if after.TotalPackets != before.TotalPackets:
            raw = bytes(lib.pending)
            lib.pending.clear()
            if after.RejectedPackets != before.RejectedPackets:
                out.append(_claimed(raw, datetime.now()))
            else:
                record = lib.get_spy_data()
                if after.ReceivedPackets != before.ReceivedPackets:
                    lib.get_rx_data()  # the same packet; the monitor copy carries it
                if record is None:
                    # Someone filled the monitor queue behind this wrapper's back.
                    raise KivoError("the library's monitor queue is full; a received packet "
                                    "could not be read back")
                out.append(_decoded(record, raw))
        before = after
    return out


def _check_address(name: str, value: Optional[int]) -> None:
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    if not 0 <= value <= MAX_ADDRESS:
        raise ValueError(f"{name}={value} is out of range: an address is 0..{MAX_ADDRESS} "
                         f"(0 is broadcast), or None for none")


def _check_field(name: str, value: int, highest: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= highest:
        raise ValueError(f"{name}={value} is out of range 0..{highest}")


def _data_bytes(data: Data) -> bytes:
    if isinstance(data, (int, str)):
        raise TypeError(f"data must be bytes or a sequence of byte values, "
                        f"not {type(data).__name__}")
    try:
        payload = bytes(data)
    except (TypeError, ValueError) as e:
        raise ValueError(f"data must hold byte values 0..255: {e}") from None
    if len(payload) > MAX_DATA_BYTES:
        raise ValueError(f"data has {len(payload)} bytes; a packet carries at most "
                         f"{MAX_DATA_BYTES}")
    return payload


def tx_record(to: Optional[int], data: Data, edm: int, ack: int, cmd: int,
              source: Optional[int]) -> TXDataRecord:
    """The record for SendData, after every argument has been checked: the library would
    silently clamp or mask a value out of range, so such a value is refused here instead."""
    _check_address("to", to)
    _check_address("source", source)
    _check_field("edm", edm, 7)
    _check_field("ack", ack, 3)
    _check_field("cmd", cmd, 1)
    payload = _data_bytes(data)
    r = TXDataRecord()  # zeroed: a count the header cannot express is padded with zeros
    r.DestinationAddress = -1 if to is None else to
    r.DataBytes[:len(payload)] = payload
    r.NumOfDataBytes = len(payload)
    r.EDM, r.ACK, r.CMD = edm, ack, cmd
    return r


def queue_and_take(lib: Instance, record: TXDataRecord, source: Optional[int]) -> list[bytes]:
    """Queues `record` from `source` and takes every packet it made out of the TX queue (EDM 1
    makes three), with their monitor copies. The instance's own address is `source`
    afterwards. The caller holds lib.lock."""
    lib.set_my_address(-1 if source is None else source)
    if not lib.send_data(record):
        raise KivoError("the library's TX queue is full")
    packets = []
    while (p := lib.get_tx_packet()) is not None:
        packets.append(_wire(p))
    for _ in packets:
        lib.get_spy_data()
    return packets


def _wire(p: PacketRecord) -> bytes:
    return bytes(p.PacketBytes[:p.NumOfBytes])


def encode(to: Optional[int], data: Data = b"", *, edm: int = 4, ack: int = 1, cmd: int = 0,
           source: Optional[int] = 1, library: Optional[Library] = None) -> bytes:
    """The packet the library builds from these fields, on its default instance (whose own
    address is restored afterwards): `to` and `source` are addresses
    (0..0xFFFFFF, 0 is broadcast, None for none), `data` up to 512 bytes, DB1 first. A data
    count the header cannot express (9..15, 17..31, ...) is padded with zero bytes to the next
    one it can. EDM 1 sends the packet three times; encode() returns it once.

    Raises ValueError or TypeError for a value out of range; then nothing is queued."""
    record = tx_record(to, data, edm, ack, cmd, source)
    lib = library or load()
    with lib.lock:
        previous = lib.my_address()
        try:
            return queue_and_take(lib, record, source)[0]
        finally:
            lib.set_my_address(previous)


def decode(raw: Union[bytes, bytearray, memoryview], *,
           library: Optional[Library] = None) -> Packet:
    """The packet in `raw`, which must be exactly one packet, decoded and checked by the
    library's default instance. A packet that fails its error check comes back with ok False.
    Links receive on instances of their own, so decoding never disturbs one.

    Raises DecodeError when `raw` is not one whole packet (then the library is not touched)."""
    raw = bytes(raw)
    if len(raw) < 3:
        raise DecodeError(f"{len(raw)} bytes are too short for a packet (at least 3)")
    if raw[0] != SYNC_BYTE:
        raise DecodeError(f"a packet starts with the sync byte 54, not {raw[0]:02X}")
    n = packet_length(raw[1], raw[2])
    if len(raw) != n:
        raise DecodeError(f"the header {raw[1]:02X} {raw[2]:02X} announces a packet of {n} "
                          f"bytes, {len(raw)} given")
    lib = library or load()
    with lib.lock:
        # Whatever the default receiver was collecting (bytes fed to it directly) is dropped,
        # so that the packet is framed from its own sync byte.
        lib.rx_line_quiet()
        packets = feed(lib, raw)
    # Sync byte first and the announced length: the receiver completes it at the last byte.
    assert len(packets) == 1 and not lib.pending
    return packets[0]


def statistics(library: Optional[Library] = None) -> Statistics:
    """The counters of the library's default instance: what encode() and decode() did, and
    whatever else used the default instance (Links count on their own: Link.statistics())."""
    return (library or load()).statistics()

