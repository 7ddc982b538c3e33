"""Each module of the collection run on its own, the way Ansible runs it on the controller (an
arguments file, a JSON result), against a real server on loopback: the cases and options that
the playbook on a fleet does not reach."""

import json
import os
import socket
import subprocess
import sys

import pytest

from morvalen_client import Client
from morvalen_server import (Server, free_port, has_ipv6_loopback, make_certificate,
                             serves_tls)

PASSWORD = "modules-password"
MISSING = object()  # a file that does not exist
DIRECTORY = object()  # a directory where the file would be


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """A server with a plain and a TLS listener; `tls_port` and `ca_file` are added to it."""
    cert, key = make_certificate(tmp_path_factory.mktemp("keys"), "server")
    tls_port = free_port()
    with Server(tmp_path_factory.mktemp("server"), password=PASSWORD,
                settings={"TlsPort": tls_port, "TlsCertificate": cert, "TlsKey": key}) as running:
        assert running.started and serves_tls(tls_port), running.output()
        running.tls_port, running.ca_file = tls_port, str(cert)
        yield running


@pytest.fixture
def run(collections, server, tmp_path):
    """Runs a module with `args` and returns its result. The connection options default to the
    server's plain listener unless `connect` is False; MORVALEN_* variables come only from
    `env`."""

    def run(module, args, *, check=False, diff=False, env=None, connect=True):
        module_args = dict(host="127.0.0.1", port=server.port, password=PASSWORD,
                           timeout=20) if connect else {}
        module_args.update(args, _ansible_check_mode=check, _ansible_diff=diff)
        args_file = tmp_path / "args.json"
        args_file.write_text(json.dumps({"ANSIBLE_MODULE_ARGS": module_args}))
        environment = {k: v for k, v in os.environ.items() if not k.startswith("MORVALEN_")}
        environment.update(PYTHONPATH=collections, **(env or {}))
        done = subprocess.run(
            [sys.executable, "-m", f"ansible_collections.morvalen.remote.plugins.modules.{module}",
             str(args_file)], env=environment, capture_output=True, text=True, timeout=120)
        assert done.stdout.lstrip().startswith("{"), done.stdout + done.stderr
        return dict(json.loads(done.stdout), stdout=done.stdout)

    return run


def check_result(result, expected):
    """`expected` holds the result's fields to compare; "msg" is a part of the message."""
    for field, value in expected.items():
        if field == "msg":
            assert value in result.get("msg", ""), result
        else:
            assert result.get(field) == value, result


@pytest.fixture
def folder(server, request):
    """A folder of the drive for one test case: its path on the drive and its C: name."""
    name = "".join(c if c.isalnum() else "-" for c in request.node.name)
    (server.drive / name).mkdir()
    return server.drive / name, f"C:/{name}"


