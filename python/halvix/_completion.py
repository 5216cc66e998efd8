"""Completion callbacks: one C callback for every recording, each recording's
outcome put on a queue of its own that the library is given as the
callback's context.

The callback is SimpleQueue.put itself, a function written in C: no Python
code runs when the library calls back, so a KeyboardInterrupt (or any other
exception a signal handler raises) cannot land in the callback and lose the
outcome. A GIF recording calls back on the thread that finishes it, during
HXFinishWriting; an MP4 recording on one of the library's worker threads,
possibly after HXFinishWriting returned; ctypes takes the GIL for the call.

Each queue is held here until its outcome has been taken, so the library
never puts into a freed one; the C callback object lives until the
interpreter ends. At interpreter exit every recording still open is finished
and every completion still due is waited for, before Python tears itself
down: a callback arriving after that would run in a dead interpreter.

The steps that hand something between the library and Python (the handle to
HXFinishWriting, an outcome from its queue) are each made in one call into
C code, so that an interrupt comes before or after them, never between the
library acting and Python noting it.
"""

import atexit
import collections
import functools
import itertools
import os
import queue
import signal
import threading
import time
import weakref

from ._library import RecordingCallback

_NEVER = object()


def _drain(items, consume):
    """Gives each item of the list to consume, popping it in the same call
    into C, so that an item is popped exactly when consume has it."""
    try:
        collections.deque(map(consume, iter(items.pop, _NEVER)), 0)
    except IndexError:      # the list is empty
        pass


class Completion:
    """The outcome of one recording: the finished path (bytes), or None when
    the file could not be completed."""

    def __init__(self):
        # The callback's context: the library puts the outcome here.
        self.arrivals = queue.SimpleQueue()
        self._outcome = []
        # The recording's handle until HXFinishWriting has it: from then on
        # a callback is certain.
        self._unfinished = []
        # Set in a child of fork, where the parent's callbacks never come.
        self.inherited = False

    def created(self, create, arguments):
        """Calls create(*arguments) and keeps the handle it returns; returns
        it, or None when the library could not create the recording."""
        self._unfinished.extend(filter(None, itertools.starmap(create, [arguments])))
        return self._unfinished[0] if self._unfinished else None

    def finish(self, finish_writing):
        """Hands the recording to finish_writing (HXFinishWriting) unless that
        was done already; safe to repeat after an interrupt."""
        _drain(self._unfinished, finish_writing)

    @property
    def submitted(self):
        return not self._unfinished

    def wait(self, timeout=None):
        """Waits until the outcome has arrived; returns whether it has. An
        interrupt while waiting leaves the outcome to a later call."""
        if not self._outcome and not self.inherited:
            # partial, not a lambda: no Python code between get and extend.
            wait = functools.partial(self.arrivals.get, True, timeout)
            try:
                self._outcome.extend(itertools.islice(iter(wait, _NEVER), 1))
            except queue.Empty:
                return False
        if self._outcome and self.arrivals.empty():
            # Back for any other thread waiting for the same recording.
            self.arrivals.put(self._outcome[0])
        done = bool(self._outcome) or self.inherited
        if done:
            _settled(self)
        return done

    @property
    def path(self):
        return self._outcome[0] if self._outcome else None


# Reentrant: a recorder that the garbage collector finishes while this
# thread holds the lock calls back (GIF) on this thread at once.
_lock = threading.RLock()
_due = {}                       # id -> Completion whose outcome is not taken
_open = weakref.WeakSet()       # recorders not finished yet
_exiting = False

# Alive as long as the module: the library may call it at any time until
# every recording has called back.
_callback = RecordingCallback(queue.SimpleQueue.put)


def callback():
    return _callback


def expect():
    """Registers a completion for a recording about to be created."""
    completion = Completion()
    with _lock:
        # Outcomes of recorders dropped without close() are let go here;
        # looked at, not taken, as a thread may be waiting for them.
        for key in [key for key, due in _due.items()
                    if due.submitted and not due.arrivals.empty()]:
            del _due[key]
        _due[id(completion)] = completion
    return completion


def _settled(completion):
    with _lock:
        _due.pop(id(completion), None)


def forget(completion):
    """Drops a completion whose recording was never created."""
    _settled(completion)


def track(recorder):
    _open.add(recorder)


def untrack(recorder):
    _open.discard(recorder)


def exiting():
    return _exiting


# Longer than the library's own limit on finishing at exit (30 s); reached
# only if the library failed to call back.
_EXIT_WAIT_SECONDS = 60.0


def _wait_for(completions):
    deadline = time.monotonic() + _EXIT_WAIT_SECONDS
    for completion in completions:
        left = deadline - time.monotonic()
        if left <= 0 or not completion.wait(left):
            return


def _finish_and_wait():
    for recorder in list(_open):
        try:
            recorder._finish_at_exit()
        except Exception:
            pass
    with _lock:
        waiting = [c for c in _due.values() if c.submitted]
    _wait_for(waiting)


def _ignore_interrupt(signum, frame):
    pass


@atexit.register
def _finish_everything():
    # Nothing may let the interpreter end before the library has called
    # back: a worker calling into a finalized interpreter ends the process.
    # While it waits, Python's own Ctrl-C handler (when it is the one set)
    # is stood in for by one that lets the interrupt pass; the rest is
    # guarded against the interrupts that come before that.
    global _exiting
    _exiting = True
    previous = None
    while True:
        try:
            try:
                if previous is None and signal.getsignal(signal.SIGINT) is \
                        signal.default_int_handler and \
                        threading.current_thread() is threading.main_thread():
                    previous = signal.signal(signal.SIGINT, _ignore_interrupt)
                _finish_and_wait()
                break
            except KeyboardInterrupt:
                pass
        except KeyboardInterrupt:
            pass
    if previous is not None:
        signal.signal(signal.SIGINT, previous)


def _after_fork_in_child():
    # The parent's recordings stay the parent's: the child cannot use or
    # finish them (the library's threads did not come along), and waits for
    # none of their callbacks.
    global _lock
    _lock = threading.RLock()
    for completion in _due.values():
        completion.inherited = True
        completion._unfinished.clear()
    _due.clear()
    for recorder in list(_open):
        recorder._left_to_parent()
    _open.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)
