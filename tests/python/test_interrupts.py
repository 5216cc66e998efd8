"""Ctrl-C while recordings finish: close() raises the KeyboardInterrupt once
the file is complete, and no signal loses a recording's outcome."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import media

PRELUDE = """
import os, signal, sys, threading, time
import numpy as np
import halvix
out = sys.argv[1]
# Noise keeps the encoders busy, so that finishing lasts a while.
W, H = 640, 480
frame = np.random.default_rng(1).integers(0, 256, (H, W, 4), np.uint8)
CODECS = {"a.gif": "gif", "b.mp4": "h264", "c.mp4": "hevc"}
"""

ONE_INTERRUPT = PRELUDE + """
name, delay = sys.argv[2], float(sys.argv[3])
path = os.path.join(out, name)
rec = halvix.Recorder(path, W, H, codec=CODECS[name])
for _ in range(40):
    rec.write(frame)
# The interrupt comes from another thread, as from a terminal: the main
# thread handles it at whatever point of close() it has reached.
go = threading.Event()
def interrupt():
    go.wait()
    time.sleep(delay)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
try:
    go.set()
    rec.close()
    outcome = "returned"
except KeyboardInterrupt:
    # Before close() began, the recorder is still open: closed again.
    outcome = "interrupted" if rec.closed else "early"
size = os.path.getsize(path)
try:
    if outcome == "early":
        rec.close()
        size = os.path.getsize(path)
    time.sleep(0.05)    # an interrupt that comes after close() lands here
except KeyboardInterrupt:
    pass
print(outcome, size)
"""


@pytest.mark.parametrize("delay", [0.0005, 0.002, 0.006])
@pytest.mark.parametrize("name", ["a.gif", "b.mp4", "c.mp4"])
def test_an_interrupt_during_close_is_raised_once_the_file_is_complete(tmp_path, name, delay):
    script = tmp_path / "script.py"
    script.write_text(ONE_INTERRUPT)
    run = subprocess.run([sys.executable, str(script), str(tmp_path), name, str(delay)],
                         capture_output=True, text=True, timeout=50)
    assert run.returncode == 0, run.stderr
    assert "Exception ignored" not in run.stderr
    outcome, size = run.stdout.split()
    assert outcome in ("returned", "interrupted", "early")
    # The size when close() raised is the finished file's.
    assert int(size) == os.path.getsize(tmp_path / name)
    assert media.frames_recorded(tmp_path / name, 30) == 40


STORM = PRELUDE + """
def storm():
    while True:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.0002)
recs = [halvix.Recorder(os.path.join(out, n), W, H, codec=c) for n, c in CODECS.items()]
for _ in range(20):
    for rec in recs:
        rec.write(frame)
print("storm", flush=True)
# Still raging while the interpreter exits and finishes the recordings.
threading.Thread(target=storm, daemon=True).start()
for rec in recs:
    rec.close()
"""


def test_a_storm_of_interrupts_loses_no_recording_and_delays_no_exit(tmp_path):
    script = tmp_path / "script.py"
    script.write_text(STORM)
    started = time.monotonic()
    run = subprocess.run([sys.executable, str(script), str(tmp_path)], capture_output=True,
                         text=True, timeout=50)
    took = time.monotonic() - started
    assert run.stdout.strip() == "storm", run.stderr
    assert run.returncode in (1, -signal.SIGINT), run.stderr
    assert "Exception ignored on calling ctypes callback" not in run.stderr
    assert "Fatal Python error" not in run.stderr
    # Finishing three short recordings takes well under a second; what
    # matters is not waiting for a callback that never comes.
    assert took < 20, "the interpreter took %.1f s to exit" % took
    for name in ("a.gif", "b.mp4", "c.mp4"):
        assert media.frames_recorded(tmp_path / name, 30) == 20, name
