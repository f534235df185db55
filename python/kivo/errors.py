"""The exceptions of the kivo package; each one says in its message what went wrong."""

from __future__ import annotations

from typing import Any, Optional


class KivoError(Exception):
    """Base of every error this package raises on its own."""


class LibraryError(KivoError):
    """The library cannot be found or loaded, or a second, different copy was asked for."""


class LibraryBusy(KivoError):
    """Kept for code that catches it: no longer raised, since every Link has an instance of the
    library of its own and decode() never waits for one."""


class DecodeError(KivoError, ValueError):
    """The bytes given are not exactly one packet."""


class LinkError(KivoError, OSError):
    """The serial device failed: it could not be opened, it has gone, or a write stalled.

    An OSError, as pyserial's SerialException is: `errno` is the system's error number where one
    caused the failure (ENOENT, EACCES, EBUSY, ...), else None. Raised with an error number, it
    reads like any OSError: "[Errno 13] /dev/ttyUSB0: permission denied; ..."."""


class PortClosed(LinkError):
    """The link's port is closed; nothing was sent."""


class Timeout(KivoError, TimeoutError):
    """No answer arrived in time. `attempts` lists each attempt's outcome (kivo._master.Attempt)
    when a transact raised it."""

    def __init__(self, message: str, attempts: Optional[list[Any]] = None) -> None:
        super().__init__(message)
        self.attempts = list(attempts or [])


class CopiesDisagree(KivoError):
    """The copies of an EDM 1 answer all differ, so none is taken. `attempts` as for Timeout."""

    def __init__(self, message: str, attempts: Optional[list[Any]] = None) -> None:
        super().__init__(message)
        self.attempts = list(attempts or [])
