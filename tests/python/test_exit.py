"""Scripts that end right after a recording, or without closing it: the
interpreter exits cleanly and every file is complete."""

import os
import subprocess
import sys
import textwrap

import pytest

import media

PRELUDE = """
import os, signal, sys, threading, time
import numpy as np
import halvix
out = sys.argv[1]
# Noise keeps the encoders busy, so that finishing lasts past the script's end.
W, H = 640, 480
frame = np.random.default_rng(1).integers(0, 256, (H, W, 4), np.uint8)
"""

SCRIPTS = {
    # case: (script, exit status, {file: frames, None for "at least one"},
    #        what it prints)
    "exit right after close": ("""
        for name in ["a.mp4", "b.mp4", "c.gif"]:
            with halvix.Recorder(os.path.join(out, name), W, H,
                                 codec="hevc" if name == "b.mp4" else None) as rec:
                for _ in range(20):
                    rec.write(frame)
        """, 0, {"a.mp4": 20, "b.mp4": 20, "c.gif": 20}),
    "never closed, held by a global": ("""
        recs = [halvix.Recorder(os.path.join(out, n), W, H) for n in ["a.mp4", "b.gif"]]
        recs.append(halvix.Recorder(os.path.join(out, "c.mp4"), W, H, codec="hevc",
                                    sample_rate=48000, channels=2))
        for _ in range(20):
            for rec in recs:
                rec.write(frame)
        recs[2].write_audio(np.zeros((9600, 2), np.float32))
        """, 0, {"a.mp4": 20, "b.gif": 20, "c.mp4": 20}),
    "dropped without close": ("""
        def record(name):
            rec = halvix.Recorder(os.path.join(out, name), W, H, codec="hevc")
            for _ in range(20):
                rec.write(frame)
        record("a.mp4")
        record("b.mp4")
        """, 0, {"a.mp4": 20, "b.mp4": 20}),
    "sys.exit inside the block": ("""
        with halvix.Recorder(os.path.join(out, "a.mp4"), W, H) as rec:
            for _ in range(20):
                rec.write(frame)
            sys.exit(3)
        """, 3, {"a.mp4": 20}),
    "an uncaught exception inside the block": ("""
        with halvix.Recorder(os.path.join(out, "a.mp4"), W, H) as rec:
            for _ in range(20):
                rec.write(frame)
            raise RuntimeError("render failed")
        """, 1, {"a.mp4": 20}),
    "a daemon thread still writing at exit": ("""
        rec = halvix.Recorder(os.path.join(out, "a.mp4"), W, H)
        def write():
            while True:
                rec.write(frame)
        threading.Thread(target=write, daemon=True).start()
        time.sleep(0.3)
        """, 0, {"a.mp4": None}),
    "an interrupt while close waits": ("""
        rec = halvix.Recorder(os.path.join(out, "a.mp4"), 320, 240, codec="hevc")
        big = np.zeros((240, 320, 4), np.uint8)
        for i in range(60):
            big[:, i] = 255
            rec.write(big)
        signal.signal(signal.SIGALRM, lambda *a: signal.raise_signal(signal.SIGINT))
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.001)
            rec.close()
        except KeyboardInterrupt:
            print("interrupted")
        """, 0, {"a.mp4": 60}, "interrupted"),
    "a child of fork leaves the parent's recording alone": ("""
        rec = halvix.Recorder(os.path.join(out, "a.mp4"), W, H)
        for _ in range(10):
            rec.write(frame)
        pid = os.fork()
        if pid == 0:
            try:
                rec.write(frame)
            except ValueError:
                print("refused in the child", flush=True)
            rec.close()
            sys.exit(0)                 # the child's exit handlers run
        assert os.waitpid(pid, 0)[1] == 0
        for _ in range(10):
            rec.write(frame)
        rec.close()
        """, 0, {"a.mp4": 20}, "refused in the child"),
}


@pytest.mark.parametrize("case", SCRIPTS, ids=list(SCRIPTS))
def test_the_interpreter_exits_cleanly_with_every_file_complete(tmp_path, case):
    body, status, files, printed = (SCRIPTS[case] + ("",))[:4]
    script = tmp_path / "script.py"
    script.write_text(PRELUDE + textwrap.dedent(body))
    out = tmp_path / "out"
    out.mkdir()
    run = subprocess.run([sys.executable, str(script), str(out)], capture_output=True,
                         text=True, timeout=120, env=os.environ.copy())
    assert run.returncode == status, run.stderr
    assert "Fatal Python error" not in run.stderr
    assert "Segmentation fault" not in run.stderr
    assert run.stdout.strip() == printed
    for name, frames in files.items():
        counted = media.frames_recorded(out / name, 30)
        if frames is None:
            assert counted >= 1
        else:
            assert counted == frames, name
