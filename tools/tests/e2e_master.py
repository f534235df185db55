"""The bus master on a live bus, over real pseudo-terminals: the faults that made it give results
that look right and are wrong. A late answer taken as the next request's; EDM 1 answers colliding
with the next request; sends lost in a line that is slow to read; a stray sync byte that deafens
the receiver; a request without a result when its device goes away. Times are never asserted;
a sleep here only makes the silence on the line that a fault consists of."""

import json
import os
import re
import signal
import subprocess
import sys
import time

import kivotest
from kivotest import expect, open_raw, read_exactly, start_line

KIVO = sys.argv[1]


def encode(*args):
    code, out, err = kivotest.run([KIVO, "encode", *args])
    expect(code == 0, err)
    return [bytes.fromhex(line) for line in out.splitlines()]


def session_lines(device, requests, *options):
    """kivo session over `requests`; returns (exit code, parsed result lines, stderr)."""
    text = "".join(json.dumps(r) + "\n" for r in requests)
    code, out, err = kivotest.run([KIVO, "session", device, *options], stdin=text)
    return code, [json.loads(x) for x in out.splitlines()], err


def line_totals(line):
    """The line's per-end report, after it was stopped: {path: (sent, collided, received)}."""
    ends = {}
    for text in line.lines["stderr"]:
        m = re.match(r"kivo line: (\S+): (\d+) bytes sent, (\d+) collided; (\d+) received", text)
        if m:
            ends[m[1]] = tuple(int(x) for x in m.groups()[1:])
    return ends


def test_a_late_answer_is_reported_late_and_never_taken_as_the_next_answer():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4", "--delay", "300"])
        node.wait_line(r"listening", "stderr")
        code, results, err = session_lines(b, [
            {"id": "w", "to": 4, "data": [7], "wait": 100},
            {"id": "r", "to": 4, "cmd": 1, "data": [128], "wait": 1000},
            {"id": "r2", "to": 4, "cmd": 1, "wait": 1000},
        ])
        expect(code == 0, err)
        by = [(r.get("id"), r["result"]) for r in results]
        # w's echo comes while r waits: it is w's, late; r gets its own answer, the value 7.
        expect(by == [("w", "timeout"), ("w", "late"), ("r", "answer"), ("r2", "answer")], results)
        late, answer = results[1], results[2]
        expect(late["packet"]["cmd"] == 0 and late["packet"]["data"] == [7], late)
        expect(answer["packet"]["cmd"] == 1 and answer["packet"]["data"] == [7], answer)
        node.stop()
        line.stop()


def test_edm1_polling_answers_each_triple_once_without_collisions():
    nodes = 12
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2, "--baud", "9600")
        node = children.start([KIVO, "node", a, "--address", f"1-{nodes}", "--baud", "9600"])
        node.wait_line(r"listening", "stderr")
        requests = []
        for to in range(1, nodes + 1):
            requests.append({"id": f"w{to}", "to": to, "edm": 1, "data": [0x10 + to]})
            requests.append({"id": f"r{to}", "to": to, "edm": 1, "cmd": 1, "data": [128]})
        code, results, err = session_lines(b, requests, "--from", "200", "--baud", "9600")
        expect(code == 0 and len(results) == len(requests), (code, results, err))
        for req, res in zip(requests, results):
            expect(res["id"] == req["id"] and res["result"] == "answer", (req, res))
            # All three copies arrive on an idle machine; on a loaded one the line's relay can
            # pause inside a copy for longer than the gap, which cuts that copy: two still agree.
            expect(res["copies"] >= 2 and res["agreed"] == res["copies"], res)
            expect(res["packet"]["source"] == req["to"] and
                   res["packet"]["data"] == [0x10 + req["to"]], (req, res))
        expect(node.stop() == 0, node.lines["stderr"])
        # One request per triple, one answer per request.
        for to in range(1, nodes + 1):
            expect(f"kivo node: node {to}: 2 requests, 2 answered, 0 silent, 0 bad checks\n"
                   in node.lines["stderr"], node.lines["stderr"])
        expect(line.stop() == 0, "line exit code")
        ends = line_totals(line)
        # Each request and each answer: three copies of 7 bytes with their preambles; no byte
        # collided.
        expect(ends[a] == (2 * nodes * 3 * 7, 0, 2 * nodes * 3 * 7) and
               ends[b] == (2 * nodes * 3 * 7, 0, 2 * nodes * 3 * 7), ends)


