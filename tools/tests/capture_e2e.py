"""Captures end to end over `kivo line`: `kivo capture` writes what a line carried, `kivo decode
--read` and `kivo monitor --read` read it back, `kivo replay` sends it again with its spacing,
and Wireshark's tshark reads it with the KIVO dissector and captures live through kivo-extcap.

usage: capture_e2e.py KIVO WIRESHARK_DIR   (the build tree's tools/wireshark: plugins/, extcap/)
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

import kivotest
from kivotest import expect, open_raw, start_line

KIVO = sys.argv[1]
WIRESHARK = os.path.abspath(sys.argv[2])
STATUSES = {"good", "rejected", "cut", "junk", "preamble"}


def start_capture(children, device, path, *more):
    cap = children.start([KIVO, "capture", device, "-w", path, *more])
    cap.wait_line(r"capturing", "stderr")
    return cap


def stop(child):
    code = child.stop()
    expect(code == 0, f"{child.argv[1]} exit {code}: {child.lines}")


def encode(*args):
    code, out, err = kivotest.run([KIVO, "encode", *args])
    expect(code == 0, f"encode {args}: {err}")
    return bytes.fromhex(out.splitlines()[0])


def decode(path):
    code, out, err = kivotest.run([KIVO, "decode", "--json", "--read", path])
    expect(code in (0, 1) and not err, f"decode --read: exit {code}, {err!r}")
    return [json.loads(l) for l in out.splitlines()]


def wait_events(path, count, limit=kivotest.LIMIT):
    """Decoded events of a capture that is still being written, once it holds `count`."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            events = decode(path)
        except (kivotest.TestFailure, json.JSONDecodeError):
            events = []
        if len(events) >= count:
            return events
        time.sleep(0.05)  # polling a file that another process writes, not synchronising
    raise kivotest.TestFailure(f"{path} never held {count} events")


def scripted_stream():
    """A stream with every kind of event: good packets of each check, one whose data byte was
    changed, one cut short and followed at once by an intact one, preambles and junk."""
    a = encode("--to", "4", "--edm", "4", "7")
    b = encode("--to", "1", "--from", "4", "--edm", "5", "1", "2", "3")
    c = encode("--to", "4", "--edm", "2", "9")
    d = encode("--to", "4", "--edm", "3", "10", "11")
    bad = bytearray(a)
    bad[5] ^= 0x20
    return [b"M" + a, b"M" + b, bytes(bad), a[:5] + c, b"\x01\x02" + d]


def write_scripted(device):
    """The scripted stream written into one end of a line."""
    fd = open_raw(device)
    try:
        for chunk in scripted_stream():
            os.write(fd, chunk)
    finally:
        os.close(fd)


def capture_scripted(children, path, *faults):
    line, (w, r) = start_line(children, KIVO, 2, *faults)
    cap = start_capture(children, r, path)
    write_scripted(w)
    return line, cap


def test_capture_reads_back_with_every_status():
    with kivotest.Children() as children, tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "line.pcapng")
        _, cap = capture_scripted(children, path)
        events = wait_events(path, 9)
        # Each preamble is a record of its own, and reads back as one.
        expect([e["raw"] for e in events if e["status"] == "preamble"] == ["4D", "4D"], events)
        stop(cap)
        expect({e["status"] for e in events} == STATUSES, f"statuses: {events}")
        rejected = [e for e in events if e["status"] == "rejected"][0]
        expect(rejected["data"] == [7 ^ 0x20] and rejected["check"] != rejected["expected"],
               f"rejected packet: {rejected}")
        cut = [e for e in events if e["status"] == "cut"][0]
        expect(cut["length"] == 5 and cut["announced"] == 8, f"cut packet: {cut}")
        # The packet right behind the cut one is found whole.
        after = events[events.index(cut) + 1]
        expect(after["status"] == "good" and after["edm"] == 2 and after["data"] == [9], after)

        code, out, err = kivotest.run([KIVO, "monitor", "--read", path, "--all", "--hex"])
        lines = [l for l in out.splitlines() if " | " in l]  # the counts follow the events
        expect(code == 0 and len(lines) == len(events), f"monitor --read: {code} {err} {out}")
        expect(" | cut: 5 of 8 bytes | 54 51 41 04 01" in lines[events.index(cut)], lines)


