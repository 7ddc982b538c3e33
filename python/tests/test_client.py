import ctypes
import os
import random
import signal
import socket
import threading
import time

import pytest

from morvalen_client import (Client, ConnectError, ConnectionLostError, Entry, LoginRefusedError,
                             NotFoundError, RefusedError, ReplyTimeoutError, split_address)
from morvalen_server import has_ipv6_loopback

EXAMPLE = bytes.fromhex("AABBCCDDEE")


@pytest.mark.parametrize("name, value", [
    ("all bytes", bytes(range(256))),
    ("empty", b""),
    ("blanks and forms", b"  u32:12 "),
    ("four bytes", b"\x01\x00\x00\x00"),
    ("text", b"Hello, world"),
])
def test_values_round_trip(client, name, value):
    client.set("C:/round.ini", "App", name, value)
    assert client.get("C:/round.ini", "App", name) == value
    assert client.size("C:/round.ini", "App", name) == len(value)


def test_names_are_bytes(client):
    application, key = b"\xff\x80 App ", "Schlüssel"
    client.set("C:/names.ini", application, key, b"v")
    assert client.applications("C:/names.ini") == [application]
    assert client.keys("C:/names.ini", application) == [key.encode()]
    client.set_text("C:/names.ini", "Text", "Greeting", "Grüße")
    assert client.get("C:/names.ini", "Text", "Greeting") == "Grüße".encode()
    assert client.get_text("C:/names.ini", "Text", "Greeting") == "Grüße"


def test_a_mebibyte_round_trips_in_windows(server):
    value = random.Random(7).randbytes(1 << 20)
    with Client("127.0.0.1", server.port, password=server.password, timeout=30,
                write_chunk=300_000) as client:
        client.set("C:/big.ini", "App", "Big", value)
        assert client.size("C:/big.ini", "App", "Big") == len(value)
        assert client.get("C:/big.ini", "App", "Big") == value
        assert client.get("C:/big.ini", "App", "Big", start=299_999, limit=3) == \
            value[299_999:300_002]


@pytest.mark.parametrize("start, limit, expected", [
    (0, None, EXAMPLE), (1, None, EXAMPLE[1:]), (1, 2, EXAMPLE[1:3]), (5, None, b""),
    (9, 1, b""), (0, 0, b""),
])
def test_read_windows(client, start, limit, expected):
    client.set("C:/window.ini", "App", "Key", EXAMPLE)
    assert client.get("C:/window.ini", "App", "Key", start=start, limit=limit) == expected
    # The window is forgotten by the next call that asks for none.
    assert client.get("C:/window.ini", "App", "Key") == EXAMPLE


@pytest.mark.parametrize("start, keep_rest, expected", [
    (0, False, "0102"), (1, False, "AA0102"), (1, True, "AA0102DDEE"), (0, True, "0102CCDDEE"),
    (4, True, "AABBCCDD0102"), (7, False, "AABBCCDDEE00000102"),
])
def test_write_windows(client, start, keep_rest, expected):
    client.set("C:/write.ini", "App", "Key", EXAMPLE)
    client.write("C:/write.ini", "App", "Key", b"\x01\x02", start=start, keep_rest=keep_rest)
    assert client.get("C:/write.ini", "App", "Key") == bytes.fromhex(expected)


def test_lists_and_deletes(client, server):
    (server.drive / "lists.ini").write_text("[B]\nk2=2\nk1=1\n[A]\nx=1\n[Empty]\n")
    assert client.applications("C:/lists.ini") == [b"B", b"A", b"Empty"]
    assert client.keys("C:/lists.ini", "B") == [b"k2", b"k1"]
    assert client.keys("C:/lists.ini", "Empty") == []
    assert client.keys("C:/lists.ini", "Missing") == []
    client.delete("C:/lists.ini", "B", "k2")
    client.delete("C:/lists.ini", "B", "no such key")
    assert client.keys("C:/lists.ini", "B") == [b"k1"]
    client.delete("C:/lists.ini", "A")
    assert client.applications("C:/lists.ini") == [b"B", b"Empty"]
    (server.drive / "empty.ini").write_bytes(b"")
    assert client.applications("C:/empty.ini") == []


