import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from morvalen_client import Client  # noqa: E402
from morvalen_server import SERVER, Server  # noqa: E402


def start(data_dir, **options) -> Server:
    server = Server(data_dir, **options)
    if not server.started:
        pytest.fail(f"{SERVER} did not start:\n{server.output()}")
    return server


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server shared by the tests of a module; each test uses file names of its own."""
    with start(tmp_path_factory.mktemp("server")) as running:
        yield running


@pytest.fixture
def fresh_server(tmp_path):
    """A server of the test's own, for tests that stop it or fail a login."""
    with start(tmp_path / "server") as running:
        yield running


@pytest.fixture
def client(server):
    with Client("127.0.0.1", server.port, password=server.password, timeout=20) as connected:
        yield connected
