"""A client of the Morvalen protocol: Python 3.11, standard library only, one file.

One ``Client`` is one connection. Calls take names and bytes; the client sends the selection
commands (F, A, K), the value window (O) and the hexadecimal coding itself, and reads the lists
that empty names stand for::

    with Client("server.example", 3560, password="secret") as client:
        client.set("C:/app.ini", "Greeting", "Text", b"Hello")
        client.get("C:/app.ini", "Greeting", "Text")          # b"Hello"

Names and values are bytes on the wire. Names may be given as ``str`` (encoded as UTF-8);
values are ``bytes``, and ``get_text``/``set_text`` encode and decode text explicitly.

Selecting a file creates it on the server, so every call that only reads (``get``, ``size``,
``applications``, ``keys``, ``delete``) first lists the file and raises ``NotFoundError`` for a
missing one without creating it; only writes (``set``, ``write``, ``set_text``) create files.

Errors: ``RefusedError`` when the server answers "-" (the connection stays usable; its subclass
``NotFoundError`` when what was asked for does not exist), ``LoginRefusedError`` for a wrong
password, ``ConnectionLostError`` when the connection closes, fails or a reply does not come in
time (``ReplyTimeoutError``), ``ConnectError`` when no connection can be made, ``ProtocolError``
when the server sends something the protocol does not allow. After the last three the client is
closed. Bad arguments raise ``ValueError`` or ``TypeError`` before anything is sent.

A Client is not thread-safe: use one per thread.
"""

from __future__ import annotations

import binascii
import re
import socket
import ssl
import time
from dataclasses import dataclass

__all__ = [
    "DEFAULT_PORT", "MAX_NAME_LENGTH", "Client", "Entry", "split_address",
    "MorvalenError", "RefusedError", "NotFoundError", "LoginRefusedError",
    "ConnectionLostError", "ReplyTimeoutError", "ConnectError", "ProtocolError",
]

DEFAULT_PORT = 3560
# The server keeps names and paths in 512-byte fields; a longer one would be cut, so it is
# refused here instead.
MAX_NAME_LENGTH = 512
# Each W line holds two digits per byte and must stay below the server's line limit
# (16 MiB by default), so larger values are written in windows of this size.
DEFAULT_WRITE_CHUNK = 4 << 20
DEFAULT_MAX_VALUE = 64 << 20
_RECEIVE_CHUNK = 64 << 10
_NUMBER = re.compile(rb"[0-9A-Fa-f]{1,8}")
_SEPARATORS = b"\\/"


class MorvalenError(Exception):
    """Base of every error this client raises for the server or the connection."""


class RefusedError(MorvalenError):
    """The server answered "-". The connection stays usable."""


class NotFoundError(RefusedError):
    """The file, value, entry or event asked for does not exist."""


class LoginRefusedError(MorvalenError):
    """The server refused the password. The connection stays open for another try."""


class ConnectionLostError(MorvalenError):
    """The connection closed or failed; the client is closed."""


class ReplyTimeoutError(ConnectionLostError):
    """No complete reply came within the time-out; the client is closed."""


class ConnectError(ConnectionLostError):
    """No connection could be made, or the server did not greet."""


class ProtocolError(MorvalenError):
    """The server sent a reply the protocol does not allow; the client is closed."""


@dataclass(frozen=True)
class Entry:
    """A line of a listing: a name and whether it is a directory. That is all a listing holds."""

    name: bytes
    is_dir: bool


def split_address(address: str, default_port: int = DEFAULT_PORT) -> tuple[str, int]:
    """Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address into host and
    port. Raises ValueError for a malformed address or a port outside 1-65535."""
    host, port = address, None
    if address.startswith("["):
        end = address.find("]")
        if end < 0 or (end + 1 < len(address) and address[end + 1] != ":"):
            raise ValueError(f"malformed address {address!r}")
        host = address[1:end]
        if end + 1 < len(address):
            port = address[end + 2:]
    elif address.count(":") == 1:
        host, port = address.split(":")
    if not host:
        raise ValueError(f"no host in address {address!r}")
    if port is None:
        return host, default_port
    if not port.isdigit() or not 1 <= int(port) <= 65535:
        raise ValueError(f"bad port in address {address!r}")
    return host, int(port)


def _as_bytes(what: str, text: str | bytes) -> bytes:
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")


