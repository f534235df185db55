"""encode() and decode() through the library: the worked packets byte for byte, corruption at
every position, bad input refused before anything reaches the library, and a seeded random
round trip checked against both the library's decoder and `kivo decode`."""

from __future__ import annotations

import json
import os
import random
import subprocess
from typing import Any, Optional

import pytest

import kivo

Fields = tuple[Optional[int], Optional[int], bytes, int, int, int]

# (encode arguments, the packet on the wire)
WORKED: list[tuple[dict[str, Any], str]] = [
    ({"to": 4, "data": b"\x00"}, "54 51 41 04 01 00 48 BA"),  # the demo's Send button
    ({"to": 4, "data": b"\x00", "edm": 2}, "54 51 21 04 01 00 77"),
    ({"to": 4, "data": b"\x00", "edm": 3}, "54 51 31 04 01 00 2E"),
    ({"to": 300, "data": b"\x07", "edm": 0, "ack": 0, "source": 5}, "54 90 01 01 2C 05 07"),
    ({"to": None, "edm": 2, "ack": 0, "source": None}, "54 00 20 20"),
    ({"to": 4, "data": b"\x11\x22\x33", "edm": 0}, "54 51 03 04 01 33 22 11"),
    ({"to": 0x123456, "source": 65535, "edm": 0}, "54 E1 00 12 34 56 FF FF"),
    ({"to": 4, "data": b"\x80", "edm": 0, "cmd": 1}, "54 51 81 04 01 80"),
    ({"to": 0, "data": b"\x07", "edm": 0, "ack": 3, "source": 255}, "54 53 01 00 FF 07"),
]


def fields(p: kivo.Packet) -> Fields:
    return (p.destination, p.source, p.data, p.edm, p.ack, p.cmd)


def expected_fields(args: dict[str, Any]) -> Fields:
    return (args["to"], args.get("source", 1), bytes(args.get("data", b"")), args.get("edm", 4),
            args.get("ack", 1), args.get("cmd", 0))


@pytest.mark.parametrize("args,wire", WORKED)
def test_worked_packets_encode_and_decode_exactly(lib: kivo.Library, args: dict[str, Any],
                                                  wire: str) -> None:
    raw = bytes.fromhex(wire)
    assert kivo.encode(**args, library=lib) == raw
    p = kivo.decode(raw, library=lib)
    assert p.ok and p.raw == raw
    assert fields(p) == expected_fields(args)


def test_every_corrupted_byte_and_bit_is_rejected_or_refused(lib: kivo.Library) -> None:
    for edm in (2, 3, 4, 5):
        good = kivo.encode(to=0x1234, data=bytes(range(1, 17)), edm=edm, source=77, library=lib)
        for at in range(len(good)):
            for bit in range(8):
                bad = bytearray(good)
                bad[at] ^= 1 << bit
                where = f"EDM {edm}, byte {at}, bit {bit}"
                before = lib.statistics()
                try:
                    p = kivo.decode(bytes(bad), library=lib)
                except kivo.DecodeError:
                    # Only the sync byte or a header bit that changes the length gets here,
                    # and then the library has seen nothing.
                    assert at < 3, where
                    assert lib.statistics() == before, where
                    continue
                assert not p.ok, where
                assert lib.statistics().rejected_packets == before.rejected_packets + 1, where


@pytest.mark.parametrize("raw,message", [
    (b"", "too short"),
    (b"\x54\x51", "too short"),
    (bytes.fromhex("55 51 41 04 01 00 48 BA"), "sync byte 54, not 55"),
    (bytes.fromhex("54 51 41 04 01 00 48"), "announces a packet of 8 bytes, 7 given"),
    (bytes.fromhex("54 51 41 04 01 00 48 BA 00"), "8 bytes, 9 given"),
    (bytes.fromhex("4D 54 51 41 04 01 00 48 BA"), "not 4D"),
])
def test_decode_refuses_what_is_not_one_packet(lib: kivo.Library, raw: bytes,
                                               message: str) -> None:
    before = lib.statistics()
    with pytest.raises(kivo.DecodeError, match=message):
        kivo.decode(raw, library=lib)
    assert lib.statistics() == before  # the receiver saw none of it


