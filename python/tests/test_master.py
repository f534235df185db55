"""The master's rules (kivo._master) against the table of cases the kivo tools' tests read too:
the same packets fit the same requests, the same sequences give the same results."""

from __future__ import annotations

import json
from datetime import datetime
from fractions import Fraction
from pathlib import Path
from typing import Any, Optional

import pytest

from kivo import Packet
from kivo._master import Master, Request, Result, is_answer

CASES = json.loads((Path(__file__).resolve().parents[2] / "tests" / "vectors" /
                    "answer_matching.json").read_text())
# Milliseconds as exact fractions of a second, so that sums of times compare as the table means.
MS = Fraction(1, 1000)


def address(fields: dict[str, Any], name: str, default: int) -> Optional[int]:
    value = fields.get(name, default)
    return None if value == -1 else value


def request(r: dict[str, Any]) -> Request:
    return Request(address(r, "to", 0), address(r, "from", 1), r.get("edm", 4), r.get("ack", 1),
                   r.get("cmd", 0), bytes(r.get("data", [])))


def packet(p: dict[str, Any]) -> Packet:
    source, destination = address(p, "source", 4), address(p, "destination", 1)
    edm, ack, cmd, data = p.get("edm", 4), p.get("ack", 1), p.get("cmd", 0), bytes(p.get("data", []))
    # The raw bytes stand for the contents, which is all the copies of an answer are compared by.
    raw = bytes([0x54, (-1 if source is None else source) & 0xFF,
                 (-1 if destination is None else destination) & 0xFF,
                 edm << 4 | ack << 1 | cmd]) + data
    return Packet(destination, source, data, edm, ack, cmd, True, raw, datetime.now())


@pytest.mark.parametrize("case", CASES["fits"], ids=[c["case"] for c in CASES["fits"]])
def test_a_packet_fits_as_the_table_says(case: dict[str, Any]) -> None:
    assert is_answer(request(case["request"]), case["sent"] * MS, packet(case["packet"]),
                     case["completed"] * MS) is case["answer"]


@pytest.mark.parametrize("sequence", CASES["sequences"],
                         ids=[s["case"] for s in CASES["sequences"]])
def test_a_sequence_runs_as_the_table_says(sequence: dict[str, Any]) -> None:
    did: list[list[Any]] = []
    results: list[Result] = []
    now: Any = 0
    current: Any = None

    def send(_: Request) -> Any:
        did.append(["send", current])
        return now

    def emit(r: Result) -> None:
        did.append([r.result, r.id])
        results.append(r)

    master = Master(9600, 4 * MS, send, emit)  # type: ignore[arg-type]  # exact times
    for step in sequence["steps"]:
        now = step["at"] * MS
        did.clear()
        results.clear()
        if "submit" in step:
            s = step["submit"]
            current = s["id"]
            master.submit(current, request(s), s.get("wait", 1000) * MS, s.get("retries", 0))
        elif "packet" in step:
            master.on_bytes()
            master.on_packet(packet(step["packet"]), now)
        elif "bytes" in step:
            master.on_bytes()
        elif "quiet" in step:
            master.on_quiet()
        master.tick(now)
        where = f"at {step['at']} ms"
        assert did == [e[:2] for e in step["expect"]], where
        got = iter(results)
        for e in step["expect"]:
            if e[0] == "send":
                continue
            r = next(got)
            details = e[2] if len(e) > 2 else {}
            if "data" in details:
                assert r.packet is not None and r.packet.data == bytes(details["data"]), where
            assert r.copies == details.get("copies", r.copies), where
            assert r.agreed == details.get("agreed", r.agreed), where
            if "attempts" in details:
                assert [a.result for a in r.attempts] == details["attempts"], where
