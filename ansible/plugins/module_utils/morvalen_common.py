"""What the modules of this collection share: the connection options, a session that turns
client errors into module failures, and how values look in diffs and results."""

from contextlib import contextmanager

from ansible.module_utils.basic import env_fallback

from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_client import (
    Client, MorvalenError)


def connection_spec(**options):
    """The argument spec of the connection options, with the module's own `options` added."""
    spec = dict(
        host=dict(type='str', required=True, fallback=(env_fallback, ['MORVALEN_HOST'])),
        port=dict(type='int', default=3560, fallback=(env_fallback, ['MORVALEN_PORT'])),
        password=dict(type='str', default='', no_log=True,
                      fallback=(env_fallback, ['MORVALEN_PASSWORD'])),
        tls=dict(type='bool', default=False, fallback=(env_fallback, ['MORVALEN_TLS'])),
        ca_file=dict(type='path', fallback=(env_fallback, ['MORVALEN_CA_FILE'])),
        timeout=dict(type='float', default=30.0),
    )
    spec.update(options)
    return spec


def server_name(module):
    return '%s:%s' % (module.params['host'], module.params['port'])


@contextmanager
def session(module):
    """A logged-in client for the module's server. Any refusal, lost connection or bad name
    fails the module with a message that names the server; the session quits in every case."""
    params = module.params
    try:
        with Client(params['host'], params['port'], password=params['password'],
                    timeout=params['timeout'], tls=params['tls'],
                    ca_file=params['ca_file']) as client:
            yield client
    except (MorvalenError, ValueError) as error:
        module.fail_json(msg='%s: %s' % (server_name(module), error))


def display(value):
    """Bytes as a person reads them: printable UTF-8 text as it is, anything else as an
    encoded string $'...' with \\xHH escapes, as text INI files on the server hold it."""
    try:
        text = value.decode('utf-8')
    except UnicodeDecodeError:
        text = None
    if text is not None and text.isprintable() and text.strip() == text:
        return text
    escapes = {0x5C: '\\\\', 0x27: "\\'", 0x0A: '\\n', 0x0D: '\\r', 0x09: '\\t'}
    return "$'" + ''.join(escapes.get(b, chr(b) if 0x20 <= b < 0x7F else '\\x%02X' % b)
                          for b in value) + "'"


def decode_name(name):
    """A name for results and facts, which are text: UTF-8, undecodable bytes replaced."""
    return name.decode('utf-8', 'replace')


def render(application, entries):
    """An application and its entries as INI text, for diffs; '' for None (no application)."""
    if entries is None:
        return ''
    lines = ['[%s]' % display(application)]
    lines += ['%s=%s' % (display(key), display(value)) for key, value in entries]
    return '\n'.join(lines) + '\n'
