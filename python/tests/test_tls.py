import pytest

from morvalen_client import Client, ConnectError
from morvalen_server import Server, free_port, make_certificate, serves_tls


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    keys = tmp_path_factory.mktemp("keys")
    cert, key = make_certificate(keys, "server")
    tls_port = free_port()
    server = Server(tmp_path_factory.mktemp("server"),
                    settings={"TlsPort": tls_port, "TlsCertificate": cert, "TlsKey": key})
    with server:
        if not (server.started and serves_tls(tls_port)):
            pytest.fail(f"the server does not serve TLS on port {tls_port}:\n{server.output()}")
        yield server, tls_port, cert, keys


def test_tls_round_trip(tls_server):
    server, port, cert, _ = tls_server
    for host in ("127.0.0.1", "localhost"):
        with Client(host, port, password=server.password, tls=True, ca_file=str(cert),
                    timeout=20) as client:
            client.set("C:/tls.ini", "App", host, bytes(range(256)))
            assert client.get("C:/tls.ini", "App", host) == bytes(range(256))


@pytest.mark.parametrize("case", ["another CA", "another host name"])
def test_tls_checks_the_certificate(tls_server, case):
    server, port, cert, keys = tls_server
    options = {"ca_file": str(cert), "server_hostname": "other.invalid"}
    if case == "another CA":
        options = {"ca_file": str(make_certificate(keys, "other")[0])}
    with pytest.raises(ConnectError, match="certificate"):
        Client("127.0.0.1", port, tls=True, timeout=10, **options)


def test_tls_to_a_plain_listener_fails(server, tmp_path):
    cert, _ = make_certificate(tmp_path, "any")
    with pytest.raises(ConnectError):
        Client("127.0.0.1", server.port, tls=True, ca_file=str(cert), timeout=5)
