"""What Python callers can get wrong: refused with TypeError or ValueError
before the library sees it, and recordings the library cannot complete,
raised as RecordingError naming the path and the library's reason."""

import errno
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import halvix
import media
from conftest import HEIGHT, WIDTH

GOOD = np.zeros((HEIGHT, WIDTH, 4), np.uint8)

BAD_FRAMES = {
    "float32 pixels": (np.zeros((HEIGHT, WIDTH, 4), np.float32), TypeError),
    "uint16 pixels": (np.zeros((HEIGHT, WIDTH, 4), np.uint16), TypeError),
    "a list of ints": (np.zeros((HEIGHT, WIDTH, 4), int).tolist(), TypeError),
    "None": (None, TypeError),
    "raw bytes": (bytes(WIDTH * HEIGHT * 4), TypeError),
    "no channel axis": (np.zeros((HEIGHT, WIDTH), np.uint8), ValueError),
    "two channels": (np.zeros((HEIGHT, WIDTH, 2), np.uint8), ValueError),
    "five channels": (np.zeros((HEIGHT, WIDTH, 5), np.uint8), ValueError),
    "one column too many": (np.zeros((HEIGHT, WIDTH + 1, 4), np.uint8), ValueError),
    "one row too few": (np.zeros((HEIGHT - 1, WIDTH, 4), np.uint8), ValueError),
    "width and height swapped": (np.zeros((WIDTH, HEIGHT, 4), np.uint8), ValueError),
    "flat buffer": (np.zeros(WIDTH * HEIGHT * 4, np.uint8), ValueError),
    "a batch of frames": (np.zeros((2, HEIGHT, WIDTH, 4), np.uint8), ValueError),
}


@pytest.mark.parametrize("codec,name", [("h264", "v.mp4"), ("gif", "v.gif")])
def test_bad_frames_are_refused_and_never_recorded(tmp_path, codec, name):
    path = tmp_path / name
    with halvix.Recorder(path, WIDTH, HEIGHT, codec=codec) as rec:
        rec.write(GOOD)
        for what, (frame, error) in BAD_FRAMES.items():
            with pytest.raises(error):
                rec.write(frame)
        rec.write(GOOD)
    assert media.frames_recorded(path, 30) == 2


BAD_TIMESTAMPS = [("soon", TypeError), (float("nan"), ValueError), (float("inf"), ValueError),
                  (1e30, ValueError)]


def test_timestamps_must_be_finite_seconds_within_64_bit_nanoseconds(tmp_path):
    path = tmp_path / "t.mp4"
    with halvix.Recorder(path, WIDTH, HEIGHT) as rec:
        for timestamp, error in BAD_TIMESTAMPS:
            with pytest.raises(error):
                rec.write(GOOD, timestamp=timestamp)
        rec.write(GOOD, timestamp=-9.2e9)    # within range, negative
    assert media.video_stream(path)["nb_read_frames"] == 1


BAD_SOUND = {
    "int16 samples": (np.zeros((100, 2), np.int16), TypeError),
    "complex samples": (np.zeros((100, 2), np.complex64), TypeError),
    "three channels for two": (np.zeros((100, 3), np.float32), ValueError),
    "an odd count of interleaved floats": (np.zeros(101, np.float32), ValueError),
    "three axes": (np.zeros((10, 10, 2), np.float32), ValueError),
    "a single number": (np.float32(0.5), ValueError),
}


def test_bad_sound_is_refused(tmp_path):
    with halvix.Recorder(tmp_path / "s.mp4", WIDTH, HEIGHT, sample_rate=48000,
                         channels=2) as rec:
        rec.write(GOOD)
        for what, (samples, error) in BAD_SOUND.items():
            with pytest.raises(error):
                rec.write_audio(samples)
        rec.write_audio(np.zeros((480, 2), np.float32))


def test_sound_for_a_recorder_without_a_sound_track_is_refused(tmp_path):
    with halvix.Recorder(tmp_path / "silent.mp4", WIDTH, HEIGHT) as rec:
        rec.write(GOOD)
        with pytest.raises(ValueError, match="no sound track"):
            rec.write_audio(np.zeros((480, 2), np.float32))


