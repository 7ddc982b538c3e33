"""What the tests of the collection share: the client and the server helper of the Python
tests, and the collection installed from its tarball.

The collection is taken from MORVALEN_COLLECTIONS_PATH (a collections path it is installed in),
else built and installed here from this checkout.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python/tests")]


@pytest.fixture(scope="session")
def collections(tmp_path_factory):
    if "MORVALEN_COLLECTIONS_PATH" in os.environ:
        return os.environ["MORVALEN_COLLECTIONS_PATH"]
    work = tmp_path_factory.mktemp("collection")
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=str(work / "collections"))
    subprocess.run(["ansible-galaxy", "collection", "build", str(ROOT / "ansible"),
                    "--output-path", str(work)], check=True, capture_output=True, env=env)
    tarball = next(work.glob("*.tar.gz"))
    subprocess.run(["ansible-galaxy", "collection", "install", str(tarball), "-p",
                    str(work / "collections")], check=True, capture_output=True, env=env)
    return str(work / "collections")
