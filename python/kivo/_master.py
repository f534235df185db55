"""The bus master's discipline, as the kivo tools keep it (tools/src/session/bus_master.h), for
Link.transact. The same rules, tested against the same table of cases
(tests/vectors/answer_matching.json):

- an answer is a good packet from the request's destination to its source, with the request's
  EDM, ACK and CMD (which a node keeps), completed after the request's last byte left;
- nodes answer in the order they were asked: a packet that fits an earlier request whose wait
  ended unanswered is that request's late answer, reported as late and never taken as the
  current answer; a request whose wait saw such a packet is not expected late itself, and an
  overdue request is expected for as long again as its wait, 5 s at least;
- the master sends only on a quiet line: no byte for a gap (3.5 character times, 1 ms at
  least; 20 ms at least while a packet is in progress, which is then dropped), or the awaited
  answer has just ended an exchange;
- of an EDM 1 answer it takes the copies that arrive until the third (or another packet); a
  copy missing after the time the three take plus a host's wait for a packet in progress is
  given up; it takes the copy at least two of them agree on; the line then has to go quiet
  before the next request;
- an attempt that ends without an answer is repeated as often as the request allows; an answer
  to any attempt answers the request, and a request expects one answer only.

Pure: no I/O and no clock of its own. Times are seconds on one monotonic clock.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Optional

from ._codec import Packet

GAP_BITS = 35  # 3.5 characters of 10 bits
MIN_GAP = 0.001
LATE_WINDOW = 5.0
MAX_OVERDUE = 64
COPIES = 3  # EDM 1 sends every packet three times


def character_time(baud: int) -> float:
    """One character, 10 bits at 8N1, in seconds."""
    return 10 / baud


def gap_time(baud: int) -> float:
    """The line's gap at `baud`: 3.5 character times, at least 1 ms."""
    return max(MIN_GAP, GAP_BITS / baud)


# A host sees received bytes late and in bursts (its scheduler, the kernel's buffers, a USB
# adapter's latency timer of 16 ms): a packet in progress is dropped, and the line taken as
# quiet, only after this long without a byte; between packets the gap itself is enough.
MIN_DROP = 0.02


def drop_time(gap: float) -> float:
    """How long a host waits without a byte before it drops a packet in progress."""
    return max(gap, MIN_DROP)


@dataclass(frozen=True)
class Request:
    """What a request asks: to `to` from `source` (None: no address), with these fields."""

    to: Optional[int]
    source: Optional[int]
    edm: int = 4
    ack: int = 1
    cmd: int = 0
    data: bytes = b""

    def no_answer(self) -> bool:
        """True when no node answers it: a broadcast, no destination or no source."""
        return self.to is None or self.to == 0 or self.source is None


def is_answer(request: Request, sent_at: float, packet: Packet, completed_at: float) -> bool:
    """The rule: `packet`, completed at `completed_at`, answers `request`, whose last byte left
    at `sent_at`."""
    return (packet.ok and packet.source == request.to and packet.destination == request.source
            and packet.edm == request.edm and packet.ack == request.ack and
            packet.cmd == request.cmd and completed_at >= sent_at)


def vote(copies: list[bytes]) -> tuple[int, int]:
    """The copy that most copies equal (the first of them on a tie) and how many equal it."""
    best, agreed = 0, 0
    for i, c in enumerate(copies):
        n = sum(1 for other in copies if other == c)
        if n > agreed:
            best, agreed = i, n
    return best, agreed


@dataclass(frozen=True)
class Attempt:
    """How one attempt ended: "answer" (with rtt), "timeout" (with wait) or "disagree"."""

    result: str
    rtt: float = 0.0
    wait: float = 0.0
    copies: int = 0
    agreed: int = 0


