"""Sound in MP4 recordings, decoded by ffmpeg: layouts, float types, and
default timestamps that leave no gap or overlap between blocks."""

import numpy as np
import pytest

import halvix
import media
from conftest import HEIGHT, WIDTH

RATE = 48000
FPS = 30
SECONDS = 2


def _tone(channels):
    """A 440 Hz sine at 0.5 in the first channel, silence in the others."""
    t = np.arange(RATE * SECONDS) / RATE
    sound = np.zeros((len(t), channels))
    sound[:, 0] = 0.5 * np.sin(2 * np.pi * 440 * t)
    return sound


def _blocks(sound, layout):
    per_frame = RATE // FPS
    for start in range(0, len(sound), per_frame):
        block = sound[start:start + per_frame]
        if layout == "frames x channels, float32":
            yield block.astype(np.float32)
        elif layout == "flat interleaved, float32":
            yield block.astype(np.float32).reshape(-1)
        elif layout == "frames x channels, float64":
            yield block
        elif layout == "column-major float32":
            yield np.asfortranarray(block.astype(np.float32))


LAYOUTS = ["frames x channels, float32", "flat interleaved, float32",
           "frames x channels, float64", "column-major float32"]


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_sound_arrives_whole_and_in_its_channel(tmp_path, layout, channels):
    path = tmp_path / "sound.mp4"
    frame = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    with halvix.Recorder(path, WIDTH, HEIGHT, fps=FPS, sample_rate=RATE,
                         channels=channels) as rec:
        for block in _blocks(_tone(channels), layout):
            rec.write(frame)
            rec.write_audio(block)
    assert media.audio_stream(path) == {"codec_name": "aac", "sample_rate": str(RATE),
                                        "channels": channels}
    decoded = media.decoded_sound(path, channels)
    assert len(decoded) / RATE == pytest.approx(SECONDS, abs=0.05)
    # Every 10 ms window of the tone's channel carries it: a gap between
    # blocks would be filled with silence, an overlap cut.
    middle = decoded[RATE // 10: -RATE // 10]
    windows = middle[: len(middle) // 480 * 480, 0].reshape(-1, 480)
    rms = np.sqrt((windows.astype(np.float64) ** 2).mean(axis=1))
    assert rms.min() > 0.3 and rms.max() < 0.4
    for other in range(1, channels):
        assert np.abs(middle[:, other]).max() < 0.05


def test_sound_given_timestamps_lines_up_with_the_frames(tmp_path):
    # Frames on a host clock far from 0, sound stamped on the same clock,
    # starting half a second in: the file has silence first, then the tone.
    path = tmp_path / "late-sound.mp4"
    frame = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    start = 5000.0
    tone = _tone(1).astype(np.float32)
    with halvix.Recorder(path, WIDTH, HEIGHT, fps=FPS, sample_rate=RATE, channels=1) as rec:
        for i in range(FPS * SECONDS):
            rec.write(frame, timestamp=start + i / FPS)
        rec.write_audio(tone[: RATE], timestamp=start + 0.5)
        rec.write_audio(tone[RATE: RATE + RATE // 2])
    decoded = media.decoded_sound(path, 1)[:, 0]
    assert np.abs(decoded[: int(0.45 * RATE)]).max() < 0.05
    assert np.sqrt((decoded[int(0.55 * RATE): int(1.9 * RATE)] ** 2).mean()) \
        == pytest.approx(0.5 / np.sqrt(2), abs=0.05)


def test_an_empty_block_is_accepted(tmp_path):
    path = tmp_path / "empty-block.mp4"
    with halvix.Recorder(path, WIDTH, HEIGHT, sample_rate=RATE, channels=2) as rec:
        rec.write(np.zeros((HEIGHT, WIDTH, 4), np.uint8))
        rec.write_audio(np.zeros((0, 2), np.float32))
        rec.write(np.zeros((HEIGHT, WIDTH, 4), np.uint8))
    assert media.video_stream(path)["nb_read_frames"] == 2
