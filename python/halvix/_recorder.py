"""Recorder: one recording, from creation to a complete file."""

import math
import operator
import os
import threading
import warnings

from . import _buffers, _completion, _library, _output_folder, _reports

_INT_MAX = 2**31 - 1
_INT64_MIN, _INT64_MAX = -2**63, 2**63 - 1
_PATH_LIMIT = 1023      # bytes the library reads of a path

_CODECS = ("h264", "hevc", "gif")
_MP4_EXTENSIONS = (".mp4", ".m4v", ".mov")
_CODEC_OF_EXTENSION = {".mp4": "h264", ".m4v": "h264", ".mov": "h264", ".gif": "gif"}


class RecordingError(OSError):
    """A recording that could not be completed. ``path`` is the output path
    as given to the recorder, ``filename`` its str or bytes. ``reason`` is the
    library's line about it ("halvix: 'PATH': what failed: why", as
    HALVIX_LOG=error prints it), or None.

    Raised by the Recorder for a path whose folder is missing or cannot take
    the file, with ``errno`` and ``strerror`` as open() would give them;
    otherwise (errno None) by close() when the file could not be completed.
    """

    def __init__(self, path, reason=None, error_number=None):
        if error_number is not None:
            # filename as open() gives it: the path-like's str or bytes.
            super().__init__(error_number, os.strerror(error_number), os.fspath(path))
        else:
            if reason is not None:
                message = "could not write %r: %s" % (path, reason[1])
            else:
                message = "could not write %r" % (path,)
                if not os.environ.get("HALVIX_LOG"):
                    message += " (run with HALVIX_LOG=error in the environment for the reason)"
            super().__init__(message)
            self.filename = os.fspath(path)
        self.path = path
        self.reason = reason[0] if reason is not None else None

    def __str__(self):
        if self.errno is None:
            return self.args[0]
        return super().__str__()


def _whole(value, name, low=None):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if low is not None and number < low:
        raise ValueError("%s must be at least %d, not %d" % (name, low, number))
    if number > _INT_MAX:
        raise ValueError("%s must be at most %d, not %d" % (name, _INT_MAX, number))
    return number


def _clamped_int(value, name):
    # Counts whose out-of-range values the library itself maps to a default
    # (0 or below: the encoder's choice); only the C int range is enforced.
    number = _whole(value, name)
    return max(number, -_INT_MAX)


def _nanoseconds(seconds, name="timestamp"):
    try:
        seconds = float(seconds)
    except (TypeError, ValueError):
        raise TypeError("%s must be a number of seconds, not %s"
                        % (name, type(seconds).__name__)) from None
    if not math.isfinite(seconds):
        raise ValueError("%s must be finite, not %r" % (name, seconds))
    ns = round(seconds * 1e9)
    if not _INT64_MIN <= ns <= _INT64_MAX:
        raise ValueError("%s %r s is beyond 64-bit nanoseconds" % (name, seconds))
    return ns


def _codec_for(path_text, codec):
    extension = os.path.splitext(path_text)[1].lower()
    if codec is not None:
        if not isinstance(codec, str) or codec.lower() not in _CODECS:
            raise ValueError("codec must be one of %s, not %r" % (", ".join(_CODECS), codec))
        codec = codec.lower()
        # The MP4 writer picks its container by the name; a GIF takes any.
        if codec != "gif" and extension not in _MP4_EXTENSIONS:
            raise ValueError("an MP4 recording needs a name ending in %s, not %r"
                             % (", ".join(_MP4_EXTENSIONS), path_text))
        return codec
    try:
        return _CODEC_OF_EXTENSION[extension]
    except KeyError:
        raise ValueError("cannot tell the format from the name %r: use a %s name or give codec="
                         % (path_text, "/".join(sorted(_CODEC_OF_EXTENSION)))) from None


