"""Link over a pseudo-terminal whose other side the test holds: the framing on the wire, input
refused before anything is sent, received packets of every kind, and links that each keep a
receiver of their own."""

from __future__ import annotations

import errno
import gc
import grp
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path
from typing import Any, Callable

import pytest

import kivo
from conftest import Pty
from test_codec import BAD_ARGUMENTS


@pytest.mark.parametrize("pseudo_terminal", [True, False])
def test_send_frames_each_packet_with_the_preamble(lib: kivo.Library, pty: Pty,
                                                   monkeypatch: pytest.MonkeyPatch,
                                                   pseudo_terminal: bool) -> None:
    # A pseudo-terminal never has modem lines: that is no news. Another device without them
    # (a USB adapter) is worth one warning per link, at the first send.
    if not pseudo_terminal:
        monkeypatch.setattr(kivo.link, "_is_pseudo_terminal", lambda port: False)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with kivo.Link(pty.path, address=1, library=lib) as link:
            sent = link.send(4, b"\x07")
            assert sent == [kivo.encode(to=4, data=b"\x07", library=lib)]
            assert pty.read(9) == b"M" + sent[0]
            # EDM 1: the library queues the packet three times, and all three go out.
            three = link.send(4, b"\x07", edm=1)
            assert len(three) == 3 and len(set(three)) == 1
            assert pty.read(3 * 7) == 3 * (b"M" + three[0])
    assert pty.idle()
    shown = [str(w.message) for w in caught if issubclass(w.category, kivo.NoModemLinesWarning)]
    if pseudo_terminal:
        assert shown == []
    else:
        assert len(shown) == 1 and "no RTS keying" in shown[0], shown


# A link's packets come from its own address, so the rows that vary the source do not apply.
LINK_BAD_ARGUMENTS = [row for row in BAD_ARGUMENTS if "source" not in row[0]]


@pytest.mark.parametrize("args,error,message", LINK_BAD_ARGUMENTS)
def test_bad_input_raises_and_sends_nothing(lib: kivo.Library, pty: Pty, args: dict[str, Any],
                                            error: type[Exception], message: str) -> None:
    with kivo.Link(pty.path, library=lib) as link:
        before = lib.statistics(), link.statistics()
        with pytest.raises(error, match=message):
            link.send(**args)
        with pytest.raises(error, match=message):
            link.transact(**args, timeout=0.1)
        assert (lib.statistics(), link.statistics()) == before
    assert pty.idle()


def test_a_link_that_cannot_open_leaves_the_receiver_free(lib: kivo.Library, pty: Pty) -> None:
    with pytest.raises(ValueError, match="address=16777216"):
        kivo.Link(pty.path, address=0x1000000, library=lib)
    # An OSError with the system's error number, as pyserial's own errors are.
    with pytest.raises(OSError, match="/dev/kivo-no-such-device: no such device") as raised:
        kivo.Link("/dev/kivo-no-such-device", library=lib)
    assert isinstance(raised.value, kivo.LinkError)
    assert raised.value.errno == errno.ENOENT
    with kivo.Link(pty.path, library=lib):
        pass


OPEN_AS = """
import json, sys, kivo
try:
    kivo.Link(sys.argv[1])
except OSError as e:
    print(json.dumps([type(e).__name__, e.errno, str(e)]))
"""


def test_a_device_refused_for_permission_names_its_group(lib: kivo.Library, pty: Pty) -> None:
    # The device belongs to a group that may read and write it; the process opening it is not
    # in that group. Root may open anything, so as root the opener runs as nobody.
    group = grp.getgrnam("dialout") if "dialout" in {g.gr_name for g in grp.getgrall()} else None
    env = {**os.environ, "KIVO_LIBRARY": lib.path,
           "PYTHONPATH": os.pathsep.join([str(Path(kivo.__file__).parent.parent),
                                          *sys.path])}
    argv = [sys.executable, "-c", OPEN_AS, pty.path]
    if os.geteuid() == 0:
        if group is None or shutil.which("setpriv") is None:
            pytest.skip("needs the group dialout and setpriv to open as another user")
        os.chown(pty.path, -1, group.gr_gid)
        os.chmod(pty.path, 0o660)
        argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *argv]
        advice = (f"it belongs to group dialout: join it with 'sudo usermod -aG dialout "
                  f"$USER', then log in again")
    else:
        os.chmod(pty.path, 0o000)  # not even the owner; no group to join either
        advice = None
    run = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    name, code, message = json.loads(run.stdout)
    assert (name, code) == ("LinkError", errno.EACCES), message
    assert f"{pty.path}: permission denied" in message
    if advice is None:
        assert "group" not in message, message
    else:
        assert message.endswith(advice), message


def test_closed_port_raises_and_sends_nothing(lib: kivo.Library, pty: Pty) -> None:
    link = kivo.Link(pty.path, library=lib)
    link.close()
    before = lib.statistics(), link.statistics()
    calls: list[Callable[[], object]] = [lambda: link.send(4, b"\x07"),
                                         lambda: link.transact(4, b"\x07"),
                                         lambda: next(link.packets(timeout=0.1))]
    for call in calls:
        with pytest.raises(kivo.PortClosed, match="closed; nothing was sent"):
            call()
    assert (lib.statistics(), link.statistics()) == before
    assert pty.idle()


