"""The four records that cross the library's boundary, byte for byte as kivo.h lays them out.

Every record uses 4-byte packing, so that the 8-byte DateTime of PacketRecord sits at offset
1044. The layout is checked once at import: a record that does not match the library's would
let the library write past it, so a mismatch stops the import instead of corrupting memory.
"""

from __future__ import annotations

import ctypes as c
import datetime

# DateTime: days since 1899-12-30 as the whole part, the local time of day as the fraction.
DATETIME_EPOCH = datetime.datetime(1899, 12, 30)


def datetime_from_days(days: float) -> datetime.datetime:
    """A DateTime value of the library as a naive local datetime."""
    return DATETIME_EPOCH + datetime.timedelta(days=days)


class TXDataRecord(c.Structure):
    """What SendData reads; it writes back the clamped address and the rounded count."""

    _pack_ = 4
    _fields_ = [
        ("DestinationAddress", c.c_int32),
        ("DataBytes", c.c_uint8 * 512),
        ("NumOfDataBytes", c.c_int16),
        ("EDM", c.c_uint8),
        ("ACK", c.c_uint8),
        ("CMD", c.c_uint8),
    ]


class RXDataRecord(c.Structure):
    """One decoded packet, as GetRXData and GetSPYData fill it."""

    _pack_ = 4
    _fields_ = [
        ("DestinationAddress", c.c_int32),
        ("SourceAddress", c.c_int32),
        ("DataBytes", c.c_uint8 * 512),
        ("NumOfDataBytes", c.c_int16),
        ("EDM", c.c_uint8),
        ("ACK", c.c_uint8),
        ("CMD", c.c_uint8),
        ("Time", c.c_double),
    ]


class PacketRecord(c.Structure):
    """One packet as bytes on the wire, sync byte first, as GetTXPacket fills it."""

    _pack_ = 4
    _fields_ = [
        ("NumOfBytes", c.c_int16),
        ("PacketBytes", c.c_uint8 * 1042),
        ("Time", c.c_double),
    ]


class StatisticsRecord(c.Structure):
    """The library's counters; each is a signed 32-bit value that wraps on overflow."""

    _pack_ = 4
    _fields_ = [
        ("RejectedPackets", c.c_int32),
        ("TransmittedPackets", c.c_int32),
        ("ReceivedPackets", c.c_int32),
        ("TotalPackets", c.c_int32),
        ("RejectedBytes", c.c_int32),
        ("TransmittedBytes", c.c_int32),
        ("ReceivedBytes", c.c_int32),
        ("TotalBytes", c.c_int32),
        ("StatisticsSince", c.c_double),
    ]


# (record, size, {field: offset}) exactly as the library's header fixes them.
LAYOUTS: tuple[tuple[type[c.Structure], int, dict[str, int]], ...] = (
    (TXDataRecord, 524, {"DestinationAddress": 0, "DataBytes": 4, "NumOfDataBytes": 516,
                         "EDM": 518, "ACK": 519, "CMD": 520}),
    (RXDataRecord, 536, {"DestinationAddress": 0, "SourceAddress": 4, "DataBytes": 8,
                         "NumOfDataBytes": 520, "EDM": 522, "ACK": 523, "CMD": 524,
                         "Time": 528}),
    (PacketRecord, 1052, {"NumOfBytes": 0, "PacketBytes": 2, "Time": 1044}),
    (StatisticsRecord, 40, {"RejectedPackets": 0, "TransmittedPackets": 4,
                            "ReceivedPackets": 8, "TotalPackets": 12, "RejectedBytes": 16,
                            "TransmittedBytes": 20, "ReceivedBytes": 24, "TotalBytes": 28,
                            "StatisticsSince": 32}),
)


def layout_errors() -> list[str]:
    """Every size and offset that differs from the library's layout; empty when all match."""
    errors = []
    for record, size, offsets in LAYOUTS:
        if c.sizeof(record) != size:
            errors.append(f"{record.__name__} is {c.sizeof(record)} bytes, must be {size}")
        for name, offset in offsets.items():
            actual = getattr(record, name).offset
            if actual != offset:
                errors.append(f"{record.__name__}.{name} sits at offset {actual}, "
                              f"must sit at {offset}")
    return errors


_errors = layout_errors()
if _errors:
    raise ImportError("kivo records do not match the library's layout: " + "; ".join(_errors))