BAD_RECORDERS = {
    "zero width": (dict(width=0), ValueError),
    "negative height": (dict(height=-4), ValueError),
    "fractional width": (dict(width=64.5), TypeError),
    "width beyond a C int": (dict(width=2**31), ValueError),
    "zero fps": (dict(fps=0), ValueError),
    "not-a-number fps": (dict(fps=float("nan")), ValueError),
    "fps as text": (dict(fps="thirty"), TypeError),
    "unknown codec": (dict(codec="vp9"), ValueError),
    "an extension no format has": (dict(name="clip.avi"), ValueError),
    "H.264 into a non-MP4 name": (dict(name="clip.bin", codec="h264"), ValueError),
    "HEVC into a GIF name": (dict(name="clip.gif", codec="hevc"), ValueError),
    "a NUL in the path": (dict(name="cl\0ip.mp4"), ValueError),
    "a path longer than the library reads": (dict(name="x" * 1100 + ".mp4"), ValueError),
    "negative channels": (dict(channels=-1, sample_rate=48000), ValueError),
    "sound in a GIF": (dict(name="clip.gif", sample_rate=48000, channels=2), ValueError),
    "fractional bitrate": (dict(bitrate=1.5e6), TypeError),
}


@pytest.mark.parametrize("case", BAD_RECORDERS, ids=list(BAD_RECORDERS))
def test_bad_recorder_arguments_are_refused_before_any_file_exists(tmp_path, case):
    changes, error = BAD_RECORDERS[case]
    args = dict(name="clip.mp4", width=WIDTH, height=HEIGHT)
    args.update(changes)
    name = args.pop("name")
    with pytest.raises(error):
        halvix.Recorder(os.path.join(str(tmp_path), name), **args)
    assert os.listdir(tmp_path) == []


def test_a_closed_recorder_refuses_more_and_closes_again_quietly(tmp_path):
    rec = halvix.Recorder(tmp_path / "c.mp4", WIDTH, HEIGHT, sample_rate=48000, channels=2)
    rec.write(GOOD)
    assert not rec.closed
    rec.close()
    assert rec.closed
    with pytest.raises(ValueError, match="closed"):
        rec.write(GOOD)
    with pytest.raises(ValueError, match="closed"):
        rec.write_audio(np.zeros((480, 2), np.float32))
    rec.close()
    with rec:
        pass
    assert media.video_stream(tmp_path / "c.mp4")["nb_read_frames"] == 1


def _missing_folder(tmp_path, name):
    return tmp_path / "no such folder" / name


def _a_folder(tmp_path, name):
    path = tmp_path / name
    path.mkdir()
    return path


def _under_a_file(tmp_path, name):
    (tmp_path / "a file").write_bytes(b"")
    return tmp_path / "a file" / name


REFUSED = {
    # case: (output path, name, codec, errno as open() gives it)
    "H.264 into a missing folder": (_missing_folder, "v.mp4", "h264", errno.ENOENT),
    "HEVC into a missing folder": (_missing_folder, "v.mp4", "hevc", errno.ENOENT),
    "GIF into a missing folder": (_missing_folder, "v.gif", "gif", errno.ENOENT),
    "H.264 onto a folder": (_a_folder, "v.mp4", "h264", errno.EISDIR),
    "GIF onto a folder": (_a_folder, "v.gif", "gif", errno.EISDIR),
    "GIF under a file": (_under_a_file, "v.gif", "gif", errno.ENOTDIR),
}


@pytest.mark.parametrize("case", REFUSED, ids=list(REFUSED))
def test_a_path_that_cannot_take_the_file_is_refused_when_the_recorder_is_made(tmp_path, case):
    where, name, codec, number = REFUSED[case]
    path = where(tmp_path, name)
    with pytest.raises(halvix.RecordingError) as raised:
        halvix.Recorder(path, WIDTH, HEIGHT, codec=codec)
    error = raised.value
    assert isinstance(error, OSError)
    assert (error.errno, error.strerror) == (number, os.strerror(number))
    assert error.filename == os.fspath(path) and error.path == path
    # What open() says of the same path.
    with pytest.raises(OSError) as opened:
        open(path, "wb")
    assert opened.value.errno == number
    assert str(error) == str(opened.value)
    assert not os.path.exists(path) or os.path.isdir(path)


