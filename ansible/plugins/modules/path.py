DOCUMENTATION = r'''
module: path
short_description: Manage directories and files on a Morvalen server
description:
  - Makes sure a directory exists (with its missing parents), that a file or an empty
    directory is gone, or that an entry has been renamed, on a Morvalen server.
  - Changes only what is not yet as asked; with check mode nothing is changed.
  - Runs on the controller and connects to the server over the network.
options:
  path:
    description:
      - The entry on the server, with its drive, such as C(C:/app/logs).
    type: str
    required: true
  state:
    description:
      - C(directory) makes the directory and its missing parents; an existing file of that
        name fails the task.
      - C(absent) deletes a file or an empty directory; a directory that is not empty fails
        the task.
      - C(renamed) renames I(src) to I(path). Nothing changes when I(path) exists and I(src)
        does not; the task fails when both exist (a rename never replaces an entry) or
        neither does.
    type: str
    choices: [directory, absent, renamed]
    default: directory
  src:
    description:
      - The entry to rename, with I(state=renamed). It may lie in another directory of the
        same drive (a move).
    type: str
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
- name: A directory for the logs
  morvalen.remote.path:
    host: server1.example
    path: C:/app/logs
    state: directory

- name: The old settings file is renamed once
  morvalen.remote.path:
    host: server1.example
    src: C:/app/old.ini
    path: C:/app/settings.ini
    state: renamed

- name: No stale lock file
  morvalen.remote.path:
    host: server1.example
    path: C:/app/lock.txt
    state: absent
'''

RETURN = r'''
path:
  description: The entry the task was about.
  returned: always
  type: str
  sample: C:/app/logs
created:
  description: The directories made (or, in check mode, that would be made), parents first.
  returned: when I(state=directory)
  type: list
  elements: str
  sample: [C:/app, C:/app/logs]
'''

import re

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.morvalen.remote.plugins.module_utils.morvalen_common import (
    connection_spec, server_name, session)


def make_directory(module, client):
    """Makes the directory and its missing parents; returns the ones made, parents first."""
    path = module.params['path'].rstrip('\\/')
    ends = [i for i, c in enumerate(path) if c in '\\/'] + [len(path)]
    # Every prefix that ends before a separator is a parent, except a drive ("C:") and the
    # empty prefix of an absolute path.
    prefixes = [path[:i] for i in ends
                if i > 0 and path[i - 1] not in '\\/' and not re.fullmatch(r'.:', path[:i])]
    created = []
    for prefix in prefixes:
        entry = None if created else client.stat(prefix)  # below a missing one all are missing
        if entry is not None and not entry.is_dir:
            module.fail_json(msg='%s: %s is a file' % (server_name(module), prefix))
        if entry is None:
            created.append(prefix)
            if not module.check_mode:
                client.make_dir(prefix)
    return created


def main():
    module = AnsibleModule(
        argument_spec=connection_spec(
            path=dict(type='str', required=True),
            state=dict(type='str', default='directory',
                       choices=['directory', 'absent', 'renamed']),
            src=dict(type='str'),
        ),
        required_if=[('state', 'renamed', ('src',))],
        supports_check_mode=True,
    )
    params = module.params
    path, state = params['path'], params['state']
    result = dict(path=path)
    with session(module) as client:
        if state == 'directory':
            result['created'] = make_directory(module, client)
            changed = bool(result['created'])
        elif state == 'absent':
            changed = client.stat(path) is not None
            if changed and not module.check_mode:
                client.remove(path)
        else:
            source, target = client.stat(params['src']), client.stat(path)
            if source is not None and target is not None:
                module.fail_json(msg='%s: both %s and %s exist'
                                 % (server_name(module), params['src'], path))
            if source is None and target is None:
                module.fail_json(msg='%s: neither %s nor %s exists'
                                 % (server_name(module), params['src'], path))
            changed = source is not None
            if changed and not module.check_mode:
                client.rename(params['src'], path)
    module.exit_json(changed=changed, **result)


if __name__ == '__main__':
    main()
