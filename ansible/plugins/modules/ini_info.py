DOCUMENTATION = r'''
module: ini_info
short_description: Read the applications, keys and values of an INI file on a Morvalen server
description:
  - Reads every value of an INI file on a Morvalen server, or of one application in it, and
    returns them, also as the fact C(morvalen_ini).
  - Never changes or creates anything; a missing file fails the task.
  - Runs on the controller and connects to the server over the network.
options:
  path:
    description:
      - The INI file on the server, with its drive, such as C(C:/app/settings.ini).
    type: str
    required: true
  application:
    description:
      - Read only this application. Without it, every application of the file is read.
    type: str
    aliases: [section]
extends_documentation_fragment:
  - morvalen.remote.connection
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
notes:
  - Names and values are bytes on the server. I(entries) shows them as UTF-8 text, with bytes
    that are not UTF-8 replaced; I(entries_hex) holds every value's exact bytes.
author:
  - Morvalen developers
'''

EXAMPLES = r'''
- name: Read the settings of the application
  morvalen.remote.ini_info:
    host: server1.example
    path: C:/app/settings.ini
    application: Greeting
  register: settings

- name: Show the greeting
  ansible.builtin.debug:
    msg: "{{ settings.entries.Greeting.Text }}"

- name: The same through the fact
  ansible.builtin.debug:
    msg: "{{ morvalen_ini.entries.Greeting.Text }}"
'''

RETURN = r'''
applications:
  description: The names of the applications read, in the file's order.
  returned: always
  type: list
  elements: str
  sample: [Greeting, Network]
entries:
  description: Each application's keys and their values as text.
  returned: always
  type: dict
  sample: {Greeting: {Text: "Hello, world"}}
entries_hex:
  description: Each application's keys and the bytes of their values in hexadecimal.
  returned: always
  type: dict
  sample: {Greeting: {Text: 48656C6C6F2C20776F726C64}}
ansible_facts:
  description:
    - The fact C(morvalen_ini), holding I(path), I(applications), I(entries) and
      I(entries_hex).
  returned: always
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_client import NotFoundError
from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_common import (
    connection_spec, decode_name, server_name, session)


def main():
    module = AnsibleModule(
        argument_spec=connection_spec(
            path=dict(type='str', required=True),
            application=dict(type='str', aliases=['section']),
        ),
        supports_check_mode=True,
    )
    path, application = module.params['path'], module.params['application']
    entries, entries_hex, names = {}, {}, []
    with session(module) as client:
        entry = client.stat(path)
        if entry is None or entry.is_dir:
            module.fail_json(msg='%s: no INI file %s' % (server_name(module), path))
        applications = client.applications(path) if application is None else [application]
        for app in applications:
            name = decode_name(app) if isinstance(app, bytes) else app
            names.append(name)
            entries[name], entries_hex[name] = {}, {}
            for key in client.keys(path, app):
                try:
                    value = client.get(path, app, key)
                except NotFoundError:
                    continue  # deleted meanwhile
                entries[name][decode_name(key)] = value.decode('utf-8', 'replace')
                entries_hex[name][decode_name(key)] = value.hex().upper()
    facts = dict(path=path, applications=names, entries=entries, entries_hex=entries_hex)
    module.exit_json(changed=False, applications=names, entries=entries, entries_hex=entries_hex,
                     ansible_facts=dict(morvalen_ini=facts))


if __name__ == '__main__':
    main()
