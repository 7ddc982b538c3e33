DOCUMENTATION = r'''
module: ini_value
short_description: Set or remove a value in an INI file on a Morvalen server
description:
  - Makes sure a key of an application in an INI file on a Morvalen server holds the given
    bytes (I(state=present)), or that the key, or the whole application, is gone
    (I(state=absent)).
  - Changes only when the stored bytes differ. With check mode nothing is written and no file
    is created; with diff mode the entry is shown before and after.
  - Runs on the controller and connects to the server over the network.
options:
  path:
    description:
      - The INI file on the server, with its drive, such as C(C:/app/settings.ini).
    type: str
    required: true
  application:
    description:
      - The application (section) name.
    type: str
    required: true
    aliases: [section]
  key:
    description:
      - The key name. Required with I(state=present); with I(state=absent) and no key the
        whole application is removed.
    type: str
    aliases: [option]
  value:
    description:
      - The value as text, stored as its UTF-8 bytes.
    type: str
  value_hex:
    description:
      - The value as hexadecimal digits, two per byte (blanks and colons between them are
        ignored), for bytes that are not text.
    type: str
  value_u32:
    description:
      - The value as a number from 0 to 4294967295, stored as four bytes, low byte first.
    type: int
  state:
    description:
      - Whether the value is present or absent.
    type: str
    choices: [present, absent]
    default: present
  create:
    description:
      - Whether a missing file may be created. With C(false) a missing file fails the task.
      - Removing never creates a file.
    type: bool
    default: true
extends_documentation_fragment:
  - morvalen.remote.connection
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Exactly one of I(value), I(value_hex) and I(value_u32) is needed with I(state=present).
author:
  - Morvalen developers
'''

EXAMPLES = r'''
- name: Set a greeting on every server of the fleet
  morvalen.remote.ini_value:
    host: "{{ ansible_host }}"
    password: "{{ morvalen_password }}"
    path: C:/app/settings.ini
    application: Greeting
    key: Text
    value: Hello, world
  delegate_to: localhost

- name: Store a port number as four bytes
  morvalen.remote.ini_value:
    host: server1.example
    path: C:/app/settings.ini
    application: Network
    key: Port
    value_u32: 4000

- name: Store raw bytes
  morvalen.remote.ini_value:
    host: server1.example
    path: C:/app/settings.ini
    application: Network
    key: Magic
    value_hex: "00 FF 0D 0A"

- name: Remove a whole application, but only from files that exist
  morvalen.remote.ini_value:
    host: server1.example
    path: C:/app/settings.ini
    application: Obsolete
    state: absent
'''

RETURN = r'''
value:
  description:
    - The value after the task as text (bytes that are not text shown as C($'\xHH') escapes);
      null when absent.
  returned: always
  type: str
  sample: Hello, world
value_hex:
  description: The bytes of the value after the task in hexadecimal; null when absent.
  returned: always
  type: str
  sample: 48656C6C6F
previous_hex:
  description: The bytes of the value before the task in hexadecimal; null when it was absent.
  returned: always
  type: str
  sample: null
'''

import re
import struct

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_client import NotFoundError
from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_common import (
    connection_spec, display, render, server_name, session)


def desired_bytes(module):
    params = module.params
    if params['value'] is not None:
        return params['value'].encode('utf-8')
    if params['value_hex'] is not None:
        digits = re.sub(r'[\s:]', '', params['value_hex'])
        if len(digits) % 2 or not re.fullmatch(r'[0-9A-Fa-f]*', digits):
            module.fail_json(msg='value_hex must hold pairs of hexadecimal digits')
        return bytes.fromhex(digits)
    number = params['value_u32']
    if not 0 <= number <= 0xFFFFFFFF:
        module.fail_json(msg='value_u32 must lie between 0 and 4294967295')
    return struct.pack('<I', number)


def read(client, path, application, key):
    try:
        return client.get(path, application, key)
    except NotFoundError:
        return None


def main():
    module = AnsibleModule(
        argument_spec=connection_spec(
            path=dict(type='str', required=True),
            application=dict(type='str', required=True, aliases=['section']),
            key=dict(type='str', no_log=False, aliases=['option']),
            value=dict(type='str'),
            value_hex=dict(type='str'),
            value_u32=dict(type='int'),
            state=dict(type='str', default='present', choices=['present', 'absent']),
            create=dict(type='bool', default=True),
        ),
        mutually_exclusive=[('value', 'value_hex', 'value_u32')],
        required_if=[('state', 'present', ('key',)),
                     ('state', 'present', ('value', 'value_hex', 'value_u32'), True)],
        supports_check_mode=True,
    )
    params = module.params
    path, application, key = params['path'], params['application'], params['key']
    desired = desired_bytes(module) if params['state'] == 'present' else None

    with session(module) as client:
        entry = client.stat(path)
        if entry is not None and entry.is_dir:
            module.fail_json(msg='%s: %s is a directory' % (server_name(module), path))
        if entry is None and desired is not None and not params['create']:
            module.fail_json(msg='%s: %s does not exist and create is false'
                             % (server_name(module), path))
        if key is None:
            # The whole application, with what it holds now for the diff.
            changed = (entry is not None
                       and application.encode('utf-8') in client.applications(path))
            before = None
            if changed:
                before = [(name, read(client, path, application, name))
                          for name in client.keys(path, application)]
                before = [(name, value) for name, value in before if value is not None]
            after = None
        else:
            value = read(client, path, application, key) if entry is not None else None
            before = None if value is None else [(key.encode('utf-8'), value)]
            after = None if desired is None else [(key.encode('utf-8'), desired)]
            changed = before != after
        if changed and not module.check_mode:
            if desired is not None:
                client.set(path, application, key, desired)
            else:
                client.delete(path, application, key)

    previous = before[0][1] if key is not None and before is not None else None
    result = dict(
        changed=changed,
        value=None if desired is None else display(desired),
        value_hex=None if desired is None else desired.hex().upper(),
        previous_hex=None if previous is None else previous.hex().upper(),
    )
    if module._diff:
        header = '%s %s' % (server_name(module), path)
        name = application.encode('utf-8')
        result['diff'] = dict(before=render(name, before), after=render(name, after),
                              before_header=header, after_header=header)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
