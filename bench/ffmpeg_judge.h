// Quality and shape of an encoded file as ffmpeg's own decoders see it, so a
// fault in our encoder cannot hide behind a matching fault in our decoder.
#pragma once

#include <string>

namespace bench {

struct RawClip {
    std::string path;  // tightly packed top-down RGBA frames
    int width = 0;
    int height = 0;
    int frames = 0;    // how many leading frames of the file to compare
    // When above 0, the encoded frames are compared as shown at this rate
    // (by their timestamps): a frame held longer, or frames merged into
    // one, pair with the clip's frames they are on screen for.
    int displayRate = 0;
};

// Mean PSNR in dB over all RGB channels of the first clip.frames frames of
// `encoded` (decoded by ffmpeg, frame by frame in decode order of display)
// (or as shown, see displayRate) against the clip; with blurSigma > 0 both sides are Gaussian-blurred first.
// NaN when ffmpeg fails; +inf for identical pictures.
double PsnrAgainstClip(const std::string& encoded, const RawClip& clip, double blurSigma,
                       const std::string& scratchDir);

// Video frames ffprobe counts by decoding, or -1.
int DecodedFrameCount(const std::string& encoded, const std::string& scratchDir);

// "WxH" of the first video stream as ffprobe reports it, or "".
std::string VideoSize(const std::string& encoded, const std::string& scratchDir);

}  // namespace bench
