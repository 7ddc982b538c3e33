class ModuleDocFragment(object):
    # The connection options every module of the collection takes.
    DOCUMENTATION = r'''
options:
  host:
    description:
      - Host name or address of the Morvalen server (IPv4 or IPv6).
      - The module runs on the controller and connects to this host over the network.
      - Falls back to the environment variable C(MORVALEN_HOST).
    type: str
    required: true
  port:
    description:
      - TCP port of the server (its plain or its TLS listener, see I(tls)).
      - Falls back to C(MORVALEN_PORT).
    type: int
    default: 3560
  password:
    description:
      - The server's login password. Never logged.
      - Falls back to C(MORVALEN_PASSWORD). The empty password is accepted only from the
        server's own machine.
    type: str
    default: ''
  tls:
    description:
      - Connect with TLS (1.2 or later) and check the server's certificate and host name.
      - Falls back to C(MORVALEN_TLS).
    type: bool
    default: false
  ca_file:
    description:
      - PEM file of the certificate authorities that the server's certificate must chain to,
        when I(tls) is on. Without it the system's trusted certificates are used.
      - Falls back to C(MORVALEN_CA_FILE).
    type: path
  timeout:
    description:
      - Seconds that connecting, and each command's reply, may take.
    type: float
    default: 30
notes:
  - Paths on the server use C(/) or C(\) and drive letters, such as C(C:/app/settings.ini);
    drive C is the server's data directory unless its settings map the drives elsewhere.
'''