# (case, file before, module options, check mode, expected result, file after: "same",
# "changed" or MISSING)
INI_VALUE_CASES = [
    ("missing file, create false", MISSING, dict(value="v", create=False), False,
     dict(failed=True, msg="does not exist and create is false"), MISSING),
    ("missing file, check mode", MISSING, dict(value="v"), True,
     dict(changed=True, value_hex="76", previous_hex=None), MISSING),
    ("missing file, key absent", MISSING, dict(state="absent"), False,
     dict(changed=False), MISSING),
    ("missing file, application absent", MISSING, dict(key=None, state="absent"), False,
     dict(changed=False), MISSING),
    ("missing file is created", MISSING, dict(value="v"), False,
     dict(changed=True, value_hex="76"), "changed"),
    ("same value", "[A]\nK=v\n", dict(value="v"), False, dict(changed=False), "same"),
    ("other value", "[A]\nK=v\n", dict(value="w"), False,
     dict(changed=True, value="w", value_hex="77", previous_hex="76"), "changed"),
    ("other value, check mode", "[A]\nK=v\n", dict(value="w"), True,
     dict(changed=True, value_hex="77", previous_hex="76"), "same"),
    ("empty value differs from a missing key", "[A]\n", dict(value=""), False,
     dict(changed=True, value_hex=""), "changed"),
    ("hexadecimal with blanks and colons", "[A]\n", dict(value_hex="00:ff 0D"), False,
     dict(changed=True, value_hex="00FF0D", value="$'\\x00\\xFF\\r'"), "changed"),
    ("32-bit number", "[A]\n", dict(value_u32=4000), False,
     dict(changed=True, value_hex="A00F0000"), "changed"),
    ("key absent", "[A]\nK=v\nL=x\n", dict(state="absent"), False,
     dict(changed=True, value_hex=None, previous_hex="76"), "changed"),
    ("application absent", "[A]\nK=v\n[B]\nx=1\n", dict(key=None, state="absent"), False,
     dict(changed=True), "changed"),
    ("application absent, check mode", "[A]\nK=v\n", dict(key=None, state="absent"), True,
     dict(changed=True), "same"),
    ("application already absent", "[B]\nK=v\n", dict(key=None, state="absent"), False,
     dict(changed=False), "same"),
    ("application names are case-sensitive", "[a]\nK=v\n", dict(value="v"), False,
     dict(changed=True, previous_hex=None), "changed"),
    ("bad hexadecimal", "[A]\n", dict(value_hex="0g"), False,
     dict(failed=True, msg="value_hex must hold pairs"), "same"),
    ("odd hexadecimal", "[A]\n", dict(value_hex="abc"), False,
     dict(failed=True, msg="value_hex must hold pairs"), "same"),
    ("number too large", "[A]\n", dict(value_u32=1 << 32), False,
     dict(failed=True, msg="value_u32"), "same"),
    ("two values", "[A]\n", dict(value="v", value_hex="76"), False,
     dict(failed=True, msg="mutually exclusive"), "same"),
    ("no value", "[A]\n", dict(), False, dict(failed=True, msg="value"), "same"),
    ("a directory", DIRECTORY, dict(value="v"), False,
     dict(failed=True, msg="is a directory"), "same"),
]


@pytest.mark.parametrize("before, options, check, expected, after",
                         [case[1:] for case in INI_VALUE_CASES],
                         ids=[case[0] for case in INI_VALUE_CASES])
def test_ini_value(run, folder, before, options, check, expected, after):
    local, remote = folder
    file = local / "v.ini"
    if before is DIRECTORY:
        file.mkdir()
    elif before is not MISSING:
        file.write_text(before)
    args = dict(path=f"{remote}/v.ini", application="A", key="K")
    args.update(options)
    result = run("ini_value", {k: v for k, v in args.items() if v is not None}, check=check)
    check_result(result, expected)
    if after is MISSING:
        assert not file.exists()
    elif before is DIRECTORY:
        assert file.is_dir()
    elif after == "same":
        assert file.read_text() == before
    else:
        assert file.read_bytes() != (b"" if before is MISSING else before.encode())


def test_ini_value_diff(run, folder, server):
    local, remote = folder
    (local / "d.ini").write_text("[A]\nK=v\nL=x\n[B]\nx=1\n")
    path = f"{remote}/d.ini"

    result = run("ini_value", dict(path=path, application="A", key="K", value_hex="00FF"),
                 check=True, diff=True)
    assert result["changed"]
    assert result["diff"]["before"] == "[A]\nK=v\n"
    assert result["diff"]["after"] == "[A]\nK=$'\\x00\\xFF'\n"
    assert result["diff"]["before_header"] == f"127.0.0.1:{server.port} {path}"

    result = run("ini_value", dict(path=path, application="A", state="absent"), diff=True)
    assert result["changed"]
    assert (result["diff"]["before"], result["diff"]["after"]) == ("[A]\nK=v\nL=x\n", "")
    assert (local / "d.ini").read_text() == "[B]\nx=1\n"

    result = run("ini_value", dict(path=f"{remote}/new.ini", application="A", key="K",
                                   value="v"), check=True, diff=True)
    assert (result["diff"]["before"], result["diff"]["after"]) == ("", "[A]\nK=v\n")
    assert not (local / "new.ini").exists()


