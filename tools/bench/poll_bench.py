#!/usr/bin/env python3
"""Polling benchmark: one host polls 250 simulated nodes in turn (Read, wait for the answer) over
a paced `kivo line`, the way a bus master scans its nodes. The host is `kivo session`, fed one
cycle of requests at a time; the nodes are one `kivo node` process. A warm-up cycle writes each
node a value of its own; the measured cycles read them back. For each run (baud rate and error
detection method) it prints the cycle time (median over the cycles) beside the line's lower
bound, the bytes on the wire times 10 bit times, and their ratio; it counts reads that got no
answer (lost) or another node's answer or value (wrong), and the bytes that collided on the line.
The line injects no faults, so every read must be answered with its node's value.

The wire time of one exchange counts what goes on the line, each packet after its one-byte
preamble: the request and the answer with EDM 4; with EDM 1 the request's three copies and the
answer's three copies, the six packets of a node that answers the triple once.

    tools/bench/poll_bench.py build/bench/tools/kivo [--nodes 250]
                              [--runs 9600:4:3,9600:1:3,115200:4:10]
"""

import argparse
import json
import re
import statistics
import subprocess
import sys
import time

from processes import stop


def start(argv, stdin=False):
    return subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)


def read_line(proc, what):
    line = proc.stdout.readline()
    if not line:
        raise SystemExit(f"poll_bench: {what} ended: {proc.stderr.read()}")
    return line


def value_of(address):
    """The value the warm-up writes to a node: one of its own, never 0 (the start value)."""
    return 1 + (address * 7) % 255


def run(kivo, baud, edm, nodes, cycles):
    procs = []
    try:
        line = start([kivo, "line", "--ends", "2", "--baud", str(baud)])
        procs.append(line)
        host_end = read_line(line, "kivo line").strip()
        node_end = read_line(line, "kivo line").strip()
        # The node's monitor lines are not wanted.
        node = subprocess.Popen([kivo, "node", node_end, "--address", f"1-{nodes}",
                                 "--baud", str(baud)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        procs.append(node)
        while "listening" not in node.stderr.readline():
            pass
        # The host's address is outside the nodes' range (a node never answers an address its
        # own process simulates) and fits one byte, like the nodes' own.
        session = start([kivo, "session", host_end, "--from", "254", "--wait", "2000",
                         "--baud", str(baud)], True)
        procs.append(session)
        copies = 3 if edm == 1 else 1

        def cycle(write):
            requests = "".join(
                json.dumps({"id": a, "to": a, "edm": edm, "cmd": 0, "data": [value_of(a)]}
                           if write else {"id": a, "to": a, "edm": edm, "cmd": 1, "data": [128]})
                + "\n" for a in range(1, nodes + 1))
            began = time.monotonic()
            session.stdin.write(requests)
            session.stdin.flush()
            # One result per request; a late answer to an earlier request comes as a line of its
            # own besides them (and the read it came in is then the one that lost its answer).
            results = []
            while len(results) < nodes:
                r = json.loads(read_line(session, "kivo session"))
                if r["result"] != "late":
                    results.append(r)
            took = time.monotonic() - began
            lost = sum(1 for r in results if r["result"] != "answer")
            wrong = sum(1 for r in results if r["result"] == "answer" and
                        (r.get("id") != r["packet"]["source"] or
                         r["packet"]["data"] != [value_of(r["id"])]))
            # A request and its answer have the same length: the same two addresses swapped,
            # one data byte each, the same check.
            wire = sum(2 * copies * (1 + len(r["packet"]["raw"].split())) for r in results
                       if r["result"] == "answer")
            return took, wire, lost, wrong

        # Warm-up: processes started, pages touched, every node written its value. A lost
        # answer here is a broken setup, not a figure: stop before the measured cycles.
        if cycle(True)[2:] != (0, 0):
            raise SystemExit(f"poll_bench: answers lost in the warm-up cycle at {baud} baud")
        times, wires, lost, wrong = [], [], 0, 0
        for _ in range(cycles):
            took, wire, missing, bad = cycle(False)
            times.append(took)
            wires.append(wire)
            lost += missing
            wrong += bad
        session.stdin.close()
        session.wait()
        stop(line)
        m = re.search(r", (\d+) collided", line.stderr.read())
        collided = int(m[1]) if m else -1
        cycle_s = statistics.median(times)
        bound_s = statistics.median(wires) * 10 / baud
        return cycle_s, bound_s, lost, wrong, collided
    finally:
        for p in reversed(procs):
            stop(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kivo")
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--runs", default="9600:4:3,9600:1:3,115200:4:10",
                    help="BAUD:EDM:CYCLES,... (median over the cycles, after one warm-up cycle)")
    args = ap.parse_args()
    print(f"{args.nodes} nodes polled in turn (Read, wait for the answer), one cycle each")
    print(f"{'baud':>7} | {'EDM':>3} | {'cycle':>9} | {'wire time':>9} | {'ratio':>6} | "
          f"{'lost':>4} | {'wrong':>5} | collided bytes")
    failed = False
    for item in args.runs.split(","):
        baud, edm, cycles = (int(x) for x in item.split(":"))
        cycle_s, bound_s, lost, wrong, collided = run(args.kivo, baud, edm, args.nodes, cycles)
        print(f"{baud:>7} | {edm:>3} | {cycle_s * 1000:>7.1f}ms | {bound_s * 1000:>7.1f}ms | "
              f"{cycle_s / bound_s:>6.3f} | {lost:>4} | {wrong:>5} | {collided}  "
              f"({args.nodes * cycles} reads)", flush=True)
        failed |= lost > 0 or wrong > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
