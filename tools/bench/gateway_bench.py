#!/usr/bin/env python3
"""Gateway benchmark: packets from a paced `kivo line` carried by one `kivo gateway` through a
mosquitto broker to a subscriber. A writer puts packets on one end of the line as fast as the
line takes them; the gateway listens on the second end and `kivo monitor --all --json` on the
third, both with the analyzer's time stamp (the packet's first byte) in each JSON object.

It prints the packets per second that reach the subscriber beside the line's own rate (bytes x
10 bit times per packet), the time from each packet's time stamp (when its first read bytes
arrived) to the moment its reader has the object, and the latency the gateway path adds: the
subscriber's arrival of each packet less the monitor reader's arrival of the same packet, which
left the line at the same moment. Medians and 99th percentiles of one run.

    tools/bench/gateway_bench.py build/bench/tools/kivo [--baud 115200] [--packets 5000]
"""

import argparse
import datetime
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

import paho.mqtt.client as mqtt

from processes import LIMIT, stop


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1)


def wait_stderr(proc, text, what):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        line = proc.stderr.readline()
        if not line:
            raise SystemExit(f"gateway_bench: {what} ended")
        if text in line:
            return
    raise SystemExit(f"gateway_bench: {what} did not say {text!r}")


def stamp(obj):
    return datetime.datetime.fromisoformat(obj["time"]).timestamp()


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivo")
    ap.add_argument("--baud", type=int, default=115200,
                    help="line speed; 0: an unpaced line, for the gateway's own ceiling")
    ap.add_argument("--packets", type=int, default=5000)
    args = ap.parse_args()
    kivo, n = args.kivo, args.packets

    # 256 packets to node 4, told apart by their data byte; 8 bytes each.
    packets = []
    for i in range(256):
        out = subprocess.run([kivo, "encode", "--to", "4", str(i)], capture_output=True,
                             text=True, check=True, timeout=LIMIT).stdout
        packets.append(bytes.fromhex(out))
    wire_s = len(packets[0]) * 10 / args.baud if args.baud else 0.0
    paced = ["--baud", str(args.baud)] if args.baud else []

    procs = []
    received = []  # (arrival time, object)
    monitored = []
    done = threading.Event()
    lock = threading.Lock()
    with tempfile.TemporaryDirectory() as d:
        try:
            port = free_port()
            conf = os.path.join(d, "mosquitto.conf")
            with open(conf, "w") as f:
                f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n"
                        "max_queued_messages 0\nlog_dest stderr\nlog_type information\n")
            broker = start(["mosquitto", "-c", conf])
            procs.append(broker)
            wait_stderr(broker, " running", "mosquitto")
            line = start([kivo, "line", "--ends", "3", *paced])
            procs.append(line)
            ends = [line.stdout.readline().strip() for _ in range(3)]
            gateway = start([kivo, "gateway", ends[1], "--broker", f"mqtt://127.0.0.1:{port}",
                             "--bus", "bench", *paced])
            procs.append(gateway)
            wait_stderr(gateway, "connected to", "kivo gateway")
            monitor = start([kivo, "monitor", ends[2], "--all", "--json", *paced])
            procs.append(monitor)
            wait_stderr(monitor, "listening", "kivo monitor")

            def on_message(c, u, m):
                t = time.time()
                obj = json.loads(m.payload)
                with lock:
                    received.append((t, obj))
                    if len(received) >= n:
                        done.set()
            sub = mqtt.Client(client_id="kivo-bench-sub", clean_session=True)
            subscribed = threading.Event()
            sub.on_connect = lambda c, u, f, rc: c.subscribe("kivo/bench/packets", qos=1)
            sub.on_subscribe = lambda c, u, mid, q: subscribed.set()
            sub.on_message = on_message
            sub.connect("127.0.0.1", port)
            sub.loop_start()
            if not subscribed.wait(LIMIT):
                raise SystemExit("gateway_bench: the subscriber did not subscribe")

            def read_monitor():
                for text in monitor.stdout:
                    t = time.time()
                    obj = json.loads(text)
                    if obj.get("status") == "good":
                        monitored.append((t, obj))
                        if len(monitored) >= n:
                            return
            reader = threading.Thread(target=read_monitor, daemon=True)
            reader.start()

            fd = os.open(ends[0], os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            # The line takes the bytes at its pace: writes block once its buffer is full.
            for k in range(n):
                os.write(fd, packets[k % 256])
            if not done.wait(LIMIT):
                raise SystemExit(f"gateway_bench: {len(received)} of {n} packets arrived")
            reader.join(LIMIT)
            os.close(fd)
            sub.loop_stop()
            sub.disconnect()
        finally:
            for p in reversed(procs):
                stop(p)

    good = [(t, o) for t, o in received if o["status"] == "good"]
    if len(good) != n:
        raise SystemExit(f"gateway_bench: {len(good)} good packets of {n}")
    order = [o["data"][0] for _, o in good]
    if order != [k % 256 for k in range(n)]:
        raise SystemExit("gateway_bench: packets arrived out of order or changed")
    span = good[-1][0] - good[0][0]
    rate = (n - 1) / span
    line_rate = 1 / wire_s if wire_s else float("inf")

    if len(monitored) != n:
        raise SystemExit(f"gateway_bench: the monitor saw {len(monitored)} good packets of {n}")
    mrate = (n - 1) / (monitored[-1][0] - monitored[0][0])
    # The k-th packet reaches both readers from the same line at the same time: the difference
    # of their arrivals is what the gateway, the broker and the subscriber's client add.
    extra = [(g[0] - m[0]) * 1000 for g, m in zip(good, monitored)]
    since = {name: [(t - stamp(o)) * 1000 for t, o in pairs]
             for name, pairs in (("gateway", good), ("monitor", monitored))}
    print(f"{n} packets of {len(packets[0])} bytes at "
          f"{f'{args.baud} baud' if args.baud else 'the unpaced line'}")
    print("| Path | Packets/s | Line's rate | Ratio | Time stamp to reader, median | p99 |")
    print("|---|---|---|---|---|---|")
    for name, label, r in (("gateway", "kivo gateway -> mosquitto -> subscriber", rate),
                           ("monitor", "kivo monitor --all --json -> pipe (reference)", mrate)):
        lat = since[name]
        line_text = f"{line_rate:,.0f} | {r / line_rate:.3f}" if wire_s else "- | -"
        print(f"| {label} | {r:,.0f} | {line_text} | "
              f"{statistics.median(lat):.2f} ms | {percentile(lat, 99):.2f} ms |")
    print(f"added by the gateway path over the monitor, per packet: median "
          f"{statistics.median(extra):.2f} ms, p99 {percentile(extra, 99):.2f} ms")


if __name__ == "__main__":
    main()