def test_packets_yields_good_rejected_and_foreign_packets_in_order(lib: kivo.Library,
                                                                   pty: Pty) -> None:
    for_us = kivo.encode(to=1, data=b"\x2a", source=4, library=lib)
    broken = bytearray(kivo.encode(to=1, data=b"\x2b", source=4, library=lib))
    broken[5] ^= 0x10
    for_another = kivo.encode(to=9, data=b"\x2c", source=4, edm=5, library=lib)
    with kivo.Link(pty.path, library=lib) as link:
        pty.write(b"M" + for_us + b"\x00\x01" + b"M" + bytes(broken) + b"M" + for_another)
        got = list(link.packets(timeout=0.5))
    assert [(p.ok, p.raw) for p in got] == [(True, for_us), (False, bytes(broken)),
                                            (True, for_another)]
    assert (got[0].source, got[0].destination, got[0].data) == (4, 1, b"\x2a")
    assert (got[2].destination, got[2].edm) == (9, 5)


def test_links_each_keep_a_receiver_of_their_own(lib: kivo.Library, pty: Pty) -> None:
    good = kivo.encode(to=1, data=b"\x05", source=4, library=lib)
    other = Pty()
    try:
        # A gap longer than the test on the first link: its half packet below stays in its
        # receiver.
        with kivo.Link(pty.path, gap=10.0, library=lib) as link, \
                kivo.Link(other.path, address=2, library=lib) as second:
            # Half a packet arrives on the first link; the second link and decode() go on.
            pty.write(good[:4])
            assert list(link.packets(timeout=0.3)) == []
            assert kivo.decode(good, library=lib).ok
            to_second = kivo.encode(to=2, data=b"\x06", source=4, library=lib)
            other.write(b"M" + to_second)
            assert [(p.raw, p.destination) for p in second.packets(timeout=0.3)] == [
                (to_second, 2)]
            # The rest of the half packet completes it on the first link alone.
            pty.write(good[4:])
            assert [p.raw for p in link.packets(timeout=0.3)] == [good]
            assert link.statistics().received_packets == 1
            assert second.statistics().received_packets == 1
            assert second.statistics().rejected_bytes == 1  # its preamble
            sent = second.send(4, b"\x07")
            assert other.read(1 + len(sent[0])) == b"M" + sent[0]
            assert (link.statistics().transmitted_packets,
                    second.statistics().transmitted_packets) == (0, 1)
    finally:
        other.close()


def test_a_link_dropped_without_close_frees_the_receiver(lib: kivo.Library, pty: Pty) -> None:
    good = kivo.encode(to=1, data=b"\x06", source=4, library=lib)
    link = kivo.Link(pty.path, library=lib)
    pty.write(good[:5])
    assert list(link.packets(timeout=0.3)) == []
    del link
    gc.collect()
    with kivo.Link(pty.path, library=lib) as again:
        pty.write(good)
        assert [p.raw for p in again.packets(timeout=0.3)] == [good]


def test_a_packet_cut_short_or_a_stray_sync_byte_is_dropped_at_the_gap(lib: kivo.Library,
                                                                       pty: Pty) -> None:
    good = kivo.encode(to=1, data=b"\x07", source=4, library=lib)
    with kivo.Link(pty.path, library=lib) as link:
        for noise in (b"\x54", good[:5]):
            pty.write(noise)
            assert list(link.packets(timeout=0.2)) == []  # the line has gone quiet meanwhile
            pty.write(b"M" + good)
            assert [p.raw for p in link.packets(timeout=0.3)] == [good]
        # The stray sync byte before an answer: transact still gets it.
        request = kivo.encode(to=4, cmd=1, source=1, library=lib)

        def node() -> None:
            assert pty.read(1 + len(request)) == b"M" + request
            pty.write(b"\x54")
            time.sleep(0.05)  # the line is quiet
            pty.write(b"M" + answer)
        answer = kivo.encode(to=1, data=b"\x07", cmd=1, source=4, library=lib)
        thread = threading.Thread(target=node)
        thread.start()
        try:
            assert link.transact(4, cmd=1, timeout=10.0).raw == answer
        finally:
            thread.join()


def test_pyserial_url_loops_back_without_waiting_for_carrier(lib: kivo.Library) -> None:
    # loop:// reports carrier detect as always high; a link must not wait for it to drop.
    with kivo.Link("loop://", address=4, library=lib) as link:
        sent = link.send(4, b"\x01\x02")
        got = next(link.packets(timeout=1.0))
    assert got.raw == sent[0] and got.data == b"\x01\x02"


def test_transact_over_a_socket_url(lib: kivo.Library) -> None:
    # A node of the test's own behind socket://; the URL's modem lines are dummies too. It
    # hangs up right after its answer: the bytes before the hang-up still make the answer,
    # and the next read reports the hang-up.
    request = kivo.encode(to=4, data=b"\x09", source=1, library=lib)
    answer = kivo.encode(to=1, data=b"\x09", source=4, library=lib)
    server = socket.create_server(("127.0.0.1", 0))
    seen: list[bytes] = []

    def node() -> None:
        conn, _ = server.accept()
        with conn:
            got = b""
            while len(got) < 1 + len(request):
                chunk = conn.recv(64)
                if not chunk:
                    break
                got += chunk
            seen.append(got)
            conn.sendall(b"M" + answer)
    thread = threading.Thread(target=node)
    thread.start()
    try:
        port = server.getsockname()[1]
        with kivo.Link(f"socket://127.0.0.1:{port}", library=lib) as link:
            assert link.transact(4, b"\x09", timeout=10.0).raw == answer
            with pytest.raises(kivo.LinkError, match="socket disconnected"):
                list(link.packets(timeout=10.0))
    finally:
        thread.join(timeout=10.0)
        server.close()
    assert seen == [b"M" + request]
