"""Files, disks and text at their edges, with the built program: the readers of captures,
scripts and configurations given what is not the file they expect (/dev/zero under a memory
limit, a 1 GB sparse file, a directory, a FIFO, standard input); the writers under a file-size
limit (the file ends with whole blocks or lines, the program exits 1 and says why); session
results that stay UTF-8 JSON whatever a request holds.

usage: edges_e2e.py KIVO
"""

import json
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import kivotest
from kivotest import expect, open_raw, start_line

KIVO = sys.argv[1]
GOOD = bytes.fromhex("54 51 41 04 01 00 48 BA")
DAMAGED = bytes.fromhex("54 51 41 04 01 00 48 BB")

# What a reader may take: far below the 1 GB of the sparse file, far above one 16 MB block.
MOST_RSS_KB = 200 * 1024
# A program built with AddressSanitizer reserves terabytes of address space it never touches,
# so RLIMIT_AS cannot bound it; its own limit on resident memory stands in.
SANITIZED = b"libasan" in subprocess.run(["ldd", KIVO], capture_output=True).stdout


def pcapng(records):
    """A capture as `kivo capture` writes it: a section header, a KIVO interface (link type
    147), one Enhanced Packet Block per (microseconds, bytes)."""
    def block(kind, body):
        total = 12 + len(body)
        return struct.pack("<II", kind, total) + body + struct.pack("<I", total)
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", 147, 0, 0))
    for t, data in records:
        body = struct.pack("<IIIII", 0, t >> 32, t & 0xFFFFFFFF, len(data), len(data))
        out += block(6, body + data + b"\0" * (-len(data) % 4))
    return out


CAPTURE = pcapng([(1766534400000000 + 1000 * i, p)
                  for i, p in enumerate([b"\x4d", GOOD, DAMAGED, GOOD[:5], GOOD])])


def run_bounded(argv, stdin=subprocess.DEVNULL):
    """Runs a program to its end under a memory limit; returns (exit code, stdout, stderr, the
    largest resident size it reached in KiB)."""
    env = dict(os.environ)
    if SANITIZED:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=1024"

    def limit():
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=err, env=env,
                             preexec_fn=limit)
        deadline = time.monotonic() + kivotest.LIMIT
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.kill(p.pid, signal.SIGKILL)
                os.wait4(p.pid, 0)
                raise kivotest.TestFailure(f"{argv} did not end within {kivotest.LIMIT} s")
            time.sleep(0.01)  # polling a child's end, not synchronising
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode(errors="replace"), usage.ru_maxrss


class Writer:
    """Writes bytes into a FIFO from a thread, once a reader opens it."""

    def __init__(self, path, data):
        self.path = path
        os.mkfifo(path)
        self.thread = threading.Thread(target=self._write, args=(data,), daemon=True)
        self.thread.start()

    def _write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def close(self):
        if self.thread.is_alive():
            # Nobody opened the FIFO: open it ourselves so the writer ends.
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            self.thread.join(kivotest.LIMIT)
            os.close(fd)
        os.unlink(self.path)


def sparse_file(d, head):
    """A 1 GB file that begins with `head` and is a hole after it, readable only by its owner
    (as a configuration file must be)."""
    path = os.path.join(d, "sparse")
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(1 << 30)
    os.chmod(path, 0o600)
    return path


