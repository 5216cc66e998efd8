"""Whether a file can be written at a path, answered as open(path, "w")
would answer it, before the library is asked and without touching the
file system: an errno number, or None."""

import errno
import os
import stat


def _denied(where):
    try:
        if os.statvfs(where).f_flag & os.ST_RDONLY:
            return errno.EROFS
    except (OSError, AttributeError):
        pass
    return errno.EACCES


def _allowed(where, mode):
    effective = os.access in os.supports_effective_ids
    return os.access(where, mode, effective_ids=effective)


def creation_error(path):
    """For path (bytes): ENOENT or ENOTDIR when its folder is missing,
    EISDIR when it is a folder, EACCES or EROFS when it cannot be written or
    created; None when open() would open it (or the library decides: a FIFO,
    a device)."""
    folder = os.path.dirname(path) or b"."
    try:
        if not stat.S_ISDIR(os.stat(folder).st_mode):
            return errno.ENOTDIR
    except OSError as error:
        return error.errno
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None if _allowed(folder, os.W_OK | os.X_OK) else _denied(folder)
    except OSError as error:
        return error.errno
    if stat.S_ISDIR(status.st_mode):
        return errno.EISDIR
    if stat.S_ISREG(status.st_mode) and not _allowed(path, os.W_OK):
        return _denied(path)
    return None
