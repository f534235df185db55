"""One library per process, found where it should be and never in the current directory."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kivo

PACKAGE = Path(kivo.__file__).resolve().parent


def test_one_library_per_process(lib: kivo.Library, tmp_path: Path) -> None:
    assert kivo.load() is lib
    assert kivo.load(lib.path) is lib
    assert lib.version() == (1, 0)
    copy = tmp_path / "libkivo.so.1"
    shutil.copy(lib.path, copy)
    with pytest.raises(kivo.LibraryError, match="one state per process"):
        kivo.load(copy)
    with pytest.raises(kivo.LibraryError, match="kivo.load"):
        kivo.Library(None, "x", object())


def where_loaded(site: Path, cwd: Path) -> str:
    """What a fresh interpreter with the package in `site` loads, run in `cwd`."""
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["PYTHONPATH"] = str(site)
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
