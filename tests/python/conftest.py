import os

import numpy as np
import pytest

WIDTH, HEIGHT = 64, 48

# Child interpreters run in scratch folders: a PYTHONPATH given relative to
# where pytest started (PYTHONPATH=python) must still find the package there.
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(entry) for entry in os.environ["PYTHONPATH"].split(os.pathsep) if entry)


def quadrants(width=WIDTH, height=HEIGHT):
    """A top-down RGB picture whose flips and channel swaps show: top left
    green, top right red, bottom blue."""
    picture = np.zeros((height, width, 3), np.uint8)
    picture[: height // 2] = (255, 0, 0)
    picture[: height // 2, : width // 2] = (0, 255, 0)
    picture[height // 2:] = (0, 0, 255)
    return picture


def assert_quadrants(rgb, tolerance=40):
    """Checks a decoded picture against quadrants(), away from the edges
    that chroma subsampling blurs."""
    h, w = rgb.shape[:2]
    qh, qw = h // 4, w // 4

    def mean(rows, cols):
        return rgb[rows, cols].reshape(-1, 3).mean(axis=0)

    expected = {
        "top left": (mean(slice(0, qh), slice(0, qw)), (0, 255, 0)),
        "top right": (mean(slice(0, qh), slice(w - qw, w)), (255, 0, 0)),
        "bottom left": (mean(slice(h - qh, h), slice(0, qw)), (0, 0, 255)),
        "bottom right": (mean(slice(h - qh, h), slice(w - qw, w)), (0, 0, 255)),
    }
    for where, (got, want) in expected.items():
        assert np.abs(got - np.array(want)).max() <= tolerance, \
            "%s is %s, expected %s" % (where, got.round(), want)


@pytest.fixture
def picture():
    return quadrants()
