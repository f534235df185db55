"""Link over a pseudo-terminal whose other side the test holds: the framing on the wire, input
refused before anything is sent, received packets of every kind, and links that each keep a
receiver of their own."""

from __future__ import annotations

import gc
import socket
import threading
from typing import Any, Callable

import pytest

import kivo
from conftest import Pty
from test_codec import BAD_ARGUMENTS


def test_send_frames_each_packet_with_the_preamble(lib: kivo.Library, pty: Pty) -> None:
    with pytest.warns(kivo.NoModemLinesWarning, match="no RTS keying"):
        with kivo.Link(pty.path, address=1, library=lib) as link:
            sent = link.send(4, b"\x07")
            assert sent == [kivo.encode(to=4, data=b"\x07", library=lib)]
            assert pty.read(9) == b"M" + sent[0]
            # EDM 1: the library queues the packet three times, and all three go out.
            three = link.send(4, b"\x07", edm=1)
            assert len(three) == 3 and len(set(three)) == 1
            assert pty.read(3 * 7) == 3 * (b"M" + three[0])
    assert pty.idle()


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
    with pytest.raises(kivo.LinkError, match="/dev/kivo-no-such-device"):
        kivo.Link("/dev/kivo-no-such-device", library=lib)
    with kivo.Link(pty.path, library=lib):
        pass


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
        with kivo.Link(pty.path, library=lib) as link, \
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
