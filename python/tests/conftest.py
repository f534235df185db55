"""Shared fixtures: the library of the build under test, and pseudo-terminal pairs whose
master side the test reads and writes directly."""

from __future__ import annotations

import os
import select
from typing import Iterator

import pytest

import kivo

LIMIT = 10.0  # upper bound for anything a test waits on; reaching it is a failure


@pytest.fixture
def lib(kivo_library: kivo.Library) -> kivo.Library:
    return kivo_library


class Pty:
    """A pseudo-terminal: `path` is the device a Link opens, `master` the test's side."""

    def __init__(self) -> None:
        self.master, self._slave = os.openpty()
        self.path = os.ttyname(self._slave)

    def read(self, n: int, limit: float = LIMIT) -> bytes:
        """Exactly `n` bytes that the device side wrote."""
        got = b""
        while len(got) < n:
            ready, _, _ = select.select([self.master], [], [], limit)
            assert ready, f"only {got.hex(' ')} within {limit} s, {n} bytes expected"
            got += os.read(self.master, n - len(got))
        return got

    def idle(self) -> bool:
        """True when nothing is waiting to be read."""
        ready, _, _ = select.select([self.master], [], [], 0)
        return not ready

    def write(self, data: bytes) -> None:
        os.write(self.master, data)

    def close(self) -> None:
        os.close(self.master)
        os.close(self._slave)


@pytest.fixture
def pty() -> Iterator[Pty]:
    p = Pty()
    yield p
    p.close()
