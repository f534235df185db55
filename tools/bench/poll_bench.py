#!/usr/bin/env python3
"""Polling benchmark: one host polls 250 simulated nodes in turn (Read, wait for the answer) over
a paced `kivo line`, the way a bus master scans its nodes. The host is `kivo session`, fed one
cycle of requests at a time; the nodes are one `kivo node` process. For each baud rate it prints
the cycle time (median over the cycles) beside the line's lower bound, the bytes on the wire times
10 bit times, and their ratio, and counts answers that did not come. The line injects no faults,
so every request must be answered.

    tools/bench/poll_bench.py build/bench/tools/kivo [--nodes 250] [--cycles 9600:3,115200:10]
"""

import argparse
import json
import statistics
import subprocess
import sys
import time

from processes import LIMIT, stop


def start(argv, stdin=False):
    return subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)


def read_line(proc, what):
    line = proc.stdout.readline()
    if not line:
        raise SystemExit(f"poll_bench: {what} ended: {proc.stderr.read()}")
    return line


def run(kivo, baud, nodes, cycles):
    procs = []
    try:
        line = start([kivo, "line", "--ends", "2", "--baud", str(baud)])
        procs.append(line)
        host_end = read_line(line, "kivo line").strip()
        node_end = read_line(line, "kivo line").strip()
        # The node's monitor lines are not wanted: --json output to a pipe that is drained.
        node = subprocess.Popen([kivo, "node", node_end, "--address", f"1-{nodes}"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        procs.append(node)
        while "listening" not in node.stderr.readline():
            pass
        # The host's address is outside the nodes' range (a node never answers an address its
        # own process simulates) and fits one byte, like the nodes' own.
        session = start([kivo, "session", host_end, "--from", "254", "--wait", "2000"], True)
        procs.append(session)

        def cycle():
            requests = "".join(json.dumps({"id": a, "to": a, "cmd": 1, "data": [128]}) + "\n"
                               for a in range(1, nodes + 1))
            began = time.monotonic()
            session.stdin.write(requests)
            session.stdin.flush()
            results = [json.loads(read_line(session, "kivo session")) for _ in range(nodes)]
            took = time.monotonic() - began
            lost = sum(1 for r in results if r["result"] != "answer")
            wrong = sum(1 for r in results if r["result"] == "answer" and
                        r["packet"]["source"] != r["id"])
            # On the wire: each request and each answer after its one-byte preamble. A request
            # and its answer have the same length: the same two addresses swapped, one data
            # byte each, the same check.
            wire = sum(2 * (1 + len(r["packet"]["raw"].split())) for r in results
                       if r["result"] == "answer")
            return took, wire, lost + wrong

        # Warm-up: processes started, pages touched. A lost answer here is a broken setup, not a
        # figure: stop before the measured cycles.
        if cycle()[2] != 0:
            raise SystemExit(f"poll_bench: answers lost in the warm-up cycle at {baud} baud")
        times, wires, lost = [], [], 0
        for _ in range(cycles):
            took, wire, bad = cycle()
            times.append(took)
            wires.append(wire)
            lost += bad
        cycle_s = statistics.median(times)
        bound_s = statistics.median(wires) * 10 / baud
        return cycle_s, bound_s, lost
    finally:
        for p in reversed(procs):
            stop(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kivo")
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--cycles", default="9600:3,115200:10",
                    help="BAUD:CYCLES,... (median over the cycles, after one warm-up cycle)")
    args = ap.parse_args()
    print(f"{args.nodes} nodes polled in turn (Read, wait for the answer), one cycle each")
    print(f"{'baud':>7} | {'cycle':>9} | {'wire time':>9} | {'ratio':>6} | answers lost")
    failed = False
    for item in args.cycles.split(","):
        baud, cycles = (int(x) for x in item.split(":"))
        cycle_s, bound_s, lost = run(args.kivo, baud, args.nodes, cycles)
        print(f"{baud:>7} | {cycle_s * 1000:>7.1f}ms | {bound_s * 1000:>7.1f}ms | "
              f"{cycle_s / bound_s:>6.3f} | {lost} of {args.nodes * cycles}", flush=True)
        failed |= lost > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