BAD_ARGUMENTS: list[tuple[dict[str, Any], type[Exception], str]] = [
    ({"to": 4, "data": bytes(513)}, ValueError, "513 bytes"),
    ({"to": -1}, ValueError, "to=-1 is out of range"),
    ({"to": 0x1000000}, ValueError, "to=16777216 is out of range"),
    ({"to": 2**40}, ValueError, "out of range"),
    ({"to": "4"}, TypeError, "to must be an int"),
    ({"to": 4, "source": -5}, ValueError, "source=-5"),
    ({"to": 4, "edm": 8}, ValueError, "edm=8"),
    ({"to": 4, "ack": 4}, ValueError, "ack=4"),
    ({"to": 4, "cmd": 2}, ValueError, "cmd=2"),
    ({"to": 4, "data": [1, 256]}, ValueError, "byte values"),
    ({"to": 4, "data": 5}, TypeError, "data must be bytes"),
]


@pytest.mark.parametrize("args,error,message", BAD_ARGUMENTS)
def test_encode_refuses_values_out_of_range(lib: kivo.Library, args: dict[str, Any],
                                            error: type[Exception], message: str) -> None:
    before = lib.statistics()
    with pytest.raises(error, match=message):
        kivo.encode(**args, library=lib)
    assert lib.statistics() == before  # nothing was queued or handed out


def test_statistics_count_what_encode_and_decode_did(lib: kivo.Library) -> None:
    before = lib.statistics()
    raw = kivo.encode(to=4, data=b"\x07", edm=1, library=lib)  # EDM 1: queued three times
    after = kivo.statistics(lib)
    assert after.transmitted_packets - before.transmitted_packets == 3
    assert after.transmitted_bytes - before.transmitted_bytes == 3 * len(raw)
    kivo.decode(raw, library=lib)
    final = kivo.statistics(lib)
    assert final.total_packets - after.total_packets == 1
    assert final.total_bytes - after.total_bytes == len(raw)


def random_address(rng: random.Random) -> Optional[int]:
    return rng.choice([None, 0, rng.randint(1, 255), rng.randint(256, 65535),
                       rng.randint(65536, 0xFFFFFF)])


SENT_COUNTS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128, 256, 512)


def test_random_round_trip_through_library_and_kivo_decode(lib: kivo.Library,
                                                           kivo_bin: str) -> None:
    seed = int(os.environ.get("KIVO_SEED", random.randrange(2**32)))
    rng = random.Random(seed)
    cases = []
    for _ in range(300):
        data = rng.randbytes(rng.choice([rng.randint(0, 16), rng.randint(0, 512)]))
        args: dict[str, Any] = {"to": random_address(rng), "source": random_address(rng),
                                "data": data, "edm": rng.randint(0, 7), "ack": rng.randint(0, 3),
                                "cmd": rng.randint(0, 1)}
        raw = kivo.encode(**args, library=lib)
        # A count the header cannot express goes out padded with zeros to the next one.
        sent = next(n for n in SENT_COUNTS if n >= len(data))
        want = expected_fields({**args, "data": data + bytes(sent - len(data))})
        p = kivo.decode(raw, library=lib)
        assert p.ok and fields(p) == want, f"seed {seed}: {args}"
        if args["edm"] in (2, 3, 4, 5):
            # The last check byte broken: rejected, and its fields read as the header says.
            bad = kivo.decode(raw[:-1] + bytes([raw[-1] ^ 0xFF]), library=lib)
            assert not bad.ok and fields(bad) == want, f"seed {seed}: {args}"
        cases.append((raw, want))

    stream = "\n".join(raw.hex(" ") for raw, _ in cases)
    run = subprocess.run([kivo_bin, "decode", "--json"], input=stream, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, f"seed {seed}: {run.stderr}"
    objects = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(objects) == len(cases), f"seed {seed}"
    none = -1  # kivo decode's "no address"
    for o, (raw, want) in zip(objects, cases):
        got = (None if o["destination"] == none else o["destination"],
               None if o["source"] == none else o["source"], bytes(o["data"]), o["edm"],
               o["ack"], o["cmd"])
        assert got == want and o["raw"] == raw.hex(" ").upper(), f"seed {seed}: {o}"
