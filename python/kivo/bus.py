"""A simulated bus for tests: `kivo line` with `kivo node`s on some of its ends.

Bus(kivo, nodes={4: 7}) starts a virtual line, one `kivo node` per distinct start value (a
node process gives all of its addresses the same value), waits until each node listens, and
leaves `ends` free ends for the test (Bus.devices; Bus.device is the first). Bus.stop() ends
exactly the processes it started, by their PIDs: the nodes first, then the line; it reports a
process that had died or did not end cleanly.
"""

from __future__ import annotations

import re
import signal
import subprocess
import threading
import time
from types import TracebackType
from typing import IO, Mapping, Optional, Sequence

from ._codec import MAX_ADDRESS
from .errors import KivoError

START_LIMIT = 10.0  # a tool that has not started within this time has failed
STOP_LIMIT = 10.0
MAX_ENDS = 16  # what `kivo line` offers


class Process:
    """One started tool. Reader threads keep every line of its stdout and stderr, so that it
    never blocks on a full pipe and its output can be shown when something goes wrong."""

    def __init__(self, argv: Sequence[str]) -> None:
        self.argv = list(argv)
        self.lines: dict[str, list[str]] = {"stdout": [], "stderr": []}
        self._changed = threading.Condition()
        self._ended = {"stdout": False, "stderr": False}
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        assert self.proc.stdout is not None and self.proc.stderr is not None
        self._readers = [threading.Thread(target=self._read, args=(name, stream), daemon=True)
                         for name, stream in (("stdout", self.proc.stdout),
                                              ("stderr", self.proc.stderr))]
        for r in self._readers:
            r.start()

    @property
    def pid(self) -> int:
        return self.proc.pid

    def _read(self, name: str, stream: IO[str]) -> None:
        for line in stream:
            with self._changed:
                self.lines[name].append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._ended[name] = True
            self._changed.notify_all()

    def wait_lines(self, pattern: str, stream: str, count: int = 1,
                   limit: float = START_LIMIT) -> list[str]:
        """The first `count` lines of `stream` that match `pattern`, once they are there."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self._changed:
            while True:
                found = [line for line in self.lines[stream] if rx.search(line)]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if self._ended[stream] or left <= 0:
                    why = "ended" if self._ended[stream] else f"said nothing within {limit} s"
                    raise KivoError(f"{' '.join(self.argv)}: {why} matching {pattern!r}; "
                                    f"output: {self.lines}")
                self._changed.wait(left)

    def stop(self) -> Optional[int]:
        """Ends the process by its PID (SIGTERM, then SIGKILL) and returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=STOP_LIMIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for r in self._readers:
            r.join(timeout=STOP_LIMIT)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()
        return self.proc.returncode


class Bus:
    """A virtual line with simulated nodes; `nodes` maps each node address to its start
    value. `line_options` and `node_options` are passed on to `kivo line` and `kivo node`."""

    def __init__(self, kivo: str, nodes: Mapping[int, int], *, ends: int = 1,
                 line_options: Sequence[str] = (), node_options: Sequence[str] = ()) -> None:
        for address, value in nodes.items():
            if not (isinstance(address, int) and 1 <= address <= MAX_ADDRESS):
                raise ValueError(f"node address {address!r} is out of range 1..{MAX_ADDRESS}")
            if not (isinstance(value, int) and 0 <= value <= 255):
                raise ValueError(f"node {address}: value {value!r} is out of range 0..255")
        groups: dict[int, list[int]] = {}
        for address, value in nodes.items():
            groups.setdefault(value, []).append(address)
        total = ends + len(groups)
        if ends < 1 or total > MAX_ENDS or total < 2:
            raise ValueError(f"{ends} free ends and {len(groups)} node processes need {total} "
                             f"line ends; a line has 2..{MAX_ENDS}")
        self.kivo = kivo
        self.nodes = dict(nodes)
        self.processes: list[Process] = []
        try:
            self.line = self._start([kivo, "line", "--ends", str(total), *line_options])
            paths = self.line.wait_lines(r"^/dev/", "stdout", total)
            self.devices = paths[len(groups):]
            self.node_devices: dict[int, str] = {}
            for path, (value, addresses) in zip(paths, groups.items()):
                argv = [kivo, "node", path, "--value", str(value), *node_options]
                for a in addresses:
                    argv += ["--address", str(a)]
                    self.node_devices[a] = path
                self._start(argv).wait_lines(r"listening on", "stderr")
        except BaseException:
            self.stop()
            raise

    def _start(self, argv: Sequence[str]) -> Process:
        try:
            p = Process(argv)
        except OSError as e:
            raise KivoError(f"cannot start {argv[0]}: {e}") from None
        self.processes.append(p)
        return p

    @property
    def device(self) -> str:
        """The first free end of the line."""
        return self.devices[0]

    def stop(self) -> list[str]:
        """Ends every process this bus started, the line last, and returns what went wrong:
        one line for each that had already ended or did not end cleanly (exit code not 0),
        with its stderr."""
        problems = []
        for p in reversed(self.processes):
            running = p.proc.poll() is None
            code = p.stop()
            if not running or code != 0:
                how = "had ended by itself" if not running else "did not end cleanly"
                problems.append(f"{' '.join(p.argv)} {how} (exit code {code}); stderr: "
                                f"{' | '.join(p.lines['stderr'])}")
        return problems

    def __enter__(self) -> "Bus":
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        problems = self.stop()
        if problems and kind is None:
            raise KivoError("\n".join(problems))
