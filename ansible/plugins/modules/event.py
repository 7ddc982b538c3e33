DOCUMENTATION = r'''
module: event
short_description: Post a named event on a Morvalen server
description:
  - Posts a named event on a Morvalen server, so that a program there that waits for it
    (for example with C(morvalen-event)) learns that something changed.
  - "Reports changed on every post; use C(when) to post only after a change, such as
    C(when: result is changed) with the result of an M(morvalen.remote.ini_value) task."
  - In check mode nothing is posted.
  - Runs on the controller and connects to the server over the network.
options:
  name:
    description:
      - The event's name, such as C(\SEM32\MYAPP\CHANGED). The task fails when no event of
        that name exists on the server (its waiter creates it).
    type: str
    required: true
extends_documentation_fragment:
  - morvalen.remote.connection
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
author:
  - Morvalen developers
'''

EXAMPLES = r'''
- name: Change a setting
  morvalen.remote.ini_value:
    host: server1.example
    path: C:/app/settings.ini
    application: Greeting
    key: Text
    value: Hello
  register: greeting

- name: Tell the application to reload its settings
  morvalen.remote.event:
    host: server1.example
    name: '\SEM32\MYAPP\CHANGED'
  when: greeting is changed
'''

RETURN = r'''
name:
  description: The name of the event posted.
  returned: always
  type: str
  sample: \SEM32\MYAPP\CHANGED
'''

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_common import (
    connection_spec, session)


def main():
    module = AnsibleModule(
        argument_spec=connection_spec(name=dict(type='str', required=True)),
        supports_check_mode=True,
    )
    name = module.params['name']
    with session(module) as client:
        if not module.check_mode:
            client.post_event(name)
    module.exit_json(changed=True, name=name)


if __name__ == '__main__':
    main()