def test_live_monitor_shows_everything_and_counts_it():
    with kivotest.Children() as children:
        line, (w, r) = start_line(children, KIVO, 2)
        monitor = children.start([KIVO, "monitor", r, "--all", "--json", "--stats", "1"])
        monitor.wait_line(r"listening on", "stderr")
        write_scripted(w)
        for _ in range(9):
            monitor.wait_line(r'"status"')
        # The counts every second, while the monitor runs on.
        running = json.loads(monitor.wait_line(r'"analyzer"'))["analyzer"]
        expect(running["good"] == 4, f"counts while running {running}")
        stop(monitor)
        lines = [json.loads(l) for l in monitor.lines["stdout"]]
        events = [e for e in lines if "status" in e] + [lines[-1]]
        statuses = [e.get("status") for e in events[:-1]]
        expect(statuses == ["preamble", "good", "preamble", "good", "rejected", "cut", "good",
                            "junk", "good"], f"statuses {statuses}")
        counts = events[-1]["analyzer"]
        expect((counts["good"], counts["rejected"], counts["cut"], counts["junk_runs"],
                counts["junk_bytes"], counts["preambles"]) == (4, 1, 1, 1, 2, 2),
               f"counts {counts}")
        expect(counts["bytes"] == sum(len(c) for c in scripted_stream()), f"counts {counts}")


def tshark_env(tmp):
    """tshark with a home of its own whose personal plugin folder is the build tree's."""
    home = os.path.join(tmp, "home")
    plugins = os.path.join(home, ".local", "lib", "wireshark")
    os.makedirs(plugins)
    os.symlink(os.path.join(WIRESHARK, "plugins"), os.path.join(plugins, "plugins"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    return env


FIELDS = ["kivo.status", "kivo.source", "kivo.destination", "kivo.edm", "kivo.ack", "kivo.cmd",
          "kivo.data", "kivo.check", "kivo.check_expected", "kivo.length", "kivo.announced"]


def dissect(path, env):
    argv = ["tshark", "-r", path, "-T", "fields", "-E", "separator=/t"]
    for f in FIELDS:
        argv += ["-e", f]
    code, out, err = kivotest.run(argv, env=env)
    expect(code == 0, f"tshark: {code} {err}")
    return [dict(zip(FIELDS, l.split("\t"))) for l in out.splitlines()]


def test_dissector_gives_what_decode_gives():
    with kivotest.Children() as children, tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "line.pcapng")
        # The scripted stream, then an exchange with a node, all through a faulty line.
        line, (w, r, n) = start_line(children, KIVO, 3, "--flip", "0.004", "--drop", "0.002",
                                           "--insert", "0.002", "--seed", "16")
        cap = start_capture(children, r, path)
        node = children.start([KIVO, "node", n, "--address", "4"])
        node.wait_line(r"listening on", "stderr")
        write_scripted(w)
        for i in range(40):
            kivotest.run([KIVO, "send", w, "--to", "4", "--edm", str(2 + i % 4), "--wait", "300",
                          *[str((i * 7 + k) % 256) for k in range(1 + i % 9)]])
        stop(cap)
        events = decode(path)
        fields = dissect(path, tshark_env(tmp))
        expect(len(events) == len(fields) and len(events) > 40,
               f"{len(events)} events, {len(fields)} frames")
        expect({"good", "rejected", "junk", "preamble"} <= {e["status"] for e in events},
               f"statuses {set(e['status'] for e in events)}")
        for e, f in zip(events, fields):
            where = f"event {e} against frame {f}"
            expect(f["kivo.status"] == e["status"], where)
            expect(int(f["kivo.length"]) == e["length"], where)
            if e["status"] in ("good", "rejected"):
                for key in ("source", "destination", "edm", "ack", "cmd"):
                    expect(int(f["kivo." + key]) == e[key], where)
                expect(f["kivo.data"] == " ".join(str(b) for b in e["data"]), where)
            if e["status"] == "rejected":
                expect(f["kivo.check"] == e["check"], where)
                if e["expected"] is not None:
                    expect(f["kivo.check_expected"] == e["expected"], where)
            if e["status"] == "cut":
                expect(int(f["kivo.announced"]) == e["announced"], where)


def as_nobody(env, tmp):
    """tshark ignores its environment's extcap folder when run as root: run it as nobody, with
    the files it needs readable."""
    if os.geteuid() != 0:
        return [], env
    nobody = pwd.getpwnam("nobody")
    for root, dirs, files in os.walk(tmp):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), nobody.pw_uid, nobody.pw_gid)
    os.chown(tmp, nobody.pw_uid, nobody.pw_gid)
    return ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
            "--clear-groups"], env


