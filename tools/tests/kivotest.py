"""Helpers for the tests that run the built `kivo` program: child processes whose output is read
line by line as it comes, waited on with a time limit, and always ended by their PID."""

import json
import os
import queue
import re
import select
import signal
import subprocess
import sys
import threading
import time
import tty

# Upper bound for anything a test waits on; reaching it is a failure, never a synchronisation.
LIMIT = 30.0


class TestFailure(Exception):
    pass


class Child:
    """A running program. Its stdout and stderr lines are collected by reader threads."""

    def __init__(self, argv, env=None, stdin=subprocess.DEVNULL):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.lines = {"stdout": [], "stderr": []}
        self._queues = {"stdout": queue.Queue(), "stderr": queue.Queue()}
        self._readers = [threading.Thread(target=self._read, args=(name, stream), daemon=True)
                         for name, stream in (("stdout", self.proc.stdout),
                                              ("stderr", self.proc.stderr))]
        for r in self._readers:
            r.start()
        self._seen = {"stdout": 0, "stderr": 0}

    def _read(self, name, stream):
        for line in stream:
            self._queues[name].put(line)
        self._queues[name].put(None)

    def wait_line(self, pattern, stream="stdout", limit=LIMIT):
        """The next line on `stream` that matches `pattern`; lines before it are skipped."""
        deadline = time.monotonic() + limit
        rx = re.compile(pattern)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TestFailure(f"{self.argv[1]}: no line matching {pattern!r} on {stream} "
                                  f"within {limit} s; got {self.lines}")
            try:
                line = self._queues[stream].get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise TestFailure(f"{self.argv[1]}: {stream} ended before a line matching "
                                  f"{pattern!r}; got {self.lines}")
            self.lines[stream].append(line)
            if rx.search(line):
                return line

    def stop(self, sig=signal.SIGINT, limit=LIMIT):
        """Sends `sig` to this child by its PID and waits for it to end; returns the exit code
        and the rest of its output."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
        try:
            code = self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise TestFailure(f"{self.argv[1]} did not end within {limit} s of signal {sig}")
        for r in self._readers:
            r.join(timeout=limit)
        for name in ("stdout", "stderr"):
            while True:
                try:
                    line = self._queues[name].get_nowait()
                except queue.Empty:
                    break
                if line is not None:
                    self.lines[name].append(line)
        return code

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            try:
                self.proc.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                pass


class Children:
    """Every child a test starts; all of them are ended, by PID, when the test leaves."""

    def __init__(self):
        self.all = []

    def start(self, argv, env=None, stdin=subprocess.DEVNULL):
        c = Child(argv, env, stdin)
        self.all.append(c)
        return c

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for c in reversed(self.all):
            c.kill()
        return False


def start_line(children, kivo, ends, *options):
    """Starts `kivo line` with `ends` ends and waits until it relays; returns the child and the
    ends' device paths."""
    line = children.start([kivo, "line", "--ends", str(ends), *options])
    paths = [line.wait_line(r"^/dev/").strip() for _ in range(ends)]
    line.wait_line(r"relaying", "stderr")
    return line, paths


def start_linked_line(children, kivo, names, *options):
    """Starts `kivo line` with one end per name in `names`, each end also found under its name
    (`--link`, removed when the line ends), so that a line started again is found under the
    same names; returns the child and the names."""
    links = [word for name in names for word in ("--link", name)]
    line, _ = start_line(children, kivo, len(names), *links, *options)
    return line, list(names)



# Requests that are not clean JSON, for the session and the gateway alike: (request bytes, the id
# the result must carry, the error it must name, or None for an answer with data [7] from node 4).
UNCLEAN_REQUESTS = [
    (b'{"id":"\xff\xfe","to":4}', None, "not JSON: invalid UTF-8 in a string at character 8"),
    (b'{"id":1,"\xc3(":2,"to":4}', None, "not JSON: invalid UTF-8 in a string at character 10"),
    (b'{"id":"d","to":4,"to":9}', "d", 'duplicate member "to"'),
    (b'{"id":"e","to":4,"data":[1],"data":[2]}', "e", 'duplicate member "data"'),
    ('{"id":"\u00e9\u20ac\U0001F600","to":4,"data":[7]}'.encode(), "\u00e9\u20ac\U0001F600",
     None),
]

def cpu_seconds(pid):
    """User and system CPU time a running process has used, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def expect(cond, what):
    if not cond:
        raise TestFailure(what)


def open_raw(path):
    """A pseudo-terminal end opened for bytes as they are: no echo, no line editing."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_exactly(fd, n, limit=LIMIT):
    """Exactly `n` bytes from `fd`; fewer within `limit` seconds is a failure."""
    data = b""
    deadline = time.monotonic() + limit
    while len(data) < n:
        left = deadline - time.monotonic()
        expect(left > 0, f"only {len(data)} of {n} bytes arrived")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            data += os.read(fd, n - len(data))
    return data


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                      "packet.schema.json")


def packet_checker():
    """A check(obj, where) that fails unless obj is the packet object of docs/json.md: valid
    against docs/packet.schema.json, and its "length" the byte count of its "raw". Needs
    Debian's python3-jsonschema."""
    try:
        import jsonschema
    except ImportError:
        raise TestFailure(f"{sys.executable} has no jsonschema module: install python3-jsonschema "
                          f"(scripts/setup.sh base)") from None
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    def check(obj, where):
        errors = sorted(validator.iter_errors(obj), key=lambda e: list(e.path))
        expect(not errors, f"{where}: {obj} is no packet object: "
                           f"{'; '.join(e.message for e in errors)}")
        expect(obj["length"] == len(obj["raw"].split()), f"{where}: length of {obj}")
    return check


def run(argv, stdin="", limit=LIMIT, env=None):
    """Runs a program to its end; returns (exit code, stdout, stderr)."""
    p = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=limit, env=env)
    return p.returncode, p.stdout, p.stderr


def main(tests):
    """Runs the named test functions, reports each, exits 1 when any failed."""
    failed = 0
    for t in tests:
        start = time.monotonic()
        try:
            t()
            print(f"ok   {t.__name__} ({time.monotonic() - start:.1f} s)", flush=True)
        except Exception as e:  # a failing check, a timeout or a crash of the test itself
            failed += 1
            print(f"FAIL {t.__name__} ({time.monotonic() - start:.1f} s): {e}", flush=True)
    sys.exit(1 if failed else 0)