def test_ini_info(run, folder, server):
    local, remote = folder
    (local / "i.ini").write_text("[B]\nx=1\n[A]\nK=v\n")
    with Client("127.0.0.1", server.port, password=PASSWORD, timeout=20) as client:
        client.set(f"{remote}/i.ini", "B", "bin", b"\xff\x00")

    result = run("ini_info", dict(path=f"{remote}/i.ini"))
    assert result["changed"] is False
    assert result["applications"] == ["B", "A"]
    assert result["entries"] == {"B": {"x": "1", "bin": "\ufffd\x00"}, "A": {"K": "v"}}
    assert result["entries_hex"] == {"B": {"x": "31", "bin": "FF00"}, "A": {"K": "76"}}
    assert result["ansible_facts"]["morvalen_ini"]["entries_hex"] == result["entries_hex"]

    result = run("ini_info", dict(path=f"{remote}/i.ini", section="A"))
    assert (result["applications"], result["entries"]) == (["A"], {"A": {"K": "v"}})

    for not_a_file in ("none.ini", ""):  # a missing file, the folder itself
        result = run("ini_info", dict(path=f"{remote}/{not_a_file}"), check=True)
        check_result(result, dict(failed=True, msg="no INI file"))
    assert sorted(p.name for p in local.iterdir()) == ["i.ini"]


# (case, entries before: files "name" and directories "name/", module options, check mode,
# expected result, entries after); "{d}" in an option is the test case's folder.
PATH_CASES = [
    ("directory with its parents", [], dict(path="{d}/a/b"), False,
     dict(changed=True, created=["{d}/a", "{d}/a/b"]), ["a/", "a/b/"]),
    ("directory, trailing separator", ["a/"], dict(path="{d}/a/b/"), False,
     dict(changed=True, created=["{d}/a/b"]), ["a/", "a/b/"]),
    ("directory exists", ["a/"], dict(path="{d}/a"), False,
     dict(changed=False, created=[]), ["a/"]),
    ("directory, check mode", [], dict(path="{d}/a/b"), True,
     dict(changed=True, created=["{d}/a", "{d}/a/b"]), []),
    ("directory below a file", ["f"], dict(path="{d}/f/sub"), False,
     dict(failed=True, msg="is a file"), ["f"]),
    ("file absent", ["f"], dict(path="{d}/f", state="absent"), False,
     dict(changed=True), []),
    ("empty directory absent", ["a/"], dict(path="{d}/a", state="absent"), False,
     dict(changed=True), []),
    ("already absent", [], dict(path="{d}/f", state="absent"), False,
     dict(changed=False), []),
    ("absent, check mode", ["f"], dict(path="{d}/f", state="absent"), True,
     dict(changed=True), ["f"]),
    ("directory not empty", ["a/", "a/f"], dict(path="{d}/a", state="absent"), False,
     dict(failed=True, msg="cannot delete"), ["a/", "a/f"]),
    ("renamed", ["f"], dict(src="{d}/f", path="{d}/g", state="renamed"), False,
     dict(changed=True), ["g"]),
    ("moved", ["f", "a/"], dict(src="{d}/f", path="{d}/a/f", state="renamed"), False,
     dict(changed=True), ["a/", "a/f"]),
    ("already renamed", ["g"], dict(src="{d}/f", path="{d}/g", state="renamed"), False,
     dict(changed=False), ["g"]),
    ("renamed, check mode", ["f"], dict(src="{d}/f", path="{d}/g", state="renamed"), True,
     dict(changed=True), ["f"]),
    ("rename onto an entry", ["f", "g"], dict(src="{d}/f", path="{d}/g", state="renamed"),
     False, dict(failed=True, msg="both"), ["f", "g"]),
    ("rename of nothing", [], dict(src="{d}/f", path="{d}/g", state="renamed"), False,
     dict(failed=True, msg="neither"), []),
    ("rename without a source", ["f"], dict(path="{d}/g", state="renamed"), False,
     dict(failed=True, msg="src"), ["f"]),
]


