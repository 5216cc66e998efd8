"""Builds the halvix wheel for pip (`pip install ./python`): the package and
the library it opens, built here from the source tree with CMake.

A build backend of its own, needing nothing but the standard library, so
that pip builds the package offline and in any Python, without fetching
setuptools into an isolated environment. The wheel holds halvix/*.py, the
library as halvix/libhalvix.so.N (found by the package through
_installed.py, as after `cmake --install`), and the metadata pip reads.

HALVIX_CMAKE_ARGS adds arguments to the library's configure (e.g.
-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); CMAKE_BUILD_PARALLEL_LEVEL sets the
jobs, the number of processors otherwise.
"""

import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(HERE)
NAME = "halvix"


def _version():
    """The package's version, which must be the library's (include/halvix.h)."""
    text = open(os.path.join(HERE, NAME, "_version.py"), encoding="utf-8").read()
    version = re.search(r'__version__ = "([^"]+)"', text).group(1)
    header = os.path.join(TREE, "include", "halvix.h")
    if os.path.exists(header):
        found = re.search(r'#define HALVIX_VERSION_STRING "([^"]+)"',
                          open(header, encoding="utf-8").read())
        if not found or found.group(1) != version:
            raise RuntimeError("python/halvix/_version.py says %s, include/halvix.h %s"
                               % (version, found and found.group(1)))
    return version


def _metadata(version):
    return ("Metadata-Version: 2.1\n"
            "Name: %s\n"
            "Version: %s\n"
            "Summary: Records numpy frames into MP4 (H.264/HEVC, AAC) and looping GIF files\n"
            "Requires-Python: >=3.7\n"
            "Requires-Dist: numpy\n" % (NAME, version))


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _build_library(version):
    """Configures and builds the library alone in a scratch folder; returns
    (the library file, its soname)."""
    if not os.path.exists(os.path.join(TREE, "CMakeLists.txt")):
        raise RuntimeError("the halvix package builds from the Halvix source tree "
                           "(python/ inside it); %s is not in one" % HERE)
    cmake = shutil.which("cmake")
    if not cmake:
        raise RuntimeError("building the halvix package needs cmake (and the library's "
                           "build dependencies: tools/install-deps)")
    build = tempfile.mkdtemp(prefix="halvix-wheel-")
    configure = [cmake, "-S", TREE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DHALVIX_TESTS=OFF", "-DHALVIX_BENCH=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("HALVIX_CMAKE_ARGS", ""))
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    # pip shows this output only with -v, or when the build fails.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run([cmake, "--build", build, "--target", "halvix", "--parallel", jobs],
                   check=True, stdout=sys.stderr)
    soname = "libhalvix.so.%s" % version.split(".")[0]
    return build, os.path.realpath(os.path.join(build, soname)), soname


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _write_wheel(directory, tag, files):
    """Writes a wheel of files ({name in the wheel: bytes}) and its
    dist-info; returns its file name."""
    version = _version()
    dist_info = "%s-%s.dist-info" % (NAME, version)
    files = dict(files)
    files[dist_info + "/METADATA"] = _metadata(version).encode()
    files[dist_info + "/WHEEL"] = ("Wheel-Version: 1.0\nGenerator: halvix package_build\n"
                                   "Root-Is-Purelib: %s\nTag: %s\n"
                                   % ("true" if tag.endswith("-any") else "false",
                                      tag)).encode()
    files[dist_info + "/top_level.txt"] = (NAME + "\n").encode()
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(dist_info + "/RECORD,,")
    files[dist_info + "/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_name = "%s-%s-%s.whl" % (NAME, version, tag)
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            # The library keeps its execute bits.
            info.external_attr = (0o755 if name.endswith(".so") or ".so." in name
                                  else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _package_sources():
    folder = os.path.join(HERE, NAME)
    return {"%s/%s" % (NAME, name): open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder))
            if name.endswith(".py") and name != "_installed.py"}


# -- the hooks pip calls (PEP 517, PEP 660) ------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    build, library, soname = _build_library(version)
    try:
        files = _package_sources()
        files["%s/_installed.py" % NAME] = (
            "# Written by the wheel's build: the library lies beside this package.\n"
            "LIBRARY = \"%s\"\n" % soname).encode()
        files["%s/%s" % (NAME, soname)] = open(library, "rb").read()
    finally:
        shutil.rmtree(build, ignore_errors=True)
    return _write_wheel(wheel_directory, "py3-none-" + _platform_tag(), files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source tree's package on the path, opening the build tree's library
    # (build/libhalvix.so) as it does from there.
    return _write_wheel(wheel_directory, "py3-none-any",
                        {"%s_source_tree.pth" % NAME: (HERE + "\n").encode()})