def test_twenty_sends_into_a_stopped_line_all_arrive():
    """The longest packets: while the line is stopped they fill its end's read buffer, and the
    rest waits in the pseudo-terminal for the line to read it."""
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        monitor = children.start([KIVO, "monitor", a, "--json"])
        monitor.wait_line(r"listening", "stderr")
        os.kill(line.proc.pid, signal.SIGSTOP)
        try:
            for i in range(20):
                code, out, err = kivotest.run([KIVO, "send", b, "--to", "4", *[str(i)] * 512])
                expect(code == 0 and out.count("\n") == 1, (i, code, err))
        finally:
            os.kill(line.proc.pid, signal.SIGCONT)
        for i in range(20):
            got = json.loads(monitor.wait_line(r'"source"'))
            expect(got["data"] == [i] * 512, (i, got["data"][:4]))
        monitor.stop()
        line.stop()


def test_a_stray_sync_byte_before_an_answer_or_a_request_deafens_no_receiver():
    with kivotest.Children() as children:
        line, (a, b, c) = start_line(children, KIVO, 3)
        fa = open_raw(a)
        try:
            # The master's side: noise of value 0x54 during the node's turnaround, then, after a
            # pause, the answer.
            sender = children.start([KIVO, "send", b, "--to", "6", "--wait", "20000", "9"])
            request = encode("--to", "6", "9")[0]
            expect(read_exactly(fa, 1 + len(request)) == b"M" + request, "the request")
            os.write(fa, b"\x54")
            time.sleep(0.05)  # the line is quiet
            os.write(fa, b"M" + encode("--to", "1", "--from", "6", "9")[0])
            sender.wait_line(r"\| 00006 \| 00001 \| 4 \| 1 \| 0 \| 009 $")
            expect(sender.stop() == 0, sender.lines)
        finally:
            os.close(fa)
        # A node's side: the same noise before a request.
        node = children.start([KIVO, "node", a, "--address", "6"])
        node.wait_line(r"listening", "stderr")
        fc = open_raw(c)
        try:
            os.write(fc, b"\x54")
            time.sleep(0.05)
        finally:
            os.close(fc)
        code, out, err = kivotest.run([KIVO, "send", b, "--to", "6", "--cmd", "1", "--wait",
                                       "20000", "0"])
        expect(code == 0 and out.splitlines()[1].endswith("| 00006 | 00001 | 4 | 1 | 1 | 000 "),
               (code, out, err))
        node.stop()
        line.stop()


def test_a_request_in_flight_when_the_device_goes_away_gets_an_error_result():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        sess = children.start([KIVO, "session", b], stdin=subprocess.PIPE)
        sess.wait_line(r"ready", "stderr")
        fa = open_raw(a)
        try:
            sess.proc.stdin.write(json.dumps({"id": 3, "to": 4, "wait": 600000}) + "\n")
            sess.proc.stdin.flush()
            read_exactly(fa, 1 + len(encode("--to", "4")[0]))  # it is in flight
        finally:
            os.close(fa)
        line.stop()  # the line's ends go with it
        result = json.loads(sess.wait_line(r"^\{"))
        expect(result["id"] == 3 and result["result"] == "error" and
               "has gone" in result["error"], result)
        expect(sess.stop() == 1, sess.lines)


def test_retries_give_each_attempt_in_the_result():
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4", "--no-answer", "0.6",
                               "--seed", "3"])
        node.wait_line(r"listening", "stderr")
        requests = [{"id": i, "to": 4, "cmd": 1, "wait": 200, "retries": 20} for i in range(6)]
        code, results, err = session_lines(b, requests)
        expect(code == 0 and len(results) == 6, (code, results, err))
        attempts = 0
        for r in results:
            kinds = [x["result"] for x in r["attempts"]]
            expect(r["result"] == "answer" and kinds[-1] == "answer" and
                   set(kinds[:-1]) <= {"timeout"}, r)
            attempts += len(kinds)
        expect(attempts > 6, f"no attempt went unanswered: {results}")
        # A request that gave up lists every attempt; one without "retries" has no list.
        code, results, err = session_lines(b, [{"id": "x", "to": 9, "wait": 50, "retries": 2},
                                               {"id": "y", "to": 9, "wait": 50}])
        expect([r["result"] for r in results] == ["timeout", "timeout"] and
               [x["result"] for x in results[0]["attempts"]] == ["timeout"] * 3 and
               "attempts" not in results[1], results)
        # kivo send --retries says how it went.
        code, out, err = kivotest.run([KIVO, "send", b, "--to", "9", "--wait", "50",
                                       "--retries", "1"])
        expect(code == 1 and "(2 attempts)" in err and out.count("\n") == 2, (code, out, err))
        node.stop()
        line.stop()


kivotest.main([test_a_late_answer_is_reported_late_and_never_taken_as_the_next_answer,
               test_edm1_polling_answers_each_triple_once_without_collisions,
               test_twenty_sends_into_a_stopped_line_all_arrive,
               test_a_stray_sync_byte_before_an_answer_or_a_request_deafens_no_receiver,
               test_a_request_in_flight_when_the_device_goes_away_gets_an_error_result,
               test_retries_give_each_attempt_in_the_result])
