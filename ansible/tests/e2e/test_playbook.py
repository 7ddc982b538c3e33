"""The collection against three real servers on loopback, through ansible-playbook."""

import ctypes
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from morvalen_client import Client
from morvalen_server import Server

ROOT = Path(__file__).resolve().parents[3]

PLAYBOOK = r"""
- hosts: morvalen
  gather_facts: false
  module_defaults:
    group/morvalen.remote.all:
      host: 127.0.0.1
      port: "{{ morvalen_port }}"
      password: "{{ morvalen_password }}"
      timeout: 20
  tasks:
    - name: directories
      morvalen.remote.path: {path: C:/app/logs/archive}
    - name: greeting
      morvalen.remote.ini_value:
        {path: C:/app/settings.ini, application: Greeting, key: Text, value: "{{ greeting }}"}
      register: greeting_set
      tags: [greeting]
    - name: port
      morvalen.remote.ini_value:
        {path: C:/app/settings.ini, section: Network, option: Port, value_u32: 4000}
    - name: magic
      morvalen.remote.ini_value:
        {path: C:/app/settings.ini, application: Network, key: Magic, value_hex: "00 ff 0d 0a"}
    - name: old application
      morvalen.remote.ini_value: {path: C:/app/settings.ini, application: Old, state: absent}
    - name: fresh file
      morvalen.remote.ini_value: {path: C:/app/fresh.ini, application: A, key: K, value: new}
      when: fresh | default(false) | bool
    - name: rename
      morvalen.remote.path: {src: C:/incoming.txt, path: C:/app/received.txt, state: renamed}
    - name: stale file
      morvalen.remote.path: {path: C:/stale.txt, state: absent}
    - name: event
      morvalen.remote.event: {name: "{{ event_name }}"}
      when: greeting_set is changed
    - name: info
      morvalen.remote.ini_info: {path: C:/app/settings.ini}
      register: info
    - name: check
      ansible.builtin.assert:
        that:
          - info.entries.Greeting.Text == greeting
          - morvalen_ini.entries_hex.Network.Port == "A00F0000"
          - morvalen_ini.entries_hex.Network.Magic == "00FF0D0A"
          - "'Old' not in info.applications"
      when: not ansible_check_mode
"""

# ansible-core has no JSON output of its own; this stdout callback prints every task's result
# per host and the per-host counts as one JSON document.
CALLBACK = r"""
import json
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "results_json"

    def __init__(self):
        super().__init__()
        self.tasks = {}

    def record(self, result, *args, **kwargs):
        hosts = self.tasks.setdefault(result._task.get_name(), {})
        hosts[result._host.get_name()] = result._result

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = record
    v2_runner_on_unreachable = record

    def v2_playbook_on_stats(self, stats):
        counts = {host: stats.summarize(host) for host in stats.processed}
        self._display.display(json.dumps({"tasks": self.tasks, "stats": counts}, default=str))
"""


def docs_playbook(name: str) -> str:
    """The playbook of docs/ansible.md whose block starts with the comment `# name`."""
    found = re.search(rf"```yaml\n# {re.escape(name)}\n(.*?)```",
                      (ROOT / "docs/ansible.md").read_text(), re.DOTALL)
    assert found, f"no playbook {name} in docs/ansible.md"
    return found.group(1)


