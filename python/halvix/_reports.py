"""The library's failure lines for this package's recordings, the text
HALVIX_LOG=error prints ("halvix: 'PATH': what failed: why"), received
through a file the library is handed as it loads (HALVIX_LOG_FD), so that a
RecordingError can carry its reason without anything printed.

The file is an unnamed temporary one, kept open as long as the module; the
library writes only into that very file (it checks its device and inode),
and the variable is taken back out of the environment once the library is
loaded, so no child process of the host sees it.
"""

import contextlib
import os
import re
import sys
import tempfile

_file = None


def _given():
    """HALVIX_LOG_FD's value for a new report file, or None without one."""
    global _file
    if sys.platform == "win32":     # the DLL does not read it
        return None
    try:
        _file = tempfile.TemporaryFile(prefix="halvix-reports-")
        status = os.fstat(_file.fileno())
    except OSError:
        _file = None
        return None
    return "%d:%d:%d" % (_file.fileno(), status.st_dev, status.st_ino)


@contextlib.contextmanager
def handed_over():
    """Names the report file in the environment while the library loads."""
    value = _given()
    if value is None:
        yield
        return
    previous = os.environ.get("HALVIX_LOG_FD")
    os.environ["HALVIX_LOG_FD"] = value
    try:
        yield
    finally:
        if previous is None:
            os.environ.pop("HALVIX_LOG_FD", None)
        else:
            os.environ["HALVIX_LOG_FD"] = previous


def position():
    """Where lines written from now on begin."""
    if _file is None:
        return 0
    try:
        return os.fstat(_file.fileno()).st_size
    except OSError:
        return 0


# The library's escapes (escaped_text.h): \\ for a backslash that would
# read as an escape, \xNN for a byte, \uNNNN for a character.
_ESCAPE = re.compile(rb"\\(\\|x[0-9a-f]{2}|u[0-9a-f]{4})")


def _unescaped(match):
    escape = match.group(1)
    if escape == b"\\":
        return b"\\"
    if escape[:1] == b"x":
        return bytes([int(escape[1:], 16)])
    return chr(int(escape[1:], 16)).encode("utf-8", "surrogatepass")


def reason(path, since):
    """The first line about path (bytes, as given to the library) written
    since that position, as (the line, what follows its path), or None."""
    if _file is None:
        return None
    try:
        written = os.pread(_file.fileno(), max(position() - since, 0), since)
    except OSError:
        return None
    start = b"halvix: '" + path
    for line in written.split(b"\n"):
        # The path is shown escaped and may hold "': " itself: the line is
        # this path's when the part before some "': " reads back as it.
        for split in re.finditer(rb"': ", line):
            if _ESCAPE.sub(_unescaped, line[:split.start()]) == start:
                text = line.decode("utf-8", "replace")
                return text, line[split.end():].decode("utf-8", "replace")
    return None
