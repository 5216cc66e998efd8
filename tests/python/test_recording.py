"""Recordings decoded by ffmpeg: codec, size, frame count, an upright picture
whatever the layout of the arrays given, and timestamps in seconds."""

import os
import pathlib

import numpy as np
import pytest

import halvix
import media
from conftest import HEIGHT, WIDTH, assert_quadrants, quadrants

FORMATS = [("h264", "clip.mp4"), ("hevc", "clip.mp4"), ("gif", "clip.gif")]


def _rgba(picture):
    return np.concatenate([picture, np.full(picture.shape[:2] + (1,), 255, np.uint8)], axis=2)


def _negative_stride(picture):
    return _rgba(picture)[::-1].copy()[::-1]


def _inside_larger(picture):
    h, w = picture.shape[:2]
    larger = np.zeros((h + 10, w + 20, 4), np.uint8)
    larger[5:5 + h, 7:7 + w] = _rgba(picture)
    return larger[5:5 + h, 7:7 + w]


def _every_other_column(picture):
    h, w = picture.shape[:2]
    wide = np.zeros((h, 2 * w, 4), np.uint8)
    wide[:, ::2] = _rgba(picture)
    return wide[:, ::2]


def _column_major(picture):
    return np.asfortranarray(_rgba(picture))


def _rgb_negative_stride(picture):
    return picture[::-1].copy()[::-1]


def _rgb_from_bgra_view(picture):
    bgra = _rgba(picture)[:, :, [2, 1, 0, 3]].copy()
    return bgra[:, :, 2::-1]


LAYOUTS = {
    "rgba": _rgba,
    "rgb": lambda p: p.copy(),
    "rgba negative row stride": _negative_stride,
    "rgba inside a larger array": _inside_larger,
    "rgba every other column": _every_other_column,
    "rgba column-major": _column_major,
    "rgb negative row stride": _rgb_negative_stride,
    "rgb as reversed channels of bgra": _rgb_from_bgra_view,
}


@pytest.mark.parametrize("codec,name", FORMATS, ids=[c for c, _ in FORMATS])
@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
def test_every_layout_records_upright(tmp_path, picture, codec, name, layout):
    frame = LAYOUTS[layout](picture)
    path = tmp_path / name
    with halvix.Recorder(path, WIDTH, HEIGHT, fps=10, codec=codec) as rec:
        for _ in range(6):
            rec.write(frame)
    stream = media.video_stream(path)
    assert (stream["codec_name"], stream["width"], stream["height"], media.frames_recorded(path, 10)) \
        == (codec, WIDTH, HEIGHT, 6)
    decoded = media.decoded_frames(path, WIDTH, HEIGHT)
    assert len(decoded) == stream["nb_read_frames"]
    assert_quadrants(decoded[0])
    assert_quadrants(decoded[-1])
    if codec == "gif":          # fewer than 256 colours: stored exactly
        assert np.array_equal(decoded[0], picture)


