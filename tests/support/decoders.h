// Reading recorded files back with decoders nobody here wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hx::test {

struct GifFrameInfo {
    int left = 0;  // of the image within the logical screen
    int top = 0;
    int width = 0;
    int height = 0;
    int delay = -1;             // hundredths of a second; -1 without a graphic control block
    bool transparent = false;   // the graphic control block names a transparent index
    int disposal = 0;           // of the graphic control block, 0 without one
    int localColours = 0;       // entries of the frame's own colour table
    // The picture shown once the frame is drawn over what the frames before
    // it left (giflib gives each frame's own pixels; the screen is put
    // together here by the frames' disposal and transparency): screen size,
    // top row first, 3 bytes a pixel.
    std::vector<uint8_t> rgb;
};

struct GifInfo {
    bool ok = false;
    std::string error;
    int screenWidth = 0;
    int screenHeight = 0;
    bool globalColourTable = false;
    std::vector<GifFrameInfo> frames;
};

// Decodes a whole GIF with giflib.
GifInfo DecodeGif(const std::string& path);

// ffprobe's JSON for the file's streams and, when frames is set, its frames.
std::string Probe(const std::string& path, bool frames = false);

// Decodes a file with ffmpeg to raw rgb24 frames; returns false on failure.
bool DecodeToRgb(const std::string& path, std::vector<uint8_t>* rgb, int* frameCount = nullptr,
                 int width = 0, int height = 0);

// One picture a player presents, upright RGB.
struct DecodedPicture {
    bool ok = false;
    std::string error;
    double time = -1;  // the presentation time the player gives it, seconds; -1 when it gives none
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads a raw RGB picture of a size a player wrote to a file.
DecodedPicture ReadRawPicture(const std::string& file, int width, int height);

// The first picture ffmpeg gives for "-ss seconds" before its input: it
// seeks to the key frame before and decodes up to that time.
DecodedPicture FfmpegPictureAfterSeek(const std::string& path, double seconds, int width, int height);

// Peak signal-to-noise ratio of two equally sized byte images.
double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes);

}  // namespace hx::test
