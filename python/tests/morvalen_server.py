"""A real morvalen server on loopback in a temporary data directory, for tests.

The program is taken from MORVALEN_SERVER, else from the default build of this checkout.
"""

from __future__ import annotations

import os
import signal
import socket
import ssl
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVER = Path(os.environ.get("MORVALEN_SERVER", ROOT / "build/default/src/server/morvalen"))


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def has_ipv6_loopback() -> bool:
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


# The server listens on every address by default; tests keep it to this machine.
LOOPBACK = "127.0.0.1,::1" if has_ipv6_loopback() else "127.0.0.1"


def greets(port: int, timeout: float = 1.0) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            return sock.recv(3) == b"+\r\n"
    except OSError:
        return False


def make_certificate(directory, name):
    """A self-signed certificate for localhost and 127.0.0.1: its own CA file."""
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def serves_tls(port: int, timeout: float = 15.0) -> bool:
    """Whether a TLS handshake on `port` succeeds and greets within `timeout` seconds."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock, \
                    context.wrap_socket(sock) as tls:
                if tls.recv(3) == b"+\r\n":
                    return True
        except OSError:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


class Server:
    """Starts the server in `data_dir` with drive C mapped to `data_dir`/drive, its password in
    plain text, listening on the loopback addresses only, and the extra "$SYS" `settings`;
    `stop` (or the end of a with block) stops it. `started` is False when it did not serve
    within the start time."""

    def __init__(self, data_dir: Path, password: str = "secret", settings: dict | None = None):
        self.data = Path(data_dir)
        self.drive = self.data / "drive"
        self.drive.mkdir(parents=True, exist_ok=True)
        self.password = password
        self.process = None
        self.started = False
        for _ in range(3):  # another program may take the free port before the server does
            self.port = free_port()
            entries = {"ServerPort": self.port, "Password": password, "DriveC": self.drive,
                       "ListenAddress": LOOPBACK, **(settings or {})}
            lines = ["[$SYS]"] + [f"{key}={value}" for key, value in entries.items()]
            (self.data / "Morvalen.ini").write_text("\n".join(lines) + "\n")
            with open(self.data / "stdout.txt", "wb") as out, \
                    open(self.data / "stderr.txt", "wb") as err:
                self.process = subprocess.Popen([str(SERVER)], cwd=self.data, stdout=out,
                                                stderr=err, stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and self.process.poll() is None:
                if greets(self.port):
                    self.started = True
                    return
                time.sleep(0.05)
            self.stop()

    def output(self) -> str:
        return ((self.data / "stdout.txt").read_text(errors="replace")
                + (self.data / "stderr.txt").read_text(errors="replace"))

    def freeze(self, timeout: float = 5.0) -> bool:
        """Stops the server with SIGSTOP and waits until every one of its threads has stopped.
        kill() only queues the signal: a thread already woken by a request could still answer it
        until the group stop reaches that thread. False when not all stopped within `timeout`."""
        self.process.send_signal(signal.SIGSTOP)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(state in ("T", "t") for state in self._thread_states()):
                return True
            time.sleep(0.01)
        return False

    def _thread_states(self) -> list[str]:
        states = []
        for stat in Path(f"/proc/{self.process.pid}/task").glob("*/stat"):
            try:
                # The state follows the command name, which is in parentheses and may hold blanks.
                states.append(stat.read_text().rsplit(")", 1)[1].split()[0])
            except (OSError, IndexError):
                pass  # a thread that ended meanwhile
        return states or ["?"]

    def stop(self) -> None:
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGCONT)  # a test may have stopped it
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)

    def __enter__(self) -> Server:
        return self

    def __exit__(self, *exc_info) -> None:
        self.stop()