@pytest.mark.parametrize("codec,name", FORMATS, ids=[c for c, _ in FORMATS])
def test_frames_keep_their_order(tmp_path, codec, name):
    # A bar that grows frame by frame: a dropped or repeated frame shows.
    path = tmp_path / name
    frames = []
    for i in range(8):
        frame = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
        frame[:, : (i + 1) * WIDTH // 8] = 255
        frames.append(frame)
    halvix.write_video(path, frames, fps=10, codec=codec)
    decoded = media.decoded_frames(path, WIDTH, HEIGHT)
    widths = [int((d[HEIGHT // 2, :, 0] > 128).sum()) for d in decoded]
    assert [round(w / (WIDTH / 8)) for w in widths] == list(range(1, 9))


def test_write_video_takes_any_iterable_and_returns_the_path(tmp_path, picture):
    path = tmp_path / "generated.mp4"
    assert halvix.write_video(path, (picture for _ in range(12)), fps=24, bitrate=500000) == path
    stream = media.video_stream(path)
    assert (stream["nb_read_frames"], stream["r_frame_rate"]) == (12, "24/1")


@pytest.mark.parametrize("codec", ["h264", "hevc"])
def test_timestamps_are_seconds_and_the_timeline_starts_at_the_first_frame(tmp_path, picture,
                                                                         codec):
    path = tmp_path / "timed.mp4"
    given = [1000.0, 1000.5, 1001.25, 1001.3]
    with halvix.Recorder(path, WIDTH, HEIGHT, fps=30, codec=codec) as rec:
        for t in given:
            rec.write(picture, timestamp=t)
    times = [t for t, _ in media.frame_times(path)]
    assert times == pytest.approx([t - given[0] for t in given], abs=1e-3)


def test_default_timestamps_follow_the_frame_rate(tmp_path, picture):
    path = tmp_path / "paced.mp4"
    with halvix.Recorder(path, WIDTH, HEIGHT, fps=25) as rec:
        for _ in range(10):
            rec.write(picture)
    times = [t for t, _ in media.frame_times(path)]
    assert times == pytest.approx([i * 0.04 for i in range(10)], abs=1e-3)
    assert media.video_stream(path)["r_frame_rate"] == "25/1"


@pytest.mark.parametrize("fps,delay", [(25, 0.04), (10, 0.1), (2, 0.5)])
def test_gif_frames_last_one_over_fps(tmp_path, picture, fps, delay):
    path = tmp_path / "paced.gif"
    halvix.write_video(path, [picture, 255 - picture, picture], fps=fps)
    assert [d for _, d in media.frame_times(path)] == pytest.approx([delay] * 3)


def test_odd_sizes_and_a_wide_frame(tmp_path):
    for width, height in [(33, 17), (1, 1), (400, 2)]:
        path = tmp_path / ("%dx%d.gif" % (width, height))
        picture = quadrants(width, height)
        halvix.write_video(path, [255 - picture, picture], fps=5)
        decoded = media.decoded_frames(path, width, height)
        assert decoded.shape == (2, height, width, 3)
        assert np.array_equal(decoded[1], picture)


# Linux names are bytes: bytes paths, and str paths that hold bytes which are
# not UTF-8 (os.fsdecode's surrogate escapes), reach the file system as those
# bytes.
@pytest.mark.parametrize("codec,name", FORMATS, ids=[c for c, _ in FORMATS])
@pytest.mark.parametrize("stem", [b"caf\xe9", b"lone\x80", b"nl\nesc\x1b[31m"],
                         ids=["latin-1", "lone continuation byte", "newline and escape"])
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "str"])
def test_names_that_are_not_utf8_are_the_files_bytes(tmp_path, picture, codec, name, stem, as_text):
    path = os.path.join(os.fsencode(tmp_path), stem + os.fsencode(os.path.splitext(name)[1]))
    given = os.fsdecode(path) if as_text else path
    assert halvix.write_video(given, [picture] * 3, fps=10, codec=codec) == given
    assert os.listdir(os.fsencode(tmp_path)) == [os.path.basename(path)]
    plain = tmp_path / name
    os.link(path, plain)
    assert media.frames_recorded(plain, 10) == 3


class BytesPath:
    """A path-like object whose path is bytes, as os.PathLike allows."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("codec,name", FORMATS, ids=[c for c, _ in FORMATS])
@pytest.mark.parametrize("how", [lambda path: pathlib.Path(os.fsdecode(path)), BytesPath],
                         ids=["pathlib", "path-like giving bytes"])
def test_path_like_names_are_the_files_bytes(tmp_path, picture, codec, name, how):
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9 \xff" + os.fsencode(os.path.splitext(name)[1]))
    given = how(path)
    with halvix.Recorder(given, WIDTH, HEIGHT, fps=10, codec=codec) as rec:
        for frame in (picture, 255 - picture, picture):
            rec.write(frame)
    assert rec.path is given
    assert os.listdir(os.fsencode(tmp_path)) == [os.path.basename(path)]
    assert media.frames_recorded(path, 10) == 3