def test_capture_readers_on_odd_inputs():
    """decode --read, monitor --read and replay: what is not a capture is refused with the
    reason and the byte where it went wrong, within bounded memory; a FIFO and standard input
    are streams that read like the file."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        good = os.path.join(d, "good.pcapng")
        with open(good, "wb") as f:
            f.write(CAPTURE)
        sparse = sparse_file(d, CAPTURE)
        fifo = os.path.join(d, "fifo")
        readers = {
            "decode": lambda p: [KIVO, "decode", "--read", p],
            "monitor": lambda p: [KIVO, "monitor", "--read", p, "--all", "--hex"],
            "replay": lambda p: [KIVO, "replay", p, b],
        }
        for name, argv in readers.items():
            code, want, err, _ = run_bounded(argv(good))
            expect(code in (0, 1) and (name == "replay" or want), (name, code, err))
            want_code = code
            # (input, path given, standard input, FIFO content, exit code, stderr has)
            cases = [
                ("/dev/zero", "/dev/zero", None, None, 1,
                 "/dev/zero: not a pcapng file (no section header) at byte 0"),
                ("a 1 GB sparse file", sparse, None, None, 1,
                 f"{sparse}: bad block length at byte {len(CAPTURE)}"),
                ("a directory", d, None, None, 1, f"{d}: is a directory, not a capture"),
                ("a FIFO", fifo, None, CAPTURE, want_code, ""),
                ("standard input", "-", CAPTURE, None, want_code, ""),
                ("cut standard input", "-", CAPTURE[:-3], None, 1,
                 f"standard input: truncated block at byte {len(CAPTURE) - 40}"),
            ]
            for what, path, stdin, content, code_wanted, message in cases:
                writer = Writer(fifo, content) if content is not None else None
                try:
                    with tempfile.TemporaryFile() as inp:
                        inp.write(stdin or b"")
                        inp.seek(0)
                        # Standard input as a pipe, a stream that cannot be read twice.
                        feed = subprocess.Popen(["cat"], stdin=inp, stdout=subprocess.PIPE)
                        code, out, err, rss = run_bounded(
                            argv(path), stdin=feed.stdout if stdin is not None else
                            subprocess.DEVNULL)
                        feed.stdout.close()
                        feed.wait()
                finally:
                    if writer:
                        writer.close()
                where = f"{name} on {what}"
                expect(code == code_wanted and message in err,
                       f"{where}: exit {code}, wanted {code_wanted} and {message!r}: {err}")
                expect(rss < MOST_RSS_KB, f"{where}: {rss} KiB resident")
                if not message and name != "replay":
                    expect(out == want, f"{where}: {out!r} where the file gave {want!r}")
                if message and name != "replay" and what != "cut standard input":
                    expect(not out, f"{where}: printed {out!r}")
        line.stop()


def test_script_and_configuration_readers_take_regular_files_only():
    """node --script and gateway --config: a directory, a FIFO (which must not block the open),
    a device or a file far above its bound is refused with what it is."""
    with tempfile.TemporaryDirectory() as d:
        sparse = sparse_file(d, b"4 1 silent\n")
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        kinds = [
            ("/dev/zero", "/dev/zero", "character device"),
            ("a directory", d, "directory"),
            ("a FIFO", fifo, "FIFO"),
            ("a pipe as /dev/stdin", "/dev/stdin", "FIFO"),
        ]
        readers = [("node --script", lambda p: [KIVO, "node", "/dev/null", "--address", "4",
                                                "--script", p],
                    "cannot read: not a regular file but a {}",
                    f"{sparse}: larger than 1048576 bytes, too large for a script")]
        gateway = kivotest.run([KIVO, "gateway", "--help"])[0] == 0
        if gateway:
            readers.append(("gateway --config",
                            lambda p: [KIVO, "gateway", "/dev/null", "--broker",
                                       "mqtt://127.0.0.1:1", "--bus", "b", "--config", p],
                            "it is not a regular file but a {}",
                            f"{sparse} is too large for a configuration file"))
        else:
            print("skip gateway --config: the tool is built without MQTT")
        for name, argv, kind_message, big_message in readers:
            cases = [(what, path, kind_message.format(kind)) for what, path, kind in kinds]
            cases.append(("a 1 GB sparse file", sparse, big_message))
            for what, path, message in cases:
                r, w = os.pipe()
                code, out, err, rss = run_bounded(argv(path), stdin=r)
                os.close(r)
                os.close(w)
                expect(code == 1 and message in err,
                       f"{name} on {what}: exit {code}, wanted 1 and {message!r}: {err}")
                expect(rss < MOST_RSS_KB, f"{name} on {what}: {rss} KiB resident")
        os.unlink(fifo)


def test_decode_reads_standard_input_within_bounds():
    """`kivo decode -` reads hex text from standard input as `kivo decode` alone does; text or
    raw bytes without end (/dev/zero) take bounded memory: a line of text has a bound, a run of
    skipped bytes is printed in pieces."""
    code, out, err = kivotest.run([KIVO, "decode", "-"], stdin=GOOD.hex(" "))
    expect(code == 0 and out.startswith("packet source=1 destination=4"), (code, out, err))
    p = subprocess.run([KIVO, "decode", "--raw", "-"], input=b"\x4d" + GOOD, capture_output=True,
                       timeout=kivotest.LIMIT)
    expect(p.returncode == 0 and p.stdout.startswith(b"junk | 4D\npacket"), p)
    with open("/dev/zero", "rb") as zero:
        code, out, err, rss = run_bounded([KIVO, "decode", "-"], stdin=zero)
    expect(code == 1 and "standard input: a line longer than 1048576 bytes" in err, (code, err))
    expect(rss < MOST_RSS_KB, f"decode - on /dev/zero: {rss} KiB resident")
    with tempfile.TemporaryFile() as zeros:
        zeros.truncate(4 << 20)
        code, out, err, rss = run_bounded([KIVO, "decode", "--raw"], stdin=zeros)
    lines = out.splitlines()
    expect(code == 0 and len(lines) == 1024 and all(l.startswith(b"junk | 00") for l in lines),
           (code, len(lines), err))
    expect(rss < MOST_RSS_KB, f"decode --raw on 4 MB of zeros: {rss} KiB resident")


def limited(argv, stdout_file=None):
    """argv under `ulimit -f 8` (8 KiB), as a shell user sets it; standard output to a file."""
    redirect = f' > "{stdout_file}"' if stdout_file else ""
    return ["bash", "-c", f'ulimit -f 8 && exec "$0" "$@"{redirect}', *argv]


def flood(device, until):
    """Writes packets to the line until the child ends (it must end by itself)."""
    fd = open_raw(device)
    try:
        deadline = time.monotonic() + kivotest.LIMIT
        while until.proc.poll() is None:
            expect(time.monotonic() < deadline, f"{until.argv} never stopped: {until.lines}")
            os.write(fd, (b"\x4d" + GOOD) * 20)
            time.sleep(0.01)  # pacing the writes to the line, not synchronising
    finally:
        os.close(fd)
    return until.stop()


def test_writers_at_the_file_size_limit():
    """kivo capture and kivo monitor under `ulimit -f 8`: the program ends with exit 1 and the
    reason instead of dying of SIGXFSZ, and the file holds whole blocks or whole lines up to
    where the next would not fit."""
    limit = 8192
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        for what, argv, path, message in (
                ("capture -w FILE", [KIVO, "capture", b, "-w", f"{d}/c1"], f"{d}/c1",
                 f"{d}/c1: File too large"),
                ("capture -w - > FILE", [KIVO, "capture", b, "-w", "-"], f"{d}/c2",
                 "standard output: File too large"),
                ("monitor -w FILE", [KIVO, "monitor", b, "-w", f"{d}/c3"], f"{d}/c3",
                 f"{d}/c3: File too large")):
            child = children.start(limited(argv, path if "> FILE" in what else None))
            child.wait_line(r"capturing|listening", "stderr")
            code = flood(a, child)
            expect(code == 1 and any(message in l for l in child.lines["stderr"]),
                   f"{what}: exit {code}: {child.lines}")
            size = os.path.getsize(path)
            code, out, err = kivotest.run([KIVO, "decode", "--json", "--read", path])
            events = [json.loads(l) for l in out.splitlines()]
            expect(code == 0 and not err and len(events) > 100, (what, code, err, len(events)))
            block = 52  # an Enhanced Packet Block of one good packet and its comment
            expect(limit - block < size <= limit, f"{what}: {size} bytes")

        out = f"{d}/m.json"
        child = children.start(limited([KIVO, "monitor", b, "--all", "--json"], out))
        child.wait_line(r"listening", "stderr")
        code = flood(a, child)
        message = "cannot write standard output: File too large"
        expect(code == 1 and any(message in l for l in child.lines["stderr"]),
               f"monitor > FILE: exit {code}: {child.lines}")
        with open(out, "rb") as f:
            text = f.read()
        lines = text.split(b"\n")
        expect(lines[-1] == b"" and len(text) <= limit, f"{len(text)} bytes, last {lines[-1]!r}")
        for l in lines[:-1]:
            json.loads(l.decode())
        expect(len(text) + max(len(l) for l in lines) + 1 > limit,
               f"monitor stopped at {len(text)} bytes")
        line.stop()


def test_session_results_stay_json():
    """Requests with bytes that are not UTF-8 or with a member given twice: every result line is
    UTF-8 JSON, the error names what was wrong, and the id comes back where it can."""
    with kivotest.Children() as children:
        line, (a, b) = start_line(children, KIVO, 2)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        requests = kivotest.UNCLEAN_REQUESTS
        p = subprocess.run([KIVO, "session", b, "--wait", "2000"],
                           input=b"".join(r + b"\n" for r, _, _ in requests),
                           capture_output=True, timeout=kivotest.LIMIT)
        expect(p.returncode == 0, p)
        results = [json.loads(l.decode("utf-8")) for l in p.stdout.splitlines()]
        expect(len(results) == len(requests), results)
        for (request, want_id, error), result in zip(requests, results):
            expect(result.get("id") == want_id, (request, result))
            if error:
                expect(result["result"] == "error" and result["error"] == error,
                       (request, result))
            else:
                expect(result["result"] == "answer" and result["packet"]["data"] == [7],
                       (request, result))
        node.stop()
        line.stop()


if __name__ == "__main__":
    kivotest.main([test_capture_readers_on_odd_inputs,
                   test_script_and_configuration_readers_take_regular_files_only,
                   test_decode_reads_standard_input_within_bounds,
                   test_writers_at_the_file_size_limit,
                   test_session_results_stay_json])
