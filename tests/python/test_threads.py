"""Recorders used from several Python threads, with MP4 completions arriving
on the library's worker threads."""

import threading

import numpy as np
import pytest

import halvix
import media
from conftest import HEIGHT, WIDTH, quadrants


def test_recordings_on_many_threads_all_complete(tmp_path):
    picture = quadrants()
    failures = []

    def record(index):
        try:
            for n, name in enumerate(["a.mp4", "b.gif", "c.mp4"]):
                codec = "hevc" if (index + n) % 3 == 0 and name.endswith(".mp4") else None
                halvix.write_video(tmp_path / ("%d-%s" % (index, name)), [picture] * 5,
                                   fps=10, codec=codec)
        except BaseException as error:      # reported on the main thread
            failures.append(error)

    threads = [threading.Thread(target=record, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    for path in sorted(tmp_path.iterdir()):
        assert media.frames_recorded(path, 10) == 5, path


@pytest.mark.parametrize("name", ["race.mp4", "race.gif"])
def test_closing_while_another_thread_writes(tmp_path, name):
    # The writer's calls and the close take turns; every write after the
    # close is refused instead of reaching a finished recorder.
    path = tmp_path / name
    rec = halvix.Recorder(path, WIDTH, HEIGHT)
    frame = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    written = []
    refused = threading.Event()
    started = threading.Event()

    def write():
        while True:
            try:
                rec.write(frame)
            except ValueError:
                refused.set()
                return
            written.append(1)
            started.set()

    writer = threading.Thread(target=write)
    writer.start()
    started.wait()
    rec.close()
    writer.join()
    assert refused.is_set()
    assert media.frames_recorded(path, 30) == len(written)


def test_close_returns_once_the_file_is_complete(tmp_path):
    # Read right after close: the MP4 must already be whole, though its
    # completion came from a worker thread.
    picture = quadrants()
    for i in range(5):
        path = tmp_path / ("%d.mp4" % i)
        with halvix.Recorder(path, WIDTH, HEIGHT) as rec:
            for _ in range(30):
                rec.write(picture)
        assert media.video_stream(path)["nb_read_frames"] == 30


@pytest.mark.parametrize("codec,name", [("h264", "t.mp4"), ("hevc", "t.mp4"), ("gif", "t.gif")])
def test_a_recorder_made_on_another_thread_is_used_on_this_one(tmp_path, codec, name):
    # Memory a thread allocates lies far above 4 GiB, as does its handle:
    # the handle must reach the library whole.
    made = []
    maker = threading.Thread(
        target=lambda: made.append(halvix.Recorder(tmp_path / name, WIDTH, HEIGHT, codec=codec)))
    maker.start()
    maker.join()
    with made[0] as rec:
        for _ in range(3):
            rec.write(quadrants())
    assert media.frames_recorded(tmp_path / name, 30) == 3


@pytest.mark.parametrize("name", ["both.mp4", "both.gif"])
def test_two_threads_closing_one_recorder_both_return_once_it_is_complete(tmp_path, name):
    rec = halvix.Recorder(tmp_path / name, WIDTH, HEIGHT)
    for _ in range(10):
        rec.write(quadrants())
    start = threading.Barrier(3)
    returned = []

    def close():
        start.wait()
        rec.close()
        returned.append(media.frames_recorded(tmp_path / name, 30))

    threads = [threading.Thread(target=close) for _ in range(2)]
    for t in threads:
        t.start()
    start.wait()
    for t in threads:
        t.join(60)
    assert returned == [10, 10]