@dataclass
class Result:
    """What the master reports: "answer", "timeout", "disagree", "sent", "late",
    "unsolicited" or "error". `id` is the request's, as the caller named it."""

    result: str
    id: Any = None
    packet: Optional[Packet] = None
    rtt: float = 0.0
    wait: float = 0.0
    copies: int = 0
    agreed: int = 0
    retrying: bool = False
    attempts: list[Attempt] = field(default_factory=list)
    error: str = ""


@dataclass
class _Running:
    id: Any
    request: Request
    wait: float
    retries: int
    serial: int
    phase: str = "quiet"  # "quiet": waiting for a quiet line; "waiting"; "collecting" copies
    start: float = 0.0
    sent: float = 0.0
    deadline: float = 0.0
    collect_until: float = 0.0
    copies: list[tuple[Packet, float]] = field(default_factory=list)
    ambiguous: bool = False
    attempts: list[Attempt] = field(default_factory=list)


@dataclass
class _Overdue:
    serial: int
    id: Any
    request: Request
    start: float
    sent: float
    expires: float
    copies: int = 0


class Master:
    """The master: `send(request)` sends one attempt and returns when its last byte left (None
    when it was not sent); `emit(result)` takes each result."""

    def __init__(self, baud: int, gap: float, send: Callable[[Request], Optional[float]],
                 emit: Callable[[Result], None]) -> None:
        self.baud, self.gap, self._send, self._emit = baud, gap, send, emit
        self.quiet = False  # a master waits for a first gap
        self._serial = 0
        self._run: Optional[_Running] = None
        self._overdue: list[_Overdue] = []  # oldest first
        self._settled: Optional[tuple[Request, float]] = None

    @property
    def busy(self) -> bool:
        return self._run is not None

    def submit(self, id: Any, request: Request, wait: float, retries: int = 0) -> None:
        """Starts a request; only while none is running. `wait` 0 sends without waiting."""
        self._serial += 1
        self._run = _Running(id, request, wait, retries, self._serial)

    # ---- what the line brings

    def on_bytes(self) -> None:
        self.quiet = False

    def on_quiet(self) -> None:
        # A collection of copies goes on past a gap: the missing copy may only be held up on
        # the way to this host (it ends at its deadline, collect_until).
        self.quiet = True
        self._overdue = [o for o in self._overdue if o.copies == 0]
        self._settled = None

    def on_packet(self, p: Packet, at: float) -> None:
        """A good packet, completed at `at`."""
        if not p.ok:
            return
        self._overdue = [o for o in self._overdue if o.expires > at]
        run = self._run
        if run is not None and run.phase == "collecting":
            if is_answer(run.request, run.sent, p, at):
                run.copies.append((p, at))
                if len(run.copies) >= COPIES:
                    self._finish_copies()
                return
            self._finish_copies()
            run = self._run
        for o in self._overdue:
            if 0 < o.copies < COPIES and is_answer(o.request, o.sent, p, at):
                o.copies += 1
                return
        overdue = next((o for o in self._overdue
                        if o.copies == 0 and is_answer(o.request, o.sent, p, at)), None)
        if run is not None and run.phase == "waiting" and is_answer(run.request, run.sent, p, at):
            if overdue is None or overdue.serial == run.serial:
                self._forget(run.serial)
                self._take_answer(p, at)
            else:
                self._report_late(overdue, p, at)
                run.ambiguous = True
            return
        if overdue is not None:
            self._report_late(overdue, p, at)
            return
        if self._settled is not None and is_answer(self._settled[0], self._settled[1], p, at):
            return  # a further copy of the last answer
        self._emit(Result("unsolicited", packet=p))

    # ---- the clock

    def tick(self, now: float) -> None:
        self._overdue = [o for o in self._overdue if o.expires > now]
        run = self._run
        if run is None:
            return
        if run.phase == "quiet":
            if self.quiet:
                self._start(now)
        elif run.phase == "collecting":
            if now >= run.collect_until:
                self._finish_copies()
        elif now >= run.deadline:
            if not run.ambiguous:
                self._overdue.append(_Overdue(run.serial, run.id, run.request, run.start,
                                              run.sent,
                                              run.deadline + max(LATE_WINDOW, run.wait)))
                del self._overdue[:-MAX_OVERDUE]
            self._end_attempt(Attempt("timeout", wait=run.wait))
            if self._run is not None and self._run.phase == "quiet" and self.quiet:
                self._start(now)

    def due(self, now: float) -> bool:
        """Tick has something to do at `now`, or no request runs."""
        run = self._run
        if run is None:
            return True
        if run.phase == "quiet":
            return self.quiet
        if run.phase == "waiting":
            return now >= run.deadline
        return now >= run.collect_until

    def wake(self) -> Optional[float]:
        """When tick has something to do by the clock alone, or None."""
        run = self._run
        if run is None or run.phase == "quiet":
            return None
        return run.deadline if run.phase == "waiting" else run.collect_until

    def abandon(self, why: str) -> None:
        """The request in progress ends with an error result."""
        if self._run is not None:
            r = self._result("error")
            r.error = why
            self._finish(r)

    # ---- inside

    def _forget(self, serial: int) -> None:
        self._overdue = [o for o in self._overdue if o.serial != serial]

    def _report_late(self, o: _Overdue, p: Packet, at: float) -> None:
        self._forget(o.serial)
        if o.request.edm == 1:
            o.copies = 1  # its other copies are taken until the line goes quiet
            self._overdue.append(o)
        self._emit(Result("late", id=o.id, packet=p, rtt=at - o.start))

    def _result(self, kind: str) -> Result:
        run = self._run
        assert run is not None
        return Result(kind, id=run.id, retrying=run.retries > 0, attempts=list(run.attempts))

    def _finish(self, result: Result) -> None:
        self._run = None
        self._emit(result)

    def _take_answer(self, p: Packet, at: float) -> None:
        run = self._run
        assert run is not None
        run.copies = [(p, at)]
        if run.request.edm == 1:
            run.phase = "collecting"
            copy_time = (len(p.raw) + 1) * character_time(self.baud)  # with its preamble
            run.collect_until = at + (COPIES - 1) * copy_time + drop_time(self.gap)
            return
        r = self._result("answer")
        r.packet, r.rtt = p, at - run.start
        r.attempts.append(Attempt("answer", rtt=r.rtt))
        self._settled = (run.request, run.sent)
        self.quiet = True  # the node has said all it will
        self._finish(r)

    def _finish_copies(self) -> None:
        run = self._run
        assert run is not None
        best, agreed = vote([p.raw for p, _ in run.copies])
        n = len(run.copies)
        if agreed < 2 and n > 1:
            self._end_attempt(Attempt("disagree", copies=n, agreed=agreed))
            return
        r = self._result("answer")
        r.packet = run.copies[best][0]
        r.rtt = run.copies[-1][1] - run.start
        r.copies, r.agreed = n, agreed
        r.attempts.append(Attempt("answer", rtt=r.rtt, copies=n, agreed=agreed))
        self._settled = (run.request, run.sent)
        self._finish(r)

    def _end_attempt(self, outcome: Attempt) -> None:
        run = self._run
        assert run is not None
        run.attempts.append(outcome)
        if len(run.attempts) <= run.retries:
            run.phase, run.copies, run.ambiguous = "quiet", [], False
            return
        r = self._result("timeout" if outcome.result == "timeout" else "disagree")
        r.wait, r.copies, r.agreed = run.wait, outcome.copies, outcome.agreed
        if run.copies:
            r.packet = run.copies[0][0]
        self._finish(r)

    def _start(self, now: float) -> None:
        run = self._run
        assert run is not None
        run.start = now
        self._settled = None
        sent = self._send(run.request)
        if sent is None:
            self._run = None
            return
        run.sent = sent
        if run.wait == 0 or run.request.no_answer():
            self._finish(self._result("sent"))
            return
        run.phase, run.deadline = "waiting", sent + run.wait