@pytest.mark.parametrize("call", [
    lambda c, f: c.get(f, "App", "Key"),
    lambda c, f: c.size(f, "App", "Key"),
    lambda c, f: c.applications(f),
    lambda c, f: c.keys(f, "App"),
    lambda c, f: c.delete(f, "App", "Key"),
    lambda c, f: c.delete(f, "App"),
], ids=["get", "size", "applications", "keys", "delete key", "delete application"])
@pytest.mark.parametrize("name", ["missing.ini", "miss*.ini"])
def test_read_only_calls_never_create_a_file(client, server, call, name):
    (server.drive / "missing-but-matches.ini").write_text("[App]\nKey=1\n")
    with pytest.raises(NotFoundError):
        call(client, "C:/" + name)
    assert not (server.drive / name).exists()
    client.set("C:/" + name, "App", "Key", b"1")  # writes do create
    assert (server.drive / name).read_text() == "[App]\nKey=1\n"
    (server.drive / name).unlink()


def test_a_missing_value_and_a_directory(client, server):
    (server.drive / "dir.ini").mkdir()
    client.set("C:/present.ini", "A", "K", b"")
    with pytest.raises(NotFoundError):
        client.get("C:/present.ini", "A", "Other")
    with pytest.raises(RefusedError):
        client.get("C:/dir.ini", "A", "K")


def test_file_operations(client, server):
    client.make_dir("C:/ops")
    client.make_dir("C:/ops/sub")
    client.set("C:/ops/a.ini", "App", "Key", b"value")
    assert sorted(client.list_dir("C:/ops/"), key=lambda e: e.name) == [
        Entry(b"a.ini", False), Entry(b"sub", True)]
    assert client.list_dir("C:/ops/*.ini") == [Entry(b"a.ini", False)]
    assert client.stat("C:/ops/sub/") == Entry(b"sub", True)
    assert client.stat("C:") == Entry(b"C:", True)
    assert Entry(b"C:", True) in client.list_dir("")

    client.rename("C:/ops/a.ini", "C:/ops/b.ini")
    # R leaves its source in the server's application name: the next item call selects anew.
    assert client.get("C:/ops/b.ini", "App", "Key") == b"value"
    client.set("C:/ops/c.ini", "App", "Key", b"c")
    with pytest.raises(RefusedError):
        client.rename("C:/ops/b.ini", "C:/ops/c.ini")  # never replaces
    assert client.get("C:/ops/c.ini", "App", "Key") == b"c"

    client.change_dir("C:/ops")
    assert client.get("b.ini", "App", "Key") == b"value"
    with pytest.raises(RefusedError):
        client.change_dir("C:/ops/b.ini")
    client.remove("sub")
    client.remove("b.ini")
    assert client.stat("b.ini") is None
    assert sorted(os.listdir(server.drive / "ops")) == ["c.ini"]


def test_refused_commands_leave_the_connection_usable(client):
    client.set("C:/usable.ini", "App", "Key", b"ok")
    refusals = [
        lambda: client.make_dir("C:/usable.ini"),
        lambda: client.remove("C:/no-such-file"),
        lambda: client.post_event("\\SEM32\\MORVALEN-NO-SUCH-EVENT"),
        lambda: client.set("C:/no-such-dir/x.ini", "App", "Key", b"1"),
        lambda: client.change_dir("C:/no-such-dir"),
    ]
    for refuse in refusals:
        with pytest.raises(RefusedError):
            refuse()
        assert client.get("C:/usable.ini", "App", "Key") == b"ok"


@pytest.mark.parametrize("call", [
    lambda c: c.get("C:/x.ini", "App", "a\nK"),
    lambda c: c.set("C:/x.ini", "", "Key", b""),
    lambda c: c.set("C:/x.ini", "App", "K" * 513, b""),
    lambda c: c.get("C:/dir/", "App", "Key"),
    lambda c: c.get("C:/x.ini", "App", "Key", start=-1),
])
def test_bad_arguments_are_refused_before_sending(client, call):
    with pytest.raises(ValueError):
        call(client)
    assert client.list_dir("C:/x.ini") == []