def test_tshark_lists_and_captures_through_extcap():
    if not shutil.which("setpriv") and os.geteuid() == 0:
        raise kivotest.TestFailure("setpriv is missing (util-linux)")
    with kivotest.Children() as children, tempfile.TemporaryDirectory() as tmp:
        env = dict(tshark_env(tmp), WIRESHARK_EXTCAP_DIR=os.path.join(WIRESHARK, "extcap"))
        line, (w, r) = start_line(children, KIVO, 2)
        prefix, env = as_nobody(env, tmp)
        if prefix:
            os.chown(r, pwd.getpwnam("nobody").pw_uid, -1)  # the end nobody captures from
        code, out, err = kivotest.run([*prefix, "tshark", "-D"], env=env)
        expect(code == 0 and f"kivo:{r} (KIVO line on {r})" in out, f"tshark -D: {out} {err}")

        path = os.path.join(tmp, "live.pcapng")
        live = children.start([*prefix, "tshark", "-i", f"kivo:{r}", "-a", "duration:6",
                               "-w", path], env=env)
        live.wait_line(r"Capturing on", "stderr")
        sent = []
        fd = open_raw(w)
        try:
            while live.proc.poll() is None and len(sent) < 60:
                p = encode("--to", "4", str(len(sent)))
                os.write(fd, p)
                sent.append(p.hex(" ").upper())
                time.sleep(0.05)  # spacing of the traffic, not a synchronisation
        finally:
            os.close(fd)
        code = live.proc.wait(timeout=kivotest.LIMIT)
        expect(code == 0, f"tshark capture exit {code}: {live.lines}")
        got = [e["raw"] for e in decode(path) if e["status"] == "good"]
        # Everything sent from the first packet the capture holds on is in it, in order.
        expect(got and got[0] in sent, f"captured {got}, sent {sent}")
        first = sent.index(got[0])
        expect(got == sent[first:first + len(got)] and len(got) >= len(sent) - first - 1,
               f"captured {got}, sent {sent}")
        expect(len(got) >= 5, f"only {len(got)} of {len(sent)} packets captured")


def gaps(events):
    times = [e["time"] for e in events if e["status"] == "good"]
    return [micros(b) - micros(a) for a, b in zip(times, times[1:])]


def micros(iso):
    # "2026-01-02T14:05:09.123456+01:00": the clock part to the microsecond is enough here.
    clock = iso[11:26]
    h, m, s = clock.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * 1e6)


def test_replay_reproduces_packets_and_spacing():
    with kivotest.Children() as children, tempfile.TemporaryDirectory() as tmp:
        original = os.path.join(tmp, "original.pcapng")
        line, (w, r) = start_line(children, KIVO, 2)
        cap = start_capture(children, r, original)
        fd = open_raw(w)
        spacing = [0.3, 0.15, 0.45, 0.1]
        for i, pause in enumerate(spacing + [0]):
            os.write(fd, b"M" + encode("--to", "4", str(i)))
            time.sleep(pause)  # the spacing under test
        os.close(fd)
        first = wait_events(original, 10)
        stop(cap)

        for speed in ("1", "2"):
            again = os.path.join(tmp, f"replayed-{speed}.pcapng")
            line2, (w2, r2) = start_line(children, KIVO, 2)
            cap2 = start_capture(children, r2, again)
            code, out, err = kivotest.run([KIVO, "replay", original, w2, "--speed", speed])
            expect(code == 0, f"replay: {code} {err}")
            second = wait_events(again, 10)
            stop(cap2)
            stop(line2)
            expect([e["raw"] for e in second] == [e["raw"] for e in first],
                   f"replayed {second} against {first}")
            for g1, g2 in zip(gaps(first), gaps(second)):
                want = g1 / float(speed)
                # Both gaps are measured where the line delivers, whose relay and reads may each
                # be late by some milliseconds on a loaded machine, so the bounds are generous;
                # the smallest gap is still twice the lower tolerance.
                expect(want - 25000 <= g2 <= want + 150000,
                       f"speed {speed}: gap {g2} us where the capture had {g1} us")


if __name__ == "__main__":
    kivotest.main([test_capture_reads_back_with_every_status,
                   test_live_monitor_shows_everything_and_counts_it,
                   test_dissector_gives_what_decode_gives,
                   test_tshark_lists_and_captures_through_extcap,
                   test_replay_reproduces_packets_and_spacing])