@pytest.fixture
def event():
    """A named event on this machine, which all three servers share; yields (name, count)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    name = f"MVFLEET{os.getpid()}"
    handle = libc.sem_open(f"/SEM32.{name}".encode(), os.O_CREAT | os.O_EXCL, 0o600, 0)
    assert handle, os.strerror(ctypes.get_errno())

    def posts():
        value = ctypes.c_int(-1)
        libc.sem_getvalue(ctypes.c_void_p(handle), ctypes.byref(value))
        return value.value

    yield f"\\SEM32\\{name}", posts
    libc.sem_close(ctypes.c_void_p(handle))
    libc.sem_unlink(f"/SEM32.{name}".encode())


def snapshot(directory: Path) -> dict:
    return {str(p.relative_to(directory)): None if p.is_dir() else p.read_bytes()
            for p in sorted(directory.rglob("*"))}


def test_playbook_on_a_fleet(tmp_path, collections, event):
    event_name, posts = event
    servers = {}
    try:
        for host, password in (("s1", "pw-one"), ("s2", "pw two"), ("s3", "pw-3")):
            servers[host] = Server(tmp_path / host, password=password)
            assert servers[host].started, servers[host].output()
            drive = servers[host].drive
            (drive / "app").mkdir()
            (drive / "app/settings.ini").write_text("; managed\n[Old]\nx=1\n")
            (drive / "incoming.txt").write_text("data")
            (drive / "stale.txt").write_text("stale")
        inventory = tmp_path / "inventory.yml"
        inventory.write_text(json.dumps({"morvalen": {
            "hosts": {host: {"morvalen_port": s.port, "morvalen_password": s.password}
                      for host, s in servers.items()},
            "vars": {"ansible_connection": "local", "ansible_python_interpreter": sys.executable,
                     "ansible_host": "127.0.0.1",
                     "ansible_pipelining": True,
                     "event_name": event_name, "greeting": "Hello"}}}))
        (tmp_path / "play.yml").write_text(PLAYBOOK)
        (tmp_path / "callbacks").mkdir()
        (tmp_path / "callbacks/results_json.py").write_text(CALLBACK)

        def play(*options, playbook="play.yml"):
            env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections,
                       ANSIBLE_STDOUT_CALLBACK="results_json", ANSIBLE_NOCOLOR="1",
                       ANSIBLE_CALLBACK_PLUGINS=str(tmp_path / "callbacks"),
                       ANSIBLE_LOCAL_TEMP=str(tmp_path / "ansible-local"),
                       ANSIBLE_REMOTE_TMP=str(tmp_path / "ansible-remote"),
                       ANSIBLE_CONFIG=str(tmp_path / "none.cfg"))
            run = subprocess.run(["ansible-playbook", "-i", str(inventory), playbook, *options],
                                 cwd=tmp_path, env=env, capture_output=True, text=True,
                                 timeout=300)
            assert run.stdout.startswith("{"), run.stdout + run.stderr
            output = json.loads(run.stdout)
            return output["stats"], output["tasks"]

        def value(host, application, key):
            s = servers[host]
            with Client("127.0.0.1", s.port, password=s.password, timeout=20) as client:
                return client.get("C:/app/settings.ini", application, key)

        # First run: every change is made on every host.
        stats, tasks = play()
        for host, server in servers.items():
            assert stats[host]["failures"] == 0 and stats[host]["changed"] == 8, tasks
            assert value(host, "Greeting", "Text") == b"Hello"
            assert value(host, "Network", "Magic") == b"\x00\xff\r\n"
            assert (server.drive / "app/logs/archive").is_dir()
            assert (server.drive / "app/received.txt").read_text() == "data"
            assert not (server.drive / "stale.txt").exists()
            assert b"Old" not in (server.drive / "app/settings.ini").read_bytes()
        assert posts() == 1

        # Second run: nothing left to change.
        stats, tasks = play()
        assert all(s["changed"] == 0 and s["failures"] == 0 for s in stats.values()), tasks

        # Check mode with diff: the diff of what would change, and no byte changed on disk.
        before = {host: snapshot(s.drive) for host, s in servers.items()}
        stats, tasks = play("--check", "--diff", "-e", "greeting=Bye", "-e", "fresh=true")
        for host, server in servers.items():
            assert stats[host]["failures"] == 0 and stats[host]["changed"] == 3, tasks
            diff = tasks["greeting"][host]["diff"]
            assert (diff["before"], diff["after"]) == ("[Greeting]\nText=Hello\n",
                                                       "[Greeting]\nText=Bye\n")
            assert tasks["fresh file"][host]["diff"]["before"] == ""
            assert snapshot(server.drive) == before[host]

        # A stopped server fails its host; the others go on.
        servers["s2"].stop()
        stats, tasks = play("-e", "greeting=Bye", "--tags", "greeting")
        assert stats["s2"]["failures"] == 1 and stats["s2"]["changed"] == 0
        assert "cannot connect" in tasks["greeting"]["s2"]["msg"]
        for host in ("s1", "s3"):
            assert stats[host]["failures"] == 0 and stats[host]["changed"] == 1, tasks
            assert value(host, "Greeting", "Text") == b"Bye"

        # The report playbook of docs/ansible.md: a line per host, "(none)" for the stopped one.
        (tmp_path / "greeting-report.yml").write_text(docs_playbook("greeting-report.yml"))
        stats, tasks = play(playbook="greeting-report.yml")
        assert stats["localhost"]["failures"] == 0 and stats["s2"]["failures"] == 1, tasks
        assert (tmp_path / "greetings.txt").read_text() == "s1: Bye\ns2: (none)\ns3: Bye\n"
    finally:
        for server in servers.values():
            server.stop()