READ_ONLY_FOLDER = """
import sys
import halvix
try:
    halvix.Recorder(sys.argv[1], 64, 48)
except halvix.RecordingError as error:
    print(error.errno, error.filename)
"""


def test_a_folder_the_user_cannot_write_is_refused_when_the_recorder_is_made(tmp_path):
    # Made for another user when run as root, who may write anywhere.
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o555)
        path = os.path.join(folder, "v.mp4")
        user = {"user": 65534} if os.geteuid() == 0 else {}
        run = subprocess.run([sys.executable, "-c", READ_ONLY_FOLDER, path], capture_output=True,
                             text=True, timeout=60, cwd="/", **user)
        assert run.returncode == 0, run.stderr
        assert run.stdout.split() == [str(errno.EACCES), path]
        assert os.listdir(folder) == []
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)


FAILURES = {
    # case: (name, codec, frame size, frames written, the library's reason)
    "H.264 without frames": ("v.mp4", "h264", (WIDTH, HEIGHT), 0,
                             "the recording failed: no frame was recorded"),
    "GIF without frames": ("v.gif", "gif", (WIDTH, HEIGHT), 0,
                           "the file could not be completed: no frames were written"),
    "H.264 wider than it can hold": ("v.mp4", "h264", (8194, 16), 2,
                                     "the writer took no H.264 video stream of 8194x16: "
                                     "the size or settings are not supported"),
}


@pytest.mark.parametrize("case", FAILURES, ids=list(FAILURES))
def test_a_recording_that_fails_raises_the_librarys_reason_and_prints_nothing(tmp_path, case,
                                                                             capfd):
    name, codec, (width, height), frames, reason = FAILURES[case]
    path = tmp_path / name
    rec = halvix.Recorder(path, width, height, codec=codec)
    for _ in range(frames):
        rec.write(np.zeros((height, width, 3), np.uint8))
    with pytest.raises(halvix.RecordingError) as raised:
        rec.close()
    error = raised.value
    assert isinstance(error, OSError)
    assert error.path == path and error.filename == os.fspath(path) and error.errno is None
    assert error.reason == "halvix: '%s': %s" % (path, reason)
    assert str(error) == "could not write %r: %s" % (path, reason)
    rec.close()     # reported once
    if not os.environ.get("HALVIX_LOG"):
        assert capfd.readouterr().err == ""


def test_the_reason_is_found_for_a_name_the_report_escapes(tmp_path):
    # Shown escaped in the line; found by the bytes the recorder was given.
    path = os.path.join(os.fsencode(tmp_path), b"a\\x41 \x01\xff': b.mp4")
    with pytest.raises(halvix.RecordingError) as raised:
        halvix.Recorder(path, WIDTH, HEIGHT).close()
    assert raised.value.reason.endswith(
        "/a\\\\x41 \\x01\\xff': b.mp4': the recording failed: no frame was recorded")


def test_write_video_raises_recording_error(tmp_path):
    path = tmp_path / "missing" / "v.gif"
    with pytest.raises(halvix.RecordingError, match="missing"):
        halvix.write_video(path, [GOOD] * 2)


def test_write_video_refuses_no_frames_and_a_bad_first_frame_before_any_file(tmp_path):
    with pytest.raises(ValueError):
        halvix.write_video(tmp_path / "none.mp4", [])
    with pytest.raises(TypeError):
        halvix.write_video(tmp_path / "float.mp4", [GOOD.astype(np.float32)])
    with pytest.raises(ValueError):
        halvix.write_video(tmp_path / "flat.mp4", [GOOD.reshape(-1)])
    assert os.listdir(tmp_path) == []


class Boom(Exception):
    pass


def test_an_exception_in_the_block_still_completes_the_file_and_propagates(tmp_path):
    path = tmp_path / "interrupted.mp4"
    with pytest.raises(Boom):
        with halvix.Recorder(path, WIDTH, HEIGHT) as rec:
            for _ in range(3):
                rec.write(GOOD)
            raise Boom()
    assert rec.closed
    assert media.video_stream(path)["nb_read_frames"] == 3


def test_an_exception_in_the_block_wins_over_a_failed_recording(tmp_path):
    with pytest.raises(Boom):
        with halvix.Recorder(tmp_path / "v.mp4", WIDTH, HEIGHT):
            raise Boom()        # no frame: the recording fails too
