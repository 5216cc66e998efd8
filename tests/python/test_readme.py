"""The README's Python example runs as printed."""

import os
import re
import subprocess
import sys

import media

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def test_the_readme_example_records_what_it_says(tmp_path):
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## From Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    run = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    capture = media.video_stream(tmp_path / "capture.mp4")
    assert (capture["codec_name"], capture["width"], capture["height"],
            capture["nb_read_frames"]) == ("h264", 640, 360, 90)
    assert media.audio_stream(tmp_path / "capture.mp4")["channels"] == 2
    assert media.video_stream(tmp_path / "loop.gif")["nb_read_frames"] == 30
