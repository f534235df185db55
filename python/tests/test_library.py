"""One library per process, found where it should be and never in the current directory; its
instances kept apart."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Optional

import pytest

import kivo

PACKAGE = Path(kivo.__file__).resolve().parent


def test_one_library_per_process(lib: kivo.Library, tmp_path: Path) -> None:
    assert kivo.load() is lib
    assert kivo.load(lib.path) is lib
    assert lib.version() == (1, 0)
    copy = tmp_path / "libkivo.so.1"
    shutil.copy(lib.path, copy)
    with pytest.raises(kivo.LibraryError, match="once per process"):
        kivo.load(copy)
    with pytest.raises(kivo.LibraryError, match="kivo.load"):
        kivo.Library(None, "x", object())


def where_loaded(site: Path, cwd: Path, kivo_library: Optional[str] = None) -> str:
    """What a fresh interpreter with the package in `site` loads, run in `cwd`, with
    $KIVO_LIBRARY set to `kivo_library` or unset."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "KIVO_LIBRARY")}
    env["PYTHONPATH"] = str(site)
    if kivo_library is not None:
        env["KIVO_LIBRARY"] = kivo_library
    script = ("import kivo\n"
              "try:\n    print(kivo.load().path)\n"
              "except kivo.LibraryError as e:\n    print('not loaded:', e)\n")
    run = subprocess.run([sys.executable, "-c", script], cwd=cwd, env=env, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def package_copy(site: Path) -> Path:
    return Path(shutil.copytree(PACKAGE, site / "kivo",
                                ignore=shutil.ignore_patterns("__pycache__", "*.so*")))


def test_library_beside_the_package_is_found(lib: kivo.Library, tmp_path: Path) -> None:
    beside = package_copy(tmp_path / "site") / "libkivo.so.1"
    shutil.copy(lib.path, beside)
    assert where_loaded(tmp_path / "site", tmp_path) == str(beside)


def test_current_directory_is_never_searched(lib: kivo.Library, tmp_path: Path) -> None:
    package_copy(tmp_path / "site")
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    for name in ("libkivo.so.1", "libkivo.so"):
        shutil.copy(lib.path, cwd / name)
    got = where_loaded(tmp_path / "site", cwd)
    # Either a system-wide installed library or none at all; never the planted copy.
    assert str(cwd) not in got.split(":", 1)[0], got


def test_kivo_library_names_the_library(lib: kivo.Library, tmp_path: Path) -> None:
    beside = package_copy(tmp_path / "site") / "libkivo.so.1"
    shutil.copy(lib.path, beside)
    chosen = tmp_path / "chosen" / "libkivo.so.1"
    chosen.parent.mkdir()
    shutil.copy(lib.path, chosen)
    # It wins over the library beside the package; an empty one counts as unset.
    assert where_loaded(tmp_path / "site", tmp_path, str(chosen)) == str(chosen)
    assert where_loaded(tmp_path / "site", tmp_path, "") == str(beside)
    # A wrong one is an error that names it, not a silent fall-back to another library.
    missing = str(tmp_path / "missing" / "libkivo.so.1")
    got = where_loaded(tmp_path / "site", tmp_path, missing)
    assert got.startswith(f"not loaded: cannot load the kivo library ({missing}: "), got
    assert "KIVO_LIBRARY names a file that is not a loadable kivo library" in got, got


def test_a_library_not_found_names_kivo_library(tmp_path: Path) -> None:
    package_copy(tmp_path / "site")
    got = where_loaded(tmp_path / "site", tmp_path)
    if not got.startswith("not loaded:"):
        pytest.skip(f"a kivo library is installed system-wide: {got}")
    assert "set KIVO_LIBRARY to its path" in got, got


@pytest.mark.parametrize("quiet", [False, True])
def test_quiet_line_frees_the_receiver_from_a_stray_sync_byte(lib: kivo.Library,
                                                              quiet: bool) -> None:
    """A stray 0x54 swallows the packet after it, unless the host reports the quiet gap."""
    packet = kivo.encode(to=4, data=b"\x00")
    with lib.lock:
        mine = lib.my_address()
        lib.set_my_address(4)
        try:
            lib.rx_byte_in(0x54)
            if quiet:
                lib.rx_line_quiet()
            for b in packet:
                lib.rx_byte_in(b)
            lib.rx_line_quiet()  # what is left of a swallowed packet
            got = lib.get_rx_data()
            while lib.get_spy_data() is not None:
                pass
        finally:
            lib.set_my_address(mine)
    if quiet:
        assert got is not None and got.DestinationAddress == 4 and got.NumOfDataBytes == 1
    else:
        assert got is None


def test_instances_keep_their_own_address_queues_and_counters(lib: kivo.Library) -> None:
    a, b = lib.instance(), lib.instance()
    a.set_my_address(4)
    b.set_my_address(5)
    to_a = kivo.encode(to=4, data=b"\x0a")
    to_b = kivo.encode(to=5, data=b"\x0b")
    before = lib.statistics()
    for x, y in zip(b"M" + to_a, to_b + b"\x00"):  # interleaved, a byte to each in turn
        a.rx_byte_in(x)
        b.rx_byte_in(y)
    got_a, got_b = a.get_rx_data(), b.get_rx_data()
    assert got_a is not None and got_a.DataBytes[0] == 0x0a and a.get_rx_data() is None
    assert got_b is not None and got_b.DataBytes[0] == 0x0b and b.get_rx_data() is None
    assert (a.my_address(), b.my_address()) == (4, 5)
    assert (a.statistics().rejected_bytes, b.statistics().rejected_bytes) == (1, 1)
    assert a.statistics().total_bytes == len(to_a) + 1
    assert lib.statistics() == before  # the default instance saw none of it
