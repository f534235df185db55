"""`kivo monitor` under stress, over a pseudo-terminal that this test holds the master side of:

- a flood of 10 MB of seeded random bytes: the monitor keeps reading (the flood is written
  completely), its resident memory stays bounded, and a good packet sent after the flood is still
  printed;
- the device vanishing (the master side closed, as when a USB adapter is pulled) while it
  listens: it ends by itself with a message naming the device and a failure exit code, instead of
  hanging or spinning.

Every wait has a time limit that only catches a hang; nothing is synchronised by sleeping.
Usage: monitor_stress.py KIVO [--megabytes N] [--all]
With --all the monitor runs its analyzer view (`kivo monitor DEVICE --all`), which reports every
rejected and cut packet and junk run of the flood too."""

import os
import random
import re
import select
import subprocess
import sys
import time

KIVO = sys.argv[1]
MEGABYTES = int(sys.argv[sys.argv.index("--megabytes") + 1]) if "--megabytes" in sys.argv else 10
LIMIT = 60.0  # seconds without progress that count as a hang
WORKED = bytes.fromhex("54 51 41 04 01 00 48 BA")  # to 4 from 1, data byte 0, EDM 4
VIEW = ["--all"] if "--all" in sys.argv else []
# The analyzer's view stamps to the microsecond.
WORKED_LINE = re.compile(r"\d\d:\d\d:\d\d(\.\d{6})? \| 00001 \| 00004 \| 4 \| 1 \| 0 \| 000 ")


def sanitized(path):
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


# Growth of resident memory allowed during the flood. AddressSanitizer keeps freed memory in a
# quarantine (256 MB by default), which shows as growth that is not a leak.
RSS_BOUND_KB = (320 if sanitized(KIVO) else 32) * 1024


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Monitor:
    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        self.proc = subprocess.Popen([KIVO, "monitor", self.path, *VIEW], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(slave)  # from now on only the monitor holds the device open
        os.set_blocking(self.master, False)
        os.set_blocking(self.proc.stdout.fileno(), False)
        os.set_blocking(self.proc.stderr.fileno(), False)
        self.out = bytearray()
        self.err = bytearray()
        self.open_pipes = {self.proc.stdout.fileno(), self.proc.stderr.fileno()}
        self.lines = 0
        self.wait_for(lambda: b"listening on" in self.err, "the monitor to start listening")

    def pump(self, timeout):
        """Reads what the monitor printed and discards what the pty echoes back; True when
        something happened."""
        fds = list(self.open_pipes)
        if self.master is not None:
            fds.append(self.master)
        ready, _, _ = select.select(fds, [], [], timeout)
        for fd in ready:
            try:
                data = os.read(fd, 1 << 16)
            except (BlockingIOError, OSError):
                continue
            if not data and fd in self.open_pipes:
                self.open_pipes.discard(fd)  # end of the monitor's output
                continue
            if fd == self.proc.stdout.fileno():
                self.lines += data.count(b"\n")
                self.out += data
                # Keep only the tail: the log's lines are not what is measured here.
                if len(self.out) > 1 << 16:
                    del self.out[: len(self.out) - (1 << 16)]
            elif fd == self.proc.stderr.fileno():
                self.err += data
        return bool(ready)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + LIMIT
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} within {LIMIT} s; stderr {bytes(self.err)!r}")
            if self.proc.poll() is not None and not self.pump(0):
                if condition():
                    break
                raise AssertionError(f"the monitor ended (exit {self.proc.returncode}) before "
                                     f"{what}; stderr {bytes(self.err)!r}")
            self.pump(0.2)

    def write(self, data):
        """Writes all of data, reading the monitor's output meanwhile; fails when the monitor
        takes no byte for LIMIT seconds."""
        view = memoryview(data)
        last_progress = time.monotonic()
        while view:
            _, writable, _ = select.select([], [self.master], [], 0.05)
            if writable:
                try:
                    n = os.write(self.master, view[:1 << 14])
                    view = view[n:]
                    last_progress = time.monotonic()
                except BlockingIOError:
                    pass
            self.pump(0)
            if time.monotonic() - last_progress > LIMIT:
                raise AssertionError(f"the monitor stopped reading; {len(view)} bytes left")
            if self.proc.poll() is not None:
                raise AssertionError(f"the monitor ended during the flood: exit "
                                     f"{self.proc.returncode}, stderr {bytes(self.err)!r}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()  # by its PID, only if a failed check left it running
            self.proc.wait()
        if self.master is not None:
            os.close(self.master)
            self.master = None


def test_flood():
    m = Monitor()
    try:
        baseline = rss_kb(m.proc.pid)
        peak = baseline
        rng = random.Random(20261222)
        chunk = 1 << 20
        for _ in range(MEGABYTES):
            m.write(rng.randbytes(chunk))
            peak = max(peak, rss_kb(m.proc.pid))
        # A packet cut by the end of the flood swallows at most 528 bytes; zeros complete it and
        # are then tossed as junk, and the good packet after them must still be printed.
        m.write(bytes(528) + WORKED)
        m.wait_for(lambda: WORKED_LINE.search(m.out.decode("latin-1")) is not None,
                   "monitor line for the packet sent after the flood")
        peak = max(peak, rss_kb(m.proc.pid))
        print(f"flood: {MEGABYTES} MB read, {m.lines} monitor lines, VmRSS {baseline} kB at "
              f"start, peak {peak} kB (growth {peak - baseline} kB, bound {RSS_BOUND_KB} kB)")
        assert peak - baseline <= RSS_BOUND_KB, "resident memory grew beyond its bound"
    finally:
        m.close()


def test_device_vanishes():
    m = Monitor()
    try:
        m.write(WORKED)
        m.wait_for(lambda: WORKED_LINE.search(m.out.decode("latin-1")) is not None,
                   "monitor line before the device vanished")
        os.close(m.master)
        m.master = None
        deadline = time.monotonic() + LIMIT
        while m.proc.poll() is None and time.monotonic() < deadline:
            m.pump(0.2)
        if m.proc.poll() is None:
            before = cpu_seconds(m.proc.pid)
            m.pump(1.0)
            spent = cpu_seconds(m.proc.pid) - before
            raise AssertionError(f"the monitor is still running {LIMIT} s after its device "
                                 f"vanished ({spent:.2f} s of CPU in the last second)")
        while m.pump(0):
            pass
        err = bytes(m.err).decode("utf-8", "replace")
        print(f"vanished device: exit {m.proc.returncode}, stderr {err.strip()!r}")
        assert m.proc.returncode != 0, "a vanished device must not look like a clean stop"
        assert m.path in err, "the message names the device"
    finally:
        m.close()


if __name__ == "__main__":
    failed = 0
    for test in (test_flood, test_device_vanishes):
        try:
            test()
            print(f"{test.__name__}: ok")
        except AssertionError as e:
            failed += 1
            print(f"{test.__name__}: FAILED: {e}")
    sys.exit(1 if failed else 0)
