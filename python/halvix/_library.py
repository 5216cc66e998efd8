"""Finding and loading libhalvix, and the C signatures of its seven calls."""

import ctypes
import ctypes.util
import os
import sys
import threading

from . import _reports

# The library's major version, the N of the installed soname libhalvix.so.N.
_SONAME_MAJOR = 0

# void (*RecordingCallback)(void* context, const char* path). The context is
# a Python object the package keeps alive until the call; the path arrives
# as bytes copied during the call (it is library storage that ends with the
# call), or None when the recording failed.
RecordingCallback = ctypes.CFUNCTYPE(None, ctypes.py_object, ctypes.c_char_p)

_lock = threading.Lock()
_loaded = None      # (ctypes.CDLL, the name it was opened by)


def _package_dir():
    return os.path.dirname(os.path.abspath(__file__))


def _candidates():
    """Where to look, in order: the environment's choice alone when given;
    otherwise the library installed beside this package, or the build
    tree's when this package is the source tree's; then the system's."""
    chosen = os.environ.get("HALVIX_LIBRARY")
    if chosen:
        yield chosen
        return
    try:
        from . import _installed  # written by `cmake --install`
    except ImportError:
        repo = os.path.dirname(os.path.dirname(_package_dir()))
        yield os.path.join(repo, "build", "libhalvix.so")
    else:
        yield os.path.normpath(os.path.join(_package_dir(), _installed.LIBRARY))
    if sys.platform == "win32":
        yield "halvix.dll"
        return
    yield "libhalvix.so.%d" % _SONAME_MAJOR
    found = ctypes.util.find_library("halvix")  # runs ldconfig: only when needed
    if found:
        yield found


def _declare(lib):
    """Gives every call its exact signature. Without a restype ctypes takes
    the result as a C int, which cuts a 64-bit handle to 32 bits."""
    handle = ctypes.c_void_p
    c_int, c_float = ctypes.c_int, ctypes.c_float
    for create in (lib.HXCreateMP4Recorder, lib.HXCreateHEVCRecorder):
        create.restype = handle
        create.argtypes = [c_int, c_int, c_float, c_int, c_int, c_int, c_int,
                           ctypes.c_char_p, RecordingCallback, ctypes.py_object]
    lib.HXCreateGIFRecorder.restype = handle
    lib.HXCreateGIFRecorder.argtypes = [c_int, c_int, c_float, ctypes.c_char_p,
                                        RecordingCallback, ctypes.py_object]
    lib.HXFrameSize.restype = None
    lib.HXFrameSize.argtypes = [handle, ctypes.POINTER(c_int), ctypes.POINTER(c_int)]
    lib.HXCommitFrame.restype = None
    lib.HXCommitFrame.argtypes = [handle, ctypes.c_void_p, ctypes.c_int64]
    lib.HXCommitSamples.restype = None
    lib.HXCommitSamples.argtypes = [handle, ctypes.c_void_p, c_int, ctypes.c_int64]
    lib.HXFinishWriting.restype = None
    lib.HXFinishWriting.argtypes = [handle]


def load():
    """Returns the loaded library, opening it on first use. Raises OSError
    naming every place tried when none of them holds it."""
    global _loaded
    with _lock:
        if _loaded is None:
            tried = []
            for name in _candidates():
                # CDLL, not PyDLL: a CDLL call releases the GIL for its
                # duration, so other Python threads run while the library
                # copies a frame, and the library's worker threads can take
                # the GIL to deliver a completion meanwhile.
                try:
                    with _reports.handed_over():
                        lib = ctypes.CDLL(name)
                except OSError as error:
                    tried.append("%s (%s)" % (name, error))
                    continue
                try:
                    _declare(lib)
                except AttributeError as error:
                    # Named by the environment alone, or found on the
                    # loader's path: either way not the library asked for.
                    raise OSError("%s is not libhalvix: %s" % (name, error)) from None
                _loaded = (lib, name)
                break
            else:
                raise OSError("libhalvix not found; tried: %s. Set HALVIX_LIBRARY to the "
                              "library's path." % "; ".join(tried))
        return _loaded[0]


def library_path():
    """The name the library was opened by: a path, or a soname the dynamic
    loader resolved."""
    load()
    return _loaded[1]
