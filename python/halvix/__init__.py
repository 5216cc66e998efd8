"""Records numpy frames into MP4 (H.264 or HEVC, AAC sound) and looping GIF
files through libhalvix.

    import numpy as np
    import halvix

    with halvix.Recorder("out.mp4", 640, 360, fps=30) as rec:
        for i in range(90):
            frame = np.zeros((360, 640, 3), np.uint8)   # top-down RGB or RGBA
            frame[:, : 640 * i // 90] = (255, 128, 0)
            rec.write(frame)
    # the file is complete here, or halvix.RecordingError was raised

    halvix.write_video("out.gif", frames, fps=15)

The library is the one named by the HALVIX_LIBRARY environment variable;
otherwise, for this package in the source tree, the build tree's
(build/libhalvix.so); for an installed package, the library installed with
it; then the system's (libhalvix.so.N on the loader's path). It is opened on
first use; ``library_path()`` says which one.
"""

from ._library import library_path
from ._version import __version__
from ._recorder import Recorder, RecordingError, write_video

__all__ = ["Recorder", "RecordingError", "write_video", "library_path", "__version__"]
