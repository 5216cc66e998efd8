"""Which library the package opens, and the package as `cmake --install`
leaves it."""

import ctypes.util
import os
import subprocess
import sys

import pytest

import halvix
import media

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(halvix.__file__)))
REPO = os.path.dirname(PACKAGE_PARENT)
BUILD = os.environ.get("HALVIX_TEST_BUILD_DIR")

RECORD = """
import sys
import numpy as np
import halvix
print(halvix.library_path())
halvix.write_video(sys.argv[1], [np.zeros((16, 16, 3), np.uint8)] * 3)
"""


def _python(code, *args, env_changes, cwd):
    env = {k: v for k, v in os.environ.items()
           if k not in ("HALVIX_LIBRARY", "PYTHONPATH", "HALVIX_LOG_FD")}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code] + [str(a) for a in args],
                          capture_output=True, text=True, env=env, cwd=cwd, timeout=120)


def test_halvix_library_names_the_library(tmp_path):
    chosen = os.environ.get("HALVIX_LIBRARY")
    if not chosen:
        pytest.skip("HALVIX_LIBRARY is not set")
    run = _python(RECORD, tmp_path / "chosen.gif", cwd=tmp_path,
                  env_changes={"HALVIX_LIBRARY": chosen, "PYTHONPATH": PACKAGE_PARENT})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == chosen


def test_a_missing_halvix_library_is_reported_by_name_and_nothing_else_is_tried(tmp_path):
    missing = str(tmp_path / "nowhere" / "libhalvix.so")
    run = _python(RECORD, tmp_path / "x.gif", cwd=tmp_path,
                  env_changes={"HALVIX_LIBRARY": missing, "PYTHONPATH": PACKAGE_PARENT})
    assert run.returncode == 1
    assert "OSError" in run.stderr and missing in run.stderr
    assert not (tmp_path / "x.gif").exists()


def test_a_halvix_library_that_is_not_halvix_is_refused_by_name(tmp_path):
    other = ctypes.util.find_library("z")     # any shared library but this one
    run = _python(RECORD, tmp_path / "x.gif", cwd=tmp_path,
                  env_changes={"HALVIX_LIBRARY": other, "PYTHONPATH": PACKAGE_PARENT})
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("OSError: %s is not libhalvix" % other), run.stderr
    assert not (tmp_path / "x.gif").exists()


def test_the_source_tree_package_opens_the_build_trees_library(tmp_path):
    built = os.path.join(REPO, "build", "libhalvix.so")
    if not os.path.exists(built):
        pytest.skip("no build/libhalvix.so in this source tree")
    run = _python(RECORD, tmp_path / "built.gif", cwd=tmp_path,
                  env_changes={"PYTHONPATH": PACKAGE_PARENT})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == built


def test_the_package_knows_the_librarys_soname():
    chosen = os.environ.get("HALVIX_LIBRARY")
    if not chosen:
        pytest.skip("HALVIX_LIBRARY is not set")
    dynamic = subprocess.run(["readelf", "-d", chosen], capture_output=True, text=True,
                             check=True, env=media.tool_environment()).stdout
    from halvix import _library
    assert "Library soname: [libhalvix.so.%d]" % _library._SONAME_MAJOR in dynamic


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if not BUILD:
        pytest.skip("HALVIX_TEST_BUILD_DIR is not set")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([os.environ.get("HALVIX_TEST_CMAKE", "cmake"), "--install", BUILD,
                    "--prefix", str(prefix)], check=True, capture_output=True,
                   env=media.tool_environment())
    return prefix


def test_install_puts_the_package_in_the_configured_folder(installed):
    folder = installed / os.environ["HALVIX_TEST_PYTHON_DIR"] / "halvix"
    assert sorted(p.name for p in folder.iterdir()) == [
        "__init__.py", "_buffers.py", "_completion.py", "_installed.py", "_library.py",
        "_output_folder.py", "_recorder.py", "_reports.py", "_version.py"]


def test_the_installed_package_opens_the_installed_library(installed, tmp_path):
    site = installed / os.environ["HALVIX_TEST_PYTHON_DIR"]
    out = tmp_path / "installed.mp4"
    run = _python(RECORD, out, cwd=tmp_path, env_changes={"PYTHONPATH": str(site)})
    assert run.returncode == 0, run.stderr
    opened = run.stdout.strip()
    assert opened.startswith(str(installed) + os.sep)
    assert os.path.basename(opened).startswith("libhalvix.so.")
    assert os.path.exists(opened)
    assert media.video_stream(out)["nb_read_frames"] == 3


INSTALL_DIR = os.path.join(PACKAGE_PARENT, "install_dir.py")


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_the_default_folder_is_one_the_prefixs_python_reads(prefix):
    chosen = subprocess.run([sys.executable, INSTALL_DIR, prefix], capture_output=True,
                            text=True, check=True).stdout.strip()
    run = subprocess.run([sys.executable, "-I", "-c", "import sys; print('\\n'.join(sys.path))"],
                         capture_output=True, text=True, check=True)
    assert os.path.join(prefix, chosen) in run.stdout.split("\n")


def test_the_builds_default_folder_is_the_one_for_its_prefix():
    prefix = os.environ.get("HALVIX_TEST_INSTALL_PREFIX")
    if not prefix:
        pytest.skip("HALVIX_TEST_INSTALL_PREFIX is not set")
    chosen = subprocess.run([sys.executable, INSTALL_DIR, prefix], capture_output=True,
                            text=True, check=True).stdout.strip()
    assert os.environ["HALVIX_TEST_PYTHON_DIR_DEFAULT"] == chosen


ENVIRONMENT_AFTER_LOADING = """
import os
import halvix
halvix.library_path()
print(os.environ.get("HALVIX_LOG_FD"))
"""


@pytest.mark.parametrize("before", [None, "3:1:2"])
def test_the_report_file_is_named_to_the_library_only_while_it_loads(tmp_path, before):
    changes = {"PYTHONPATH": PACKAGE_PARENT, "HALVIX_LIBRARY": os.environ.get("HALVIX_LIBRARY", "")}
    if before is not None:
        changes["HALVIX_LOG_FD"] = before
    run = _python(ENVIRONMENT_AFTER_LOADING, cwd=tmp_path, env_changes=changes)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(before)