def entries(local):
    return sorted(str(p.relative_to(local)) + ("/" if p.is_dir() else "")
                  for p in local.rglob("*"))


@pytest.mark.parametrize("before, options, check, expected, after",
                         [case[1:] for case in PATH_CASES], ids=[case[0] for case in PATH_CASES])
def test_path(run, folder, before, options, check, expected, after):
    local, remote = folder
    for entry in before:
        if entry.endswith("/"):
            (local / entry).mkdir()
        else:
            (local / entry).write_text("x")
    fill = {k: v.format(d=remote) for k, v in options.items()}
    result = run("path", fill, check=check)
    check_result(result, {k: [p.format(d=remote) for p in v] if k == "created" else v
                          for k, v in expected.items()})
    assert entries(local) == after


def test_event(run):
    name = f"\\SEM32\\MVMODULES{os.getpid()}\\NONE"
    # In check mode nothing is posted, so no event needs to exist.
    check_result(run("event", dict(name=name), check=True), dict(changed=True, name=name))
    check_result(run("event", dict(name=name)), dict(failed=True, msg="no event"))


def test_connection_options_from_the_environment(run, folder, server):
    local, remote = folder
    (local / "e.ini").write_text("[A]\nK=v\n")
    env = dict(MORVALEN_HOST="127.0.0.1", MORVALEN_PORT=str(server.port),
               MORVALEN_PASSWORD=PASSWORD)
    result = run("ini_info", dict(path=f"{remote}/e.ini"), connect=False, env=env)
    assert result["entries"] == {"A": {"K": "v"}}, result

    env.update(MORVALEN_PORT=str(server.tls_port), MORVALEN_TLS="true",
               MORVALEN_CA_FILE=server.ca_file)
    result = run("ini_info", dict(path=f"{remote}/e.ini"), connect=False, env=env)
    assert result["entries"] == {"A": {"K": "v"}}, result


def test_tls_on_every_module(run, folder, server):
    local, remote = folder
    tls = dict(host="localhost", port=server.tls_port, tls=True, ca_file=server.ca_file)
    cases = [
        ("ini_value", dict(path=f"{remote}/t.ini", application="A", key="K", value="v"), False),
        ("ini_info", dict(path=f"{remote}/t.ini"), False),
        ("path", dict(path=f"{remote}/dir"), False),
        ("event", dict(name="\\SEM32\\ANY"), True),
    ]
    for module, args, check in cases:
        result = run(module, dict(args, **tls), check=check)
        assert not result.get("failed"), result
    assert (local / "t.ini").read_text() == "[A]\nK=v\n"
    assert (local / "dir").is_dir()

    # The system's certificate authorities do not know the server's own.
    result = run("ini_info", dict(path=f"{remote}/t.ini", **dict(tls, ca_file=None)))
    check_result(result, dict(failed=True, msg="certificate"))
    if has_ipv6_loopback():
        # The certificate names localhost and 127.0.0.1, not ::1.
        result = run("ini_info", dict(path=f"{remote}/t.ini", **dict(tls, host="::1")))
        check_result(result, dict(failed=True, msg="certificate"))


def test_failures_name_the_server_and_never_show_the_password(run, server):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))  # bound, not listening: connections are refused
        port = unused.getsockname()[1]
        result = run("ini_info", dict(path="C:/x.ini", port=port))
    check_result(result, dict(failed=True, msg=f"127.0.0.1:{port}: cannot connect"))

    wrong = "wrong-password-not-to-be-shown"
    result = run("ini_info", dict(path="C:/x.ini", password=wrong))
    check_result(result, dict(failed=True, msg="login refused"))
    assert wrong not in result["stdout"]
    assert result["invocation"]["module_args"]["password"] == \
        "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"
