"""`pip install ./python` in a fresh virtual environment, offline: the
package is built with the library it opens, and records from anywhere."""

import os
import re
import shutil
import subprocess
import sys

import pytest

import halvix
import media

PACKAGE_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(halvix.__file__)))
REPO = os.path.dirname(PACKAGE_SOURCE)
# Debian's python3 has numpy (python3-numpy); the environment sees it
# through --system-site-packages.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

RECORD = """
import sys
import numpy as np
import halvix
print(halvix.__version__)
print(halvix.__file__)
print(halvix.library_path())
halvix.write_video(sys.argv[1], [np.zeros((48, 64, 3), np.uint8)] * 4)
"""


def _environment():
    """Nothing of the source tree or the build: what a user's shell has."""
    env = {k: v for k, v in media.tool_environment().items()
           if k not in ("HALVIX_LIBRARY", "PYTHONPATH") and not k.startswith("ASAN")
           and not k.startswith("UBSAN")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    if shutil.which("ccache"):
        env["HALVIX_CMAKE_ARGS"] = "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "8")
    return env


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    if not shutil.which("cmake"):
        pytest.skip("no cmake to build the library with")
    root = tmp_path_factory.mktemp("venv")
    env = _environment()
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(root)], check=True,
                   env=env, capture_output=True)
    python = str(root / "bin" / "python")
    # --no-index: nothing may come from the network.
    run = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
                          PACKAGE_SOURCE], env=env, cwd=str(root), capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    return root, python, env


def test_the_installed_package_records_from_outside_the_tree(venv, tmp_path):
    root, python, env = venv
    out = tmp_path / "from venv.mp4"
    run = subprocess.run([python, "-c", RECORD, str(out)], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    version, package, library = run.stdout.split("\n")[:3]
    header = open(os.path.join(REPO, "include", "halvix.h"), encoding="utf-8").read()
    assert version == re.search(r'#define HALVIX_VERSION_STRING "(.*)"', header).group(1)
    assert version == halvix.__version__
    # The environment's copy and the library built with it, not the tree's.
    assert package.startswith(str(root) + os.sep)
    assert library == os.path.join(os.path.dirname(package), "libhalvix.so.0")
    assert media.video_stream(out)["nb_read_frames"] == 4


def test_pip_uninstall_takes_everything_it_installed(venv):
    root, python, env = venv
    package = subprocess.run([python, "-c", "import halvix, os; print(os.path.dirname("
                              "halvix.__file__))"], env=env, cwd=str(root),
                             capture_output=True, text=True, check=True).stdout.strip()
    run = subprocess.run([python, "-m", "pip", "uninstall", "-y", "halvix"], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    left = [name for name in os.listdir(package) if name != "__pycache__"] \
        if os.path.exists(package) else []
    assert left == []
