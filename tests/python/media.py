"""What ffprobe and ffmpeg make of a recording."""

import json
import os
import subprocess

import numpy as np


def tool_environment():
    """The environment for programs other than Python: without the
    sanitizer runtime a sanitized run preloads into the interpreter."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _run(args):
    return subprocess.run(args, check=True, capture_output=True, env=tool_environment()).stdout


def video_stream(path):
    """codec_name, width, height, nb_read_frames (decoded), r_frame_rate."""
    out = _run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                "-show_entries", "stream=codec_name,width,height,nb_read_frames,r_frame_rate",
                "-of", "json", os.fspath(path)])
    streams = json.loads(out)["streams"]
    assert streams, "%s has no video stream" % path
    stream = streams[0]
    stream["nb_read_frames"] = int(stream["nb_read_frames"])
    return stream


def frames_recorded(path, fps):
    """The frames a recording at fps holds: an MP4's pictures, a GIF's time
    in frames (a picture the same as the one before lengthens that one
    instead of being written again)."""
    stream = video_stream(path)
    if stream["codec_name"] != "gif":
        return stream["nb_read_frames"]
    return round(sum(duration for _, duration in frame_times(path)) * fps)


def audio_stream(path):
    out = _run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                "-show_entries", "stream=codec_name,sample_rate,channels",
                "-of", "json", os.fspath(path)])
    streams = json.loads(out)["streams"]
    return streams[0] if streams else None


def frame_times(path):
    """Each decoded video frame's (time, duration) in seconds."""
    out = _run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "json", os.fspath(path)])
    return [(float(f["best_effort_timestamp_time"]), float(f.get("pkt_duration_time", "nan")))
            for f in json.loads(out)["frames"]]


def decoded_frames(path, width, height):
    """Every frame as decoded, an (n, height, width, 3) RGB array."""
    raw = _run(["ffmpeg", "-v", "error", "-i", os.fspath(path), "-fps_mode", "passthrough",
                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)


def decoded_sound(path, channels):
    """The sound as decoded, an (n, channels) float32 array."""
    raw = _run(["ffmpeg", "-v", "error", "-i", os.fspath(path), "-vn", "-f", "f32le", "-"])
    return np.frombuffer(raw, np.float32).reshape(-1, channels)
