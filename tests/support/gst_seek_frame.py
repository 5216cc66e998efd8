#!/usr/bin/python3
"""Shows the picture GStreamer presents after a seek, for the tests.

    gst_seek_frame.py FILE accurate|key-unit SECONDS OUT.rgb

GStreamer's own MP4 demuxer (qtdemux) reads FILE, its libav decoder decodes
the video; the pipeline prerolls paused, seeks (flushing, accurate or to the
key unit), and the first picture after the seek is taken from the sink's
preroll, converted to packed RGB and written to OUT.rgb without row padding.
Prints "time NANOSECONDS WIDTH HEIGHT" and exits 0, or prints what failed and
exits 1. The time is the picture's stream time (its buffer time through the
segment the demuxer sent, which carries the edit list), the time a player
shows for it. Nothing is played in real time, so the answer does not depend on
the machine's speed.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstApp, GstVideo  # noqa: E402,F401


def settle(pipeline, seconds=30):
    """Waits for the pipeline to finish a state change or seek."""
    message = pipeline.get_bus().timed_pop_filtered(
        int(seconds * Gst.SECOND), Gst.MessageType.ASYNC_DONE | Gst.MessageType.ERROR)
    if message is None:
        return "timed out"
    if message.type == Gst.MessageType.ERROR:
        error, _ = message.parse_error()
        return "error: " + error.message
    return None


def main():
    if len(sys.argv) != 5 or sys.argv[2] not in ("accurate", "key-unit"):
        print("usage: gst_seek_frame.py FILE accurate|key-unit SECONDS OUT.rgb")
        return 1
    path, mode, seconds, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    Gst.init(None)
    pipeline = Gst.Pipeline.new("seek")
    source = Gst.ElementFactory.make("filesrc")
    demuxer = Gst.ElementFactory.make("qtdemux")
    queue = Gst.ElementFactory.make("queue")
    decoder = Gst.ElementFactory.make("decodebin")
    convert = Gst.ElementFactory.make("videoconvert")
    sink = Gst.ElementFactory.make("appsink")
    if None in (source, demuxer, queue, decoder, convert, sink):
        print("a GStreamer element is missing (qtdemux, decodebin, videoconvert or appsink)")
        return 1
    source.set_property("location", path)
    sink.set_property("caps", Gst.Caps.from_string("video/x-raw,format=RGB"))
    sink.set_property("sync", False)
    for element in (source, demuxer, queue, decoder, convert, sink):
        pipeline.add(element)
    source.link(demuxer)
    queue.link(decoder)
    convert.link(sink)

    # The demuxer's and decoder's pads come and go with the stream; only the
    # video is linked, the sound pad stays unlinked.
    def demuxed(_, pad):
        if pad.get_name().startswith("video_"):
            pad.link(queue.get_static_pad("sink"))

    def decoded(_, pad):
        if pad.query_caps(None).to_string().startswith("video/"):
            pad.link(convert.get_static_pad("sink"))

    demuxer.connect("pad-added", demuxed)
    decoder.connect("pad-added", decoded)

    pipeline.set_state(Gst.State.PAUSED)
    failure = settle(pipeline)
    if not failure:
        flags = Gst.SeekFlags.FLUSH | (Gst.SeekFlags.ACCURATE if mode == "accurate" else Gst.SeekFlags.KEY_UNIT)
        if not pipeline.seek_simple(Gst.Format.TIME, flags, int(seconds * Gst.SECOND)):
            failure = "seek refused"
        else:
            failure = settle(pipeline)
    if not failure:
        sample = sink.emit("pull-preroll")
        if sample is None:
            failure = "no picture after the seek"
    if failure:
        pipeline.set_state(Gst.State.NULL)
        print(failure)
        return 1
    buffer = sample.get_buffer()
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    ok, mapped = buffer.map(Gst.MapFlags.READ)
    if not ok:
        print("cannot read the picture")
        return 1
    data = bytes(mapped.data)
    buffer.unmap(mapped)
    width, height, stride = info.width, info.height, info.stride[0]
    with open(out, "wb") as f:
        for y in range(height):
            f.write(data[y * stride:y * stride + width * 3])
    time = sample.get_segment().to_stream_time(Gst.Format.TIME, buffer.pts)
    print("time", time, width, height)
    pipeline.set_state(Gst.State.NULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
