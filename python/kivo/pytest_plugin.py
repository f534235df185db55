"""pytest fixtures for node tests: kivo_bus starts a simulated bus, kivo_library loads the
library once for the session.

    def test_node_answers(kivo_bus):
        bus = kivo_bus(nodes={4: 7})
        with kivo.Link(bus.device) as link:
            assert link.transact(4, cmd=1).data == b"\\x07"

The kivo program is --kivo-bin (or $KIVO_BIN), else build/dev/tools/kivo of the build tree
above the test directory, else `kivo` on PATH. The library is --kivo-library (or
$KIVO_LIBRARY), else the one of that build tree, else what kivo.load() finds. Every process a
bus starts is ended when the test ends, by its PID; one that had died during the test, or
that does not end cleanly, makes the test error.
"""

from __future__ import annotations

import os
import shutil
from pathlib import Path
from typing import Callable, Iterator, Mapping, Optional, Sequence

import pytest

from . import _library
from .bus import Bus

BusFactory = Callable[..., Bus]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("kivo")
    group.addoption("--kivo-bin", default=os.environ.get("KIVO_BIN"),
                    help="the kivo program for kivo_bus (default: $KIVO_BIN, the build tree's "
                         "build/dev/tools/kivo, kivo on PATH)")
    group.addoption("--kivo-library", default=os.environ.get("KIVO_LIBRARY"),
                    help="the kivo library to load (default: $KIVO_LIBRARY, the build tree's, "
                         "else the one beside the package or on the system's library path)")


def _build_tree(start: Path) -> Optional[Path]:
    """build/dev of the nearest directory at or above `start` that has one."""
    for d in (start, *start.parents):
        if (d / "build" / "dev" / "tools" / "kivo").is_file():
            return d / "build" / "dev"
    return None


@pytest.fixture(scope="session")
def kivo_bin(pytestconfig: pytest.Config) -> str:
    """The kivo program that buses are made of."""
    given: Optional[str] = pytestconfig.getoption("kivo_bin")
    if given:
        return os.path.abspath(given)
    tree = _build_tree(Path(str(pytestconfig.rootpath)).resolve())
    if tree is not None:
        return str(tree / "tools" / "kivo")
    found = shutil.which("kivo")
    if found is None:
        pytest.fail("no kivo program: give --kivo-bin or $KIVO_BIN, build build/dev, or "
                    "install kivo-tools", pytrace=False)
    return os.path.abspath(found)


@pytest.fixture(scope="session")
def kivo_library(pytestconfig: pytest.Config) -> _library.Library:
    """The process's one kivo library."""
    given: Optional[str] = pytestconfig.getoption("kivo_library")
    if not given:
        tree = _build_tree(Path(str(pytestconfig.rootpath)).resolve())
        if tree is not None and (tree / "kivo" / "libkivo.so.1").exists():
            given = str(tree / "kivo" / "libkivo.so.1")
    return _library.load(given)


@pytest.fixture
def kivo_bus(kivo_bin: str, kivo_library: _library.Library) -> Iterator[BusFactory]:
    """kivo_bus(nodes={4: 7}, ends=1, line_options=(), node_options=()) starts a bus and
    returns it (devices, device, nodes); everything it started ends with the test."""
    buses: list[Bus] = []

    def start(nodes: Mapping[int, int], *, ends: int = 1, line_options: Sequence[str] = (),
              node_options: Sequence[str] = ()) -> Bus:
        bus = Bus(kivo_bin, nodes, ends=ends, line_options=line_options,
                  node_options=node_options)
        buses.append(bus)
        return bus

    try:
        yield start
    finally:
        problems = [problem for bus in reversed(buses) for problem in bus.stop()]
    if problems:
        # A node or line that died during the test is a fault of its own, whatever the test
        # saw: the test errors at teardown.
        pytest.fail("\n".join(problems), pytrace=False)
