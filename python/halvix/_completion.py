"""Completion callbacks: one C callback for every recording, each recording
found by the number passed as the callback's context.

The C callback object is module state that lives until the interpreter
ends, so the library never calls a freed thunk, however late it calls back.
An MP4 recording calls back on one of the library's worker threads, possibly
after HXFinishWriting returned; ctypes takes the GIL for the call, and the
callback only stores the result and sets an event.

At interpreter exit every recording still open is finished and every
completion still due is waited for, before Python tears itself down: a
callback arriving after that would run in a dead interpreter.
"""

import atexit
import itertools
import os
import threading
import time
import weakref

from ._library import RecordingCallback


class Completion:
    """The outcome of one recording: the finished path (bytes), or None when
    the file could not be completed."""

    def __init__(self):
        self._done = threading.Event()
        self.path = None
        # Set just before the recording is handed to HXFinishWriting: from
        # then on a callback is certain.
        self.submitted = False
        # Set in a child of fork, where the parent's callbacks never come.
        self.inherited = False

    def _arrive(self, path):
        self.path = path
        self._done.set()

    def wait(self, timeout=None):
        return self._done.wait(timeout)


# Reentrant: a recorder that the garbage collector finishes while this
# thread holds the lock calls back (GIF) on this thread at once.
_lock = threading.RLock()
_numbers = itertools.count(1)
_due = {}                       # context number -> Completion
_open = weakref.WeakSet()       # recorders not finished yet
_exiting = False


def _on_finished(context, path):
    # Runs on the thread the library calls back on; must not raise.
    try:
        with _lock:
            completion = _due.pop(context, None)
        if completion is not None:
            completion._arrive(path)
    except BaseException:       # nothing may unwind into the library
        pass


# Alive as long as the module: the library may call it at any time until
# every recording has called back.
_callback = RecordingCallback(_on_finished)


def callback():
    return _callback


def expect():
    """Registers a completion for a recording about to be created; returns
    (context number, Completion)."""
    completion = Completion()
    with _lock:
        number = next(_numbers)
        _due[number] = completion
    return number, completion


def forget(number):
    """Drops a completion whose recording was never created."""
    with _lock:
        _due.pop(number, None)


def track(recorder):
    _open.add(recorder)


def untrack(recorder):
    _open.discard(recorder)


def exiting():
    return _exiting


# Longer than the library's own limit on finishing at exit (30 s); reached
# only if an interrupt fell between marking a recording submitted and
# submitting it, when no callback will come.
_EXIT_WAIT_SECONDS = 60.0


def _wait_through_interrupts(completions):
    # An interrupt here must not let the interpreter end before the library
    # has called back.
    deadline = time.monotonic() + _EXIT_WAIT_SECONDS
    for completion in completions:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                completion.wait(left)
                break
            except KeyboardInterrupt:
                continue


@atexit.register
def _finish_everything():
    global _exiting
    _exiting = True
    for recorder in list(_open):
        try:
            recorder._finish_at_exit()
        except BaseException:
            pass
    with _lock:
        waiting = [c for c in _due.values() if c.submitted]
    _wait_through_interrupts(waiting)


def _after_fork_in_child():
    # The parent's recordings stay the parent's: the child cannot use or
    # finish them (the library's threads did not come along), and waits for
    # none of their callbacks.
    global _lock
    _lock = threading.RLock()
    for completion in _due.values():
        completion.inherited = True
        completion._done.set()
    _due.clear()
    for recorder in list(_open):
        recorder._left_to_parent()
    _open.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)
