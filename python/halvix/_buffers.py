"""Frames and sound as the library reads them, made from numpy arrays.

Every check happens here, before a byte reaches the library: the library
reads exactly width * height * 4 bytes of a frame and count floats of a
block, so what it gets is always a buffer of that size owned by Python.
"""

import numpy as np

_INT_MAX = 2**31 - 1


def _as_array(value, what):
    try:
        return np.asarray(value)
    except Exception as error:
        raise TypeError("%s must be a numpy array, not %s" % (what, type(value).__name__)) from error


def bottom_up_rgba(frame, width, height):
    """A C-contiguous (height, width, 4) uint8 array whose first row is the
    bottom of the picture, from a top-down (height, width, 4) RGBA or
    (height, width, 3) RGB uint8 array of any strides. RGB gets an opaque
    alpha. A bottom-up contiguous array viewed top-down (array[::-1]) is
    passed through without a copy."""
    frame = _as_array(frame, "a frame")
    if frame.dtype != np.uint8:
        raise TypeError("a frame must be uint8 (0 to 255 per channel), not %s" % frame.dtype)
    if frame.ndim != 3 or frame.shape[2] not in (3, 4):
        raise ValueError("a frame must have shape (height, width, 4) for RGBA or "
                         "(height, width, 3) for RGB, not %s" % (frame.shape,))
    if frame.shape[:2] != (height, width):
        raise ValueError("the recorder takes %dx%d frames (shape (%d, %d, 4)), not %dx%d"
                         % (width, height, height, width, frame.shape[1], frame.shape[0]))
    flipped = frame[::-1]
    if frame.shape[2] == 4:
        return np.ascontiguousarray(flipped)
    rgba = np.empty((height, width, 4), dtype=np.uint8)
    # One channel at a time: about three times faster in numpy than one
    # assignment of all three.
    for channel in range(3):
        rgba[:, :, channel] = flipped[:, :, channel]
    rgba[:, :, 3] = 255
    return rgba


def interleaved_floats(samples, channels):
    """A C-contiguous float32 array of interleaved samples from an (n,
    channels) array or a flat interleaved one of any floating type; its
    length is a whole number of sample frames and fits a C int."""
    samples = _as_array(samples, "samples")
    if not np.issubdtype(samples.dtype, np.floating):
        raise TypeError("samples must be floats from -1.0 to 1.0 (float32), not %s; "
                        "scale integer sound first, e.g. int16 / 32768" % samples.dtype)
    if samples.ndim == 2:
        if samples.shape[1] != channels:
            raise ValueError("samples of shape %s do not have the recorder's %d channel(s)"
                             % (samples.shape, channels))
    elif samples.ndim == 1:
        if samples.shape[0] % channels:
            raise ValueError("%d interleaved floats are not a whole number of %d-channel frames"
                             % (samples.shape[0], channels))
    else:
        raise ValueError("samples must have shape (n, channels) or (n * channels,), not %s"
                         % (samples.shape,))
    if samples.size > _INT_MAX:
        raise ValueError("a block of %d floats is too large for one call; write it in parts"
                         % samples.size)
    return np.ascontiguousarray(samples, dtype=np.float32).reshape(-1)