class Recorder:
    """Records frames (and, for MP4, sound) into one file.

    ``Recorder(path, width, height, fps=30.0, bitrate=0, keyframe_interval=2,
    sample_rate=0, channels=0, codec=None)``

    path
        Output file (str, bytes or path-like). The format follows the
        extension (.mp4, .m4v, .mov: H.264; .gif: GIF) unless ``codec`` says
        "h264", "hevc" or "gif".
    width, height
        Frame size in pixels; every frame must have it.
    fps
        Frames per second: declared to MP4 players, sets each GIF frame's
        duration (1 / fps, kept in hundredths of a second), and spaces the
        default timestamps.
    bitrate, keyframe_interval
        MP4 video bits per second and seconds between key frames; 0 leaves
        either to the encoder.
    sample_rate, channels
        MP4 sound: both positive gives the file an AAC track.

    Use it as a context manager, or call ``close()``: either waits until the
    file is complete and raises ``RecordingError`` when it could not be
    written. Leaving the ``with`` block through an exception also completes
    the file, and that exception propagates. A recorder dropped or left open
    at interpreter exit is finished then.

    One recorder may be used from several threads; its calls take turns.
    In a child of ``os.fork`` the parent's recorders stay the parent's: there
    writing raises ValueError and closing does nothing.
    """

    def __init__(self, path, width, height, fps=30.0, bitrate=0, keyframe_interval=2,
                 sample_rate=0, channels=0, codec=None):
        self._handle = None
        self._lock = threading.Lock()
        self._failed_reported = False
        self._completion = None
        self._parents = False           # inherited through fork

        self.path = path
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("the path %r contains a NUL byte" % (path,))
        if len(encoded) > _PATH_LIMIT:
            raise ValueError("the path is %d bytes; the library takes at most %d"
                             % (len(encoded), _PATH_LIMIT))
        self.codec = _codec_for(os.fsdecode(encoded), codec)
        self.width = _whole(width, "width", 1)
        self.height = _whole(height, "height", 1)
        try:
            self.fps = float(fps)
        except (TypeError, ValueError):
            raise TypeError("fps must be a number, not %s" % type(fps).__name__) from None
        if not (math.isfinite(self.fps) and self.fps > 0):
            raise ValueError("fps must be a positive number, not %r" % (fps,))
        bitrate = _clamped_int(bitrate, "bitrate")
        keyframe_interval = _clamped_int(keyframe_interval, "keyframe_interval")
        self.sample_rate = _whole(sample_rate, "sample_rate", 0)
        self.channels = _whole(channels, "channels", 0)
        self.has_audio = self.sample_rate > 0 and self.channels > 0
        if self.has_audio and self.codec == "gif":
            raise ValueError("a GIF has no sound: leave sample_rate and channels at 0")
        self._frames = 0                # frames written, for default timestamps
        self._audio_start = None        # ns of the last block given a timestamp
        self._audio_frames = 0          # sample frames written since then
        self._first_frame_ns = None

        self._lib = lib = _library.load()
        refused = _output_folder.creation_error(encoded)
        if refused is not None:
            raise RecordingError(path, error_number=refused)
        self._encoded = encoded
        self._reports_from = _reports.position()
        completion = _completion.expect()
        if self.codec == "gif":
            create = lib.HXCreateGIFRecorder
            arguments = (self.width, self.height, 1.0 / self.fps, encoded)
        else:
            create = lib.HXCreateMP4Recorder if self.codec == "h264" else lib.HXCreateHEVCRecorder
            arguments = (self.width, self.height, self.fps, bitrate, keyframe_interval,
                         self.sample_rate, self.channels, encoded)
        handle = completion.created(create, arguments + (_completion.callback(),
                                                         completion.arrivals))
        if not handle:
            _completion.forget(completion)
            raise MemoryError("the library could not create a recorder for %r" % (path,))
        self._handle = handle
        self._completion = completion
        _completion.track(self)

    # -- writing --------------------------------------------------------

    def _open_handle(self):
        if self._handle is None:
            if self._parents:
                raise ValueError("the recorder for %r belongs to the parent process"
                                 % (self.path,))
            raise ValueError("the recorder for %r is closed" % (self.path,))
        return self._handle

    def _left_to_parent(self):
        # Runs in a child of fork, on its only thread; the lock may have been
        # held by another thread of the parent.
        self._lock = threading.Lock()
        self._handle = None
        self._completion = None
        self._parents = True

    def write(self, frame, timestamp=None):
        """Adds one frame: a uint8 array of shape (height, width, 4) RGBA or
        (height, width, 3) RGB, top row first, any strides.

        ``timestamp`` is in seconds on any clock, rounded to the nearest
        nanosecond; None places the i-th frame written at i / fps. MP4 starts
        its timeline at the first frame and drops a frame not later than the
        one before (in 100 ns steps); a GIF shows every frame for 1 / fps.
        """
        pixels = _buffers.bottom_up_rgba(frame, self.width, self.height)
        given = None if timestamp is None else _nanoseconds(timestamp)
        with self._lock:
            handle = self._open_handle()
            ns = _nanoseconds(self._frames / self.fps) if given is None else given
            # The GIL is released while the library copies the frame.
            self._lib.HXCommitFrame(handle, pixels.ctypes.data, ns)
            self._frames += 1
            if self._first_frame_ns is None:
                self._first_frame_ns = ns

    def write_audio(self, samples, timestamp=None):
        """Adds sound: floats from -1.0 to 1.0, as an (n, channels) array or
        flat and interleaved (any float type; sent as float32).

        ``timestamp`` is in seconds, the time the block's first sample plays;
        None continues where the previous block ended, the first one at the
        first frame. Sound written before the first frame is dropped.
        """
        if not self.has_audio:
            raise ValueError("the recorder for %r has no sound track: give it sample_rate "
                             "and channels" % (self.path,))
        floats = _buffers.interleaved_floats(samples, self.channels)
        given = None if timestamp is None else _nanoseconds(timestamp)
        with self._lock:
            handle = self._open_handle()
            if given is not None:
                self._audio_start = given
                self._audio_frames = 0
            elif self._audio_start is None:
                self._audio_start = self._first_frame_ns if self._first_frame_ns is not None else 0
            # Counted from the last given start, so that many blocks add no
            # rounding drift.
            ns = self._audio_start + self._audio_frames * 1000000000 // self.sample_rate
            if floats.size:
                self._lib.HXCommitSamples(handle, floats.ctypes.data, floats.size, ns)
            self._audio_frames += floats.size // self.channels

    # -- finishing --------------------------------------------------------

    def _submit(self):
        """Hands the recording to HXFinishWriting, once; safe to repeat after
        an interrupt."""
        with self._lock:
            completion = self._completion
            if completion is None or completion.submitted:
                return
            self._handle = None
            _completion.untrack(self)
            completion.finish(self._lib.HXFinishWriting)

    def close(self):
        """Completes the file and waits until it is written. Raises
        RecordingError when it could not be; closing again does nothing.
        An interrupt (Ctrl-C) while closing is raised once the file is
        complete."""
        interrupt = None
        while True:
            # Twice guarded: an interrupt can also come while the first one
            # is being handled.
            try:
                try:
                    self._submit()
                    completion = self._completion
                    if completion is not None:
                        completion.wait()
                    break
                except KeyboardInterrupt as error:
                    interrupt = interrupt or error
            except KeyboardInterrupt as error:
                interrupt = interrupt or error
        if interrupt is not None:
            raise interrupt
        if completion is None or completion.inherited:
            return
        if completion.path is None and not self._failed_reported:
            self._failed_reported = True
            raise RecordingError(self.path, _reports.reason(self._encoded, self._reports_from))

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
            return False
        try:
            self.close()
        except RecordingError:
            pass            # the exception that left the block matters more
        return False

    def _finish_at_exit(self):
        self._submit()

    def __del__(self):
        if getattr(self, "_handle", None) is None or _completion.exiting():
            return
        warnings.warn("recorder for %r was not closed; finishing it without waiting"
                      % (self.path,), ResourceWarning, source=self)
        try:
            self._submit()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return "<halvix.Recorder %r %s %dx%d %s>" % (self.path, self.codec, self.width,
                                                     self.height, state)


def write_video(path, frames, fps=30.0, **options):
    """Records every frame of an iterable into ``path`` and waits until the
    file is complete; returns the path. ``options`` are Recorder's. Raises
    RecordingError when the file could not be written."""
    frames = iter(frames)
    try:
        first = next(frames)
    except StopIteration:
        raise ValueError("no frames to write to %r" % (path,)) from None
    shape = getattr(first, "shape", None)
    if shape is None or len(shape) != 3:
        raise ValueError("a frame must be an array of shape (height, width, 4) or "
                         "(height, width, 3), not %r" % (shape,))
    height, width = shape[:2]
    # Checked before the file is created.
    _buffers.bottom_up_rgba(first, width, height)
    with Recorder(path, width, height, fps=fps, **options) as recorder:
        recorder.write(first)
        for frame in frames:
            recorder.write(frame)
    return path
