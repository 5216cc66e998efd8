// The frame rate, bitrate and key frame spacing halvix-record hands an MP4
// recorder. The library declares a whole frame rate of 1 to 1000 to the
// encoder, or a television rate such as 29.97 as itself (and puts each
// frame at its own time), and the encoder spends its
// bits by that declared rate. So a rate under 1 is handed over as 1, not
// replaced with the library's default, and the bitrate (and, below 1, the
// key frame interval) is scaled so that the file gets the bits per second
// and the seconds between key frames asked for.
#pragma once

namespace halvix_record {

struct EncoderRate {
    float frameRate;       // as declared to the library
    int bitrate;           // bits per second of the declared rate; 0: the encoder's default
    int keyframeInterval;  // seconds of the declared rate; 0: the encoder's default
};

// fps: the rate the frames are timed at (0.01 to 1000); bitrate and
// keyframeInterval as the user gave them.
EncoderRate DeclaredRate(double fps, int bitrate, int keyframeInterval);

}  // namespace halvix_record
