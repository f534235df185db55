"""Every program that writes packets in JSON writes the one packet object of docs/json.md:
`kivo monitor --json` in the library's view and in the analyzer's (every status), `kivo send
--json`, `kivo node --json` and `kivo session` (answers and unsolicited packets), each object
checked against docs/packet.schema.json. The gateway's are checked in gateway_e2e.py.

Needs Debian's python3-jsonschema (scripts/setup.sh base).
"""

import json
import os
import sys

import kivotest
from kivotest import expect, open_raw, start_line

KIVO = sys.argv[1]


def encode(*args):
    code, out, err = kivotest.run([KIVO, "encode", *args])
    expect(code == 0, f"encode {args}: {err}")
    return bytes.fromhex(out.splitlines()[0])


def objects(lines):
    return [json.loads(l) for l in lines if l.startswith("{")]


def test_every_program_writes_the_packet_object():
    check = kivotest.packet_checker()
    with kivotest.Children() as children:
        line, (n, s, m, a, x) = start_line(children, KIVO, 5)
        node = children.start([KIVO, "node", n, "--address", "4", "--json"])
        node.wait_line(r"listening on", "stderr")
        monitor = children.start([KIVO, "monitor", m, "--json"])
        monitor.wait_line(r"listening on", "stderr")
        analyzer = children.start([KIVO, "monitor", a, "--json", "--all"])
        analyzer.wait_line(r"listening on", "stderr")

        code, out, err = kivotest.run([KIVO, "send", s, "--to", "4", "--wait", "5000",
                                       "--json", "7"])
        expect(code == 0, f"send: {code} {err}")
        sent = objects(out.splitlines())
        expect([o.get("direction") for o in sent] == ["out", "in"], sent)

        # A session's answer, and a packet no request asked for, which --unsolicited shows.
        session = children.start([KIVO, "session", s, "--unsolicited"], stdin=-1)
        session.wait_line(r"ready", "stderr")
        session.proc.stdin.write(json.dumps({"id": 1, "to": 4, "data": [9]}) + "\n")
        session.proc.stdin.flush()
        answered = json.loads(session.wait_line(r'"result":"answer"'))
        good = encode("--to", "1", "--from", "9", "5")
        fd = open_raw(x)
        try:
            os.write(fd, b"M" + good)
            unsolicited = json.loads(session.wait_line(r'"result":"unsolicited"'))
            # Every other event of the analyzer: junk, a packet whose check fails, one cut short
            # (the line goes quiet after it).
            bad = bytearray(good)
            bad[5] ^= 0x01
            os.write(fd, b"\x01\x02" + bytes(bad) + good[:4])
            for status in ("junk", "rejected", "cut"):
                analyzer.wait_line(rf'"status":"{status}"')
        finally:
            os.close(fd)
        session.proc.stdin.close()
        expect(session.stop() == 0, f"session: {session.lines['stderr']}")
        # The monitor has seen the request and answer of send and session, and the packet.
        for _ in range(5):
            monitor.wait_line(r'"status":"good"')

        expect(monitor.stop() == 0 and analyzer.stop() == 0 and node.stop() == 0,
               "a program did not end cleanly")
        seen = {
            "send": sent,
            "session": [answered["packet"], unsolicited["packet"]],
            "node": [o for o in objects(node.lines["stdout"]) if "statistics" not in o],
            "monitor": [o for o in objects(monitor.lines["stdout"]) if "statistics" not in o],
            "monitor --all": [o for o in objects(analyzer.lines["stdout"]) if "analyzer" not in o],
        }
        for program, packets in seen.items():
            expect(packets, f"{program} wrote no packet")
            for p in packets:
                check(p, program)
        statuses = {p["status"] for p in seen["monitor --all"]}
        expect(statuses == {"good", "preamble", "junk", "rejected", "cut"}, statuses)
        expect(unsolicited["packet"]["raw"] == good.hex(" ").upper(), unsolicited)
        line.stop()


def test_the_schema_refuses_what_is_not_a_packet_object():
    check = kivotest.packet_checker()
    good = {"time": "2026-01-02T14:05:09.123456+01:00", "status": "good", "source": 1,
            "destination": 4, "edm": 4, "ack": 1, "cmd": 0, "data": [7], "length": 8,
            "raw": "54 51 41 04 01 07 38 5D"}
    check(good, "the documented example")
    wrong = [
        {"time": "2026-01-02T14:05:09.123+01:00"},  # milliseconds only
        {"status": "fine"},
        {"data": [256]},
        {"length": 7},  # not the byte count of raw
        {"raw": "54 51 41 04 01 07 38 5d"},
        {"announced": 8},  # only a cut packet has one
        {"src": 1},  # unknown member
    ]
    for change in wrong:
        try:
            check({**good, **change}, "changed")
        except kivotest.TestFailure:
            continue
        raise kivotest.TestFailure(f"the schema took {change}")


if __name__ == "__main__":
    kivotest.main([test_the_schema_refuses_what_is_not_a_packet_object,
                   test_every_program_writes_the_packet_object])