def _name(what: str, name: str | bytes) -> bytes:
    """A name that travels after a command letter: it must not end the line early or be cut."""
    data = _as_bytes(what, name)
    if any(c in data for c in b"\r\n\0"):
        raise ValueError(f"{what} {data!r} holds a line end or NUL byte")
    if len(data) > MAX_NAME_LENGTH:
        raise ValueError(f"{what} is longer than {MAX_NAME_LENGTH} bytes")
    return data


def _non_empty(what: str, name: str | bytes) -> bytes:
    data = _name(what, name)
    if not data:
        # An empty application or key name stands for a list, not for a value.
        raise ValueError(f"{what} must not be empty")
    return data


def _split_path(path: bytes) -> tuple[bytes, bytes]:
    """The path without one trailing separator, and its last component."""
    if path and path[-1] in _SEPARATORS:
        path = path[:-1]
    cut = max(path.rfind(b"\\"), path.rfind(b"/"))
    return path, path[cut + 1:]


def _parse_names(value: bytes) -> list[bytes]:
    """A list value: each name followed by NUL, and one more NUL after the last."""
    if value == b"\0":
        return []
    if not value.endswith(b"\0\0"):
        raise ProtocolError("the server sent a name list without its final NUL bytes")
    return value[:-2].split(b"\0")