def test_post_event(client):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    name = f"MVTEST{os.getpid()}".encode()
    event = libc.sem_open(b"/SEM32." + name, os.O_CREAT | os.O_EXCL, 0o600, 0)
    assert event, os.strerror(ctypes.get_errno())
    try:
        client.post_event(b"\\SEM32\\" + name)
        value = ctypes.c_int(-1)
        libc.sem_getvalue(ctypes.c_void_p(event), ctypes.byref(value))
        assert value.value == 1
    finally:
        libc.sem_close(ctypes.c_void_p(event))
        libc.sem_unlink(b"/SEM32." + name)


def test_login(fresh_server):
    with pytest.raises(LoginRefusedError):
        Client("127.0.0.1", fresh_server.port, password="wrong", timeout=20)
    with Client(f"127.0.0.1:{fresh_server.port}", timeout=20) as client:
        with pytest.raises(RefusedError):
            client.list_dir("C:/")  # not logged in yet
        with pytest.raises(LoginRefusedError):
            client.login(fresh_server.password.upper())
        client.login(fresh_server.password)
        assert client.list_dir("C:/") == []


def test_server_going_away_mid_command(fresh_server):
    client = Client("127.0.0.1", fresh_server.port, password=fresh_server.password, timeout=20)
    client.set("C:/gone.ini", "App", "Key", b"1")
    assert fresh_server.freeze()  # the next command gets no reply...
    threading.Timer(0.3, fresh_server.process.kill).start()  # ... before the server dies
    with pytest.raises(ConnectionLostError):
        client.get("C:/gone.ini", "App", "Key")
    assert client.closed
    with pytest.raises(ConnectionLostError):
        client.get("C:/gone.ini", "App", "Key")


def test_reply_time_out(fresh_server):
    client = Client("127.0.0.1", fresh_server.port, password=fresh_server.password, timeout=0.5)
    assert fresh_server.freeze()
    try:
        began = time.monotonic()
        with pytest.raises(ReplyTimeoutError):
            client.list_dir("C:/")
        assert time.monotonic() - began < 5
        assert client.closed
        # The kernel still accepts the connection, but no greeting comes.
        began = time.monotonic()
        with pytest.raises(ConnectError, match="no reply"):
            Client("127.0.0.1", fresh_server.port, timeout=0.5)
        assert time.monotonic() - began < 5
    finally:
        fresh_server.process.send_signal(signal.SIGCONT)


def test_connect_failures(server):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))  # bound, not listening: connections are refused
        with pytest.raises(ConnectError):
            Client("127.0.0.1", unused.getsockname()[1], timeout=5)
    with pytest.raises(ConnectError):
        Client("no-such-host.invalid", 3560, timeout=5)


@pytest.mark.parametrize("address, expected", [
    ("host", ("host", 3560)), ("host:4000", ("host", 4000)), ("10.0.0.1:1", ("10.0.0.1", 1)),
    ("[::1]:4000", ("::1", 4000)), ("[::1]", ("::1", 3560)), ("fe80::1", ("fe80::1", 3560)),
    ("host:0", ValueError), ("host:x", ValueError), ("[::1", ValueError), ("[::1]x", ValueError),
    (":4000", ValueError),
])
def test_split_address(address, expected):
    if expected is ValueError:
        with pytest.raises(ValueError):
            split_address(address)
    else:
        assert split_address(address) == expected


@pytest.mark.skipif(not has_ipv6_loopback(), reason="no IPv6 loopback on this machine")
def test_ipv6(server):
    for address, port in ((f"[::1]:{server.port}", None), ("::1", server.port),
                          ("[::1]", server.port)):
        with Client(address, port, password=server.password, timeout=20) as client:
            assert client.host == "::1"
            client.set("C:/ipv6.ini", "App", "Key", address.encode())
            assert client.get("C:/ipv6.ini", "App", "Key") == address.encode()


def test_a_clean_quit():
    """A stand-in greets and records the lines: the context manager logs in and ends with Q."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    received = []

    def serve():
        connection, _ = listener.accept()
        with connection, connection.makefile("rb") as lines:
            connection.sendall(b"+\r\n")
            for line in lines:
                received.append(line)
                connection.sendall(b"+\r\n")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    with listener, Client(f"127.0.0.1:{listener.getsockname()[1]}", password="pw", timeout=5) as c:
        pass
    assert c.closed
    thread.join(5)
    assert received == [b"Ppw\n", b"Q\n"]