class Client:
    """One connection to a Morvalen server.

    ``address`` is a host name or address; when ``port`` is None it may carry the port as
    "host:port" or "[v6]:port". Every address the name resolves to is tried in turn until one
    greets. ``password``, when given, logs in at once. ``timeout`` bounds each exchange: sending
    a command and receiving its whole reply (a listing included), in seconds;
    ``connect_timeout`` (default: ``timeout``) bounds connecting, the TLS handshake and the
    greeting, per address.

    With ``tls`` the connection is TLS 1.2 or later; the server's certificate must chain to
    ``ca_file`` (the system's trusted certificates when None) and name the host, or
    ``server_hostname`` when given.

    ``write_chunk`` is the largest window ``set`` writes in one W line; ``max_value`` the largest
    value ``get`` accepts (a longer reply is a ProtocolError, so a faulty server cannot make the
    client hold unbounded memory).
    """

    def __init__(self, address: str, port: int | None = None, *,
                 password: str | bytes | None = None, timeout: float = 30.0,
                 connect_timeout: float | None = None, tls: bool = False,
                 ca_file: str | None = None, server_hostname: str | None = None,
                 write_chunk: int = DEFAULT_WRITE_CHUNK, max_value: int = DEFAULT_MAX_VALUE):
        if port is None:
            host, port = split_address(address)
        else:
            host = address[1:-1] if address.startswith("[") and address.endswith("]") else address
        if timeout <= 0 or write_chunk <= 0 or max_value <= 0:
            raise ValueError("timeout, write_chunk and max_value must be positive")
        self.host, self.port, self.timeout = host, port, timeout
        self._write_chunk = write_chunk
        self._max_line = 2 * max_value + 3
        self._sock: socket.socket | None = None
        self._buffer = bytearray()
        self._scanned = 0  # bytes of the buffer known to hold no LF
        self._forget()
        context = None
        if tls:
            context = ssl.create_default_context(cafile=ca_file)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
        self._connect(context, server_hostname or host,
                      timeout if connect_timeout is None else connect_timeout)
        if password is not None:
            try:
                self.login(password)
            except BaseException:
                self.close()
                raise

    # Connection and session.

    def _connect(self, context: ssl.SSLContext | None, server_hostname: str,
                 timeout: float) -> None:
        try:
            addresses = socket.getaddrinfo(self.host, self.port, type=socket.SOCK_STREAM)
        except (socket.gaierror, UnicodeError) as error:
            raise ConnectError(f"cannot resolve {self.host!r}: {error}") from None
        reasons = []
        for family, kind, protocol, _, sockaddr in addresses:
            sock = socket.socket(family, kind, protocol)
            try:
                sock.settimeout(timeout)
                sock.connect(sockaddr)
                if context is not None:
                    sock = context.wrap_socket(sock, server_hostname=server_hostname)
                self._sock = sock
                greeting = self._read_line(time.monotonic() + timeout)
                if greeting == b"+":
                    return
                reasons.append(f"{sockaddr[0]}: greeted with {greeting[:80]!r} instead of '+'")
            except (OSError, MorvalenError) as error:
                reasons.append(f"{sockaddr[0]}: {error}")
            self._sock = None
            self._buffer.clear()
            self._scanned = 0
            sock.close()
        raise ConnectError(f"cannot connect to {self.host} port {self.port}: "
                           + "; ".join(reasons))

    @property
    def closed(self) -> bool:
        return self._sock is None

    def login(self, password: str | bytes) -> None:
        """Logs in (P). Raises LoginRefusedError when the server refuses the password; it
        answers that after a pause of a second or more."""
        data = _as_bytes("the password", password)
        if any(c in data for c in b"\r\n\0"):
            raise ValueError("the password holds a line end or NUL byte")
        if self._exchange(b"P" + data).startswith(b"-"):
            raise LoginRefusedError("login refused: wrong password")

    def quit(self) -> None:
        """Ends the session politely (Q) and closes the connection."""
        try:
            self._expect(b"Q", "the server refused to quit")
        finally:
            self.close()

    def close(self) -> None:
        """Closes the connection at once. Further calls raise ConnectionLostError."""
        if self._sock is not None:
            sock, self._sock = self._sock, None
            sock.close()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc_info) -> None:
        if self._sock is None:
            return
        try:
            self.quit()
        except MorvalenError:
            pass  # the connection is closed either way

    # INI values. `file` is resolved against the working directory, like every path.

    def get(self, file: str | bytes, application: str | bytes, key: str | bytes, *,
            start: int = 0, limit: int | None = None) -> bytes:
        """The value, or its window: at most `limit` bytes (all when None) from `start` on.
        Raises NotFoundError when the file or the value does not exist."""
        item = self._item(file, application, key, True)
        if not 0 <= start <= 0xFFFFFFFF or (limit is not None and not 0 <= limit <= 0xFFFFFFFF):
            raise ValueError("start and limit are numbers from 0 to 4294967295")
        self._require_file(item[0])
        self._select(*item)
        self._window(start, limit)
        value = self._read_value()
        if value is None:
            raise NotFoundError(f"no {_describe(*item)}")
        return value

    def get_text(self, file, application, key, encoding: str = "utf-8",
                 errors: str = "strict") -> str:
        """The value decoded as text; NotFoundError as `get`."""
        return self.get(file, application, key).decode(encoding, errors)

    def size(self, file: str | bytes, application: str | bytes, key: str | bytes) -> int:
        """The size of the value in bytes. Raises NotFoundError as `get`."""
        item = self._item(file, application, key, True)
        self._require_file(item[0])
        self._select(*item)
        reply = self._exchange(b"S")
        if reply.startswith(b"-"):
            raise NotFoundError(f"no {_describe(*item)}")
        if not _NUMBER.fullmatch(reply, 1):
            self._fail(ProtocolError(f"the size {reply[:40]!r} is not a number"))
        return int(reply[1:], 16)

    def set(self, file: str | bytes, application: str | bytes, key: str | bytes,
            value: bytes) -> None:
        """Stores `value` as the whole value, creating the file, application and key as needed.
        A value longer than `write_chunk` takes several W lines, and others may read it while it
        is partly written. Raises RefusedError when the server cannot open or write the file."""
        item = self._item(file, application, key, False)
        value = _as_bytes("the value", value)
        if len(value) > 0xFFFFFFFF:
            raise ValueError("a value holds at most 4294967295 bytes")
        # A window without a limit ends the value right after its bytes, so writing the windows
        # in order leaves exactly `value`.
        for start in range(0, max(len(value), 1), self._write_chunk):
            self._write(item, start, value[start:start + self._write_chunk], False)

    def set_text(self, file, application, key, text: str, encoding: str = "utf-8") -> None:
        """Stores `text` encoded with `encoding`, as `set`."""
        self.set(file, application, key, text.encode(encoding))

    def write(self, file: str | bytes, application: str | bytes, key: str | bytes, data: bytes,
              *, start: int = 0, keep_rest: bool = False) -> None:
        """Writes `data` into the value at `start` in one W line. With `keep_rest` the bytes
        replace bytes in place and the rest of a longer value stays; otherwise the value ends
        right after them. Bytes between the old end and `start` become zero."""
        item = self._item(file, application, key, False)
        data = _as_bytes("the data", data)
        if not 0 <= start <= 0xFFFFFFFF or start + len(data) > 0xFFFFFFFF:
            raise ValueError("the window lies beyond 4294967295 bytes")
        self._write(item, start, data, keep_rest)

    def delete(self, file: str | bytes, application: str | bytes,
               key: str | bytes | None = None) -> None:
        """Deletes the key, or with no key the whole application. A missing key or application
        is no error; a missing file raises NotFoundError and is not created."""
        if key is None or key in (b"", ""):
            item = (_name("the file name", file),
                    _non_empty("the application name", application), b"")
        else:
            item = self._item(file, application, key, False)
        self._require_file(item[0])
        self._select(*item)
        self._expect(b"D", f"cannot change the INI file {item[0]!r}")

    def applications(self, file: str | bytes) -> list[bytes]:
        """The application names of the file, in the file's order ([] for an empty file).
        Raises NotFoundError when the file does not exist."""
        path = _name("the file name", file)
        self._require_file(path)
        return self._read_list(path, b"")

    def keys(self, file: str | bytes, application: str | bytes) -> list[bytes]:
        """The key names of the application, in the file's order; [] when it has no keys or
        does not exist. Raises NotFoundError when the file does not exist."""
        path = _name("the file name", file)
        app = _non_empty("the application name", application)
        self._require_file(path)
        return self._read_list(path, app)

    # Files and directories. Paths use "\" or "/" and drive letters ("C:/data"); relative ones
    # are resolved against the working directory, which starts at the virtual root "\" whose
    # entries are the drives.

    def list_dir(self, path: str | bytes = b"") -> list[Entry]:
        """What the server lists for `path`: the entries of a directory when the path is empty
        or ends in a separator (without the leading ".." line), the entries a pattern (* and ?
        in the last component) matches, the one named entry, or the drives at the virtual root.
        What does not exist is left out; so are entries whose names hold control bytes."""
        reply = self._exchange(b"L" + _name("the path", path), listing=True)
        entries = []
        for line in reply:
            is_dir = line.endswith(b"/")
            name = line[:-1] if is_dir else line
            if name != b".." or not is_dir:
                entries.append(Entry(name, is_dir))
        return entries

    def stat(self, path: str | bytes) -> Entry | None:
        """The entry `path` names, or None when it does not exist. A drive ("C:") is a
        directory when the server can read it."""
        whole, last = _split_path(_name("the path", path))
        if not last:
            raise ValueError(f"{path!r} names no entry")
        # A listing of a name holding wildcards lists what matches; only the name itself counts.
        return next((entry for entry in self.list_dir(whole) if entry.name == last), None)

    def change_dir(self, path: str | bytes) -> None:
        """Changes this connection's working directory. RefusedError when it is not a
        directory."""
        data = _name("the path", path)
        self._expect(b"C" + data, f"no directory {data!r}")

    def make_dir(self, path: str | bytes) -> None:
        """Makes one directory. RefusedError when it exists or its parent does not."""
        data = _non_empty("the path", path)
        self._expect(b"M" + data, f"cannot make the directory {data!r}")

    def rename(self, old: str | bytes, new: str | bytes) -> None:
        """Renames or moves a file or directory; never replaces an existing `new`."""
        source, target = _non_empty("the path", old), _non_empty("the path", new)
        self._application = None
        self._expect(b"A" + source, "A refused")
        # R leaves the resolved source path as the selected application.
        self._expect(b"R" + target, f"cannot rename {source!r} to {target!r}")

    def remove(self, path: str | bytes) -> None:
        """Deletes a file or an empty directory. RefusedError when it cannot (missing, not
        empty, read-only)."""
        data = _non_empty("the path", path)
        self._expect(b"X" + data, f"cannot delete {data!r}")

    def post_event(self, name: str | bytes) -> None:
        """Posts the named event (such as \\SEM32\\MYAPP\\CHANGED). NotFoundError when no
        event of that name exists on the server."""
        data = _non_empty("the event name", name)
        if self._exchange(b"E" + data).startswith(b"-"):
            raise NotFoundError(f"no event {data!r}")

    # The exchange of lines.

    def _fail(self, error: MorvalenError):
        self.close()
        raise error

    def _send(self, data: bytes, deadline: float) -> None:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            self._fail(ReplyTimeoutError(f"no reply from the server within {self.timeout} s"))
        try:
            self._sock.settimeout(remaining)
            self._sock.sendall(data)
        except socket.timeout:
            self._fail(ReplyTimeoutError(f"cannot send to the server within {self.timeout} s"))
        except OSError as error:
            self._fail(ConnectionLostError(f"the connection failed: {error}"))

    def _read_line(self, deadline: float) -> bytes:
        """The next line without its line end."""
        while True:
            end = self._buffer.find(b"\n", self._scanned)
            if end >= 0:
                line = bytes(self._buffer[:end])
                del self._buffer[:end + 1]
                self._scanned = 0
                return line[:-1] if line.endswith(b"\r") else line
            self._scanned = len(self._buffer)
            if self._scanned > self._max_line:
                self._fail(ProtocolError(f"a reply is longer than {self._max_line} bytes"))
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self._fail(ReplyTimeoutError(f"no reply from the server within {self.timeout} s"))
            try:
                self._sock.settimeout(remaining)
                chunk = self._sock.recv(_RECEIVE_CHUNK)
            except socket.timeout:
                self._fail(ReplyTimeoutError(f"no reply from the server within {self.timeout} s"))
            except OSError as error:
                self._fail(ConnectionLostError(f"the connection failed: {error}"))
            if not chunk:
                self._fail(ConnectionLostError("the server closed the connection"))
            self._buffer += chunk

    def _exchange(self, line: bytes, listing: bool = False):
        """Sends one command line and returns its reply line; with `listing`, the listed lines
        of an L reply (the head "+" and the final empty line left out)."""
        if self._sock is None:
            raise ConnectionLostError("the connection is closed")
        deadline = time.monotonic() + self.timeout
        self._send(line + b"\n", deadline)
        reply = self._read_line(deadline)
        if reply[:1] not in (b"+", b"-") or (listing and reply.startswith(b"+") and reply != b"+"):
            self._fail(ProtocolError(f"unexpected reply {reply[:80]!r} to {line[:20]!r}"))
        if not listing:
            return reply
        if reply != b"+":
            raise RefusedError(f"cannot list: {reply.decode('ascii', 'replace')}")
        lines = []
        while (entry := self._read_line(deadline)) != b"":
            lines.append(entry)
        return lines

    def _expect(self, line: bytes, refusal: str) -> None:
        if self._exchange(line).startswith(b"-"):
            raise RefusedError(refusal)

    # Selections. The server keeps F, A, K and O per connection; they are sent only when they
    # change. None means unknown: sent again at the next use.

    def _forget(self) -> None:
        self._file = self._application = self._key = self._window_set = None

    @staticmethod
    def _item(file, application, key, may_be_list: bool) -> tuple[bytes, bytes, bytes]:
        check = _name if may_be_list else _non_empty
        return (_name("the file name", file), check("the application name", application),
                check("the key name", key))

    def _require_file(self, path: bytes) -> None:
        """Selecting a missing file creates it, so a call that only reads looks first."""
        whole, last = _split_path(path)
        if not last or whole != path:
            raise ValueError(f"{path!r} names no file")
        entry = self.stat(path)
        if entry is None:
            raise NotFoundError(f"no file {path!r}")
        if entry.is_dir:
            raise RefusedError(f"{path!r} is a directory")

    def _select(self, file: bytes, application: bytes, key: bytes) -> None:
        if self._file != file:
            self._file = None  # F replaces the name even when it refuses it
            self._expect(b"F" + file, f"cannot open the INI file {file!r}")
            self._file = file
        if self._application != application:
            self._application = None
            self._expect(b"A" + application, "A refused")
            self._application = application
        if self._key != key:
            self._key = None
            self._expect(b"K" + key, "K refused")
            self._key = key

    def _window(self, start: int, limit: int | None) -> None:
        if self._window_set == (start, limit):
            return
        self._window_set = None
        line = b"O" + (b"%X" % start if start else b"")
        if limit is not None:
            line += b",%X" % limit
        self._expect(line, "O refused")
        self._window_set = (start, limit)

    def _read_value(self) -> bytes | None:
        """V of the selected item: its bytes, or None when the server answers "-"."""
        reply = self._exchange(b"V")
        if reply.startswith(b"-"):
            return None
        try:
            return binascii.unhexlify(memoryview(reply)[1:])
        except binascii.Error:
            self._fail(ProtocolError("the server sent a value that is not hexadecimal"))

    def _read_list(self, file: bytes, application: bytes) -> list[bytes]:
        self._select(file, application, b"")
        self._window(0, None)
        value = self._read_value()
        return [] if value is None else _parse_names(value)

    def _write(self, item: tuple[bytes, bytes, bytes], start: int, data: bytes,
               keep_rest: bool) -> None:
        self._select(*item)
        self._window(start, len(data) if keep_rest else None)
        self._expect(b"W" + binascii.hexlify(data).upper(), f"cannot write {_describe(*item)}")


def _describe(file: bytes, application: bytes, key: bytes) -> str:
    return f"key {key!r} of application {application!r} in {file!r}"
