/*
 * Decodes recorded files with independent tools, so that tests can compare pictures and metadata.
 * GIFs are read with giflib and composed here frame by frame, while other files go through the
 * ffprobe and ffmpeg commands. Raw ffmpeg pictures pass through a file in a scratch directory and
 * are read back before that directory object goes away.
 */
#include "decoders.h"

#include <gif_lib.h>

#include <cmath>

#include "test_files.h"

namespace hx::test {

// Each returned frame holds the whole screen as a viewer would see it, not just the frame's own
// rectangle. On failure ok stays false and error says why.
GifInfo DecodeGif(const std::string& path) {
    GifInfo info;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        info.error = GifErrorString(error) ? GifErrorString(error) : "open failed";
        return info;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        info.error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "decode failed";
        DGifCloseFile(gif, &error);
        return info;
    }
    info.screenWidth = gif->SWidth;
    info.screenHeight = gif->SHeight;
    info.globalColourTable = gif->SColorMap != nullptr;
    // The screen starts black, the background of a file without a global table.
    std::vector<uint8_t> screen(static_cast<size_t>(info.screenWidth) * info.screenHeight * 3, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GifFrameInfo frame;
        frame.left = image.ImageDesc.Left;
        frame.top = image.ImageDesc.Top;
        frame.width = image.ImageDesc.Width;
        frame.height = image.ImageDesc.Height;
        GraphicsControlBlock gcb;
        int transparentIndex = NO_TRANSPARENT_COLOR;
        // A frame without a control block keeps the default, -1, which no 8-bit pixel index can
        // equal, so all its pixels are drawn.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            frame.delay = gcb.DelayTime;
            frame.transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
            frame.disposal = gcb.DisposalMode;
            transparentIndex = gcb.TransparentColor;
        }
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        frame.localColours = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap->ColorCount : 0;
        // Kept from before drawing, because a frame disposed to previous must leave the screen as
        // it found it.
        const std::vector<uint8_t> before = screen;
        // Without a local or global table nothing is drawn, but the frame is still listed.
        for (int y = 0; y < frame.height && map; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const int sx = image.ImageDesc.Left + x, sy = image.ImageDesc.Top + y;
                // The parts of a frame that reach past the screen are clipped, which also keeps
                // the writes inside the buffer.
                if (sx >= info.screenWidth || sy >= info.screenHeight) continue;
                const int index = image.RasterBits[static_cast<size_t>(y) * frame.width + x];
                if (index == transparentIndex) continue;
                // An index beyond the colour table is drawn black.
                const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
                uint8_t* p = &screen[(static_cast<size_t>(sy) * info.screenWidth + sx) * 3];
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
            }
        }
        // Taken before disposal, which affects only what the next frame is drawn over.
        frame.rgb = screen;
        if (frame.disposal == DISPOSE_PREVIOUS) {
            screen = before;
        } else if (frame.disposal == DISPOSE_BACKGROUND) {
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    const int sx = image.ImageDesc.Left + x, sy = image.ImageDesc.Top + y;
                    if (sx >= info.screenWidth || sy >= info.screenHeight) continue;
                    uint8_t* p = &screen[(static_cast<size_t>(sy) * info.screenWidth + sx) * 3];
                    p[0] = p[1] = p[2] = 0;
                }
        }
        info.frames.push_back(std::move(frame));
    }
    DGifCloseFile(gif, &error);
    info.ok = true;
    return info;
}

std::string Probe(const std::string& path, bool frames) {
    std::string out;
    RunCommand("ffprobe -v error -show_format -show_streams " + std::string(frames ? "-show_frames " : "") +
                   "-of json '" + path + "' 2>/dev/null",
               &out);
    return out;
}

// The frame count is set only when a size is given: at 320x240 a frame takes 230400 bytes, so
// 2304000 bytes are 10 frames. Passthrough keeps ffmpeg from repeating or dropping frames to even
// out the rate.
bool DecodeToRgb(const std::string& path, std::vector<uint8_t>* rgb, int* frameCount, int width, int height) {
    ScratchDir dir;
    const std::string raw = dir.File("frames.rgb");
    if (RunCommand("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + raw + "' 2>/dev/null") != 0)
        return false;
    std::string bytes = ReadFile(raw);
    rgb->assign(bytes.begin(), bytes.end());
    if (frameCount && width > 0 && height > 0)
        *frameCount = static_cast<int>(bytes.size() / (static_cast<size_t>(width) * height * 3));
    return true;
}

DecodedPicture FfmpegPictureAfterSeek(const std::string& path, double seconds, int width, int height) {
    ScratchDir dir;
    const std::string raw = dir.File("picture.rgb");
    std::string out;
    // With -ss ahead of -i ffmpeg seeks in the input instead of decoding up to the time. Its error
    // output is captured to become the failure text.
    if (RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i '" + path +
                       "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "' 2>&1",
                   &out) != 0) {
        DecodedPicture failed;
        failed.error = out;
        return failed;
    }
    return ReadRawPicture(raw, width, height);
}

DecodedPicture ReadRawPicture(const std::string& file, int width, int height) {
    DecodedPicture picture;
    const std::string bytes = ReadFile(file);
    picture.rgb.assign(bytes.begin(), bytes.end());
    picture.width = width;
    picture.height = height;
    // The size must match exactly, so an empty file or a picture of other dimensions is a failure.
    picture.ok = picture.rgb.size() == static_cast<size_t>(width) * height * 3;
    if (!picture.ok) picture.error = "a picture of " + std::to_string(picture.rgb.size()) + " bytes";
    return picture;
}

// In decibels, higher meaning closer: if every byte is off by 10, the mean square is 100 and the
// result about 28.1.
double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
    double sum = 0;
    for (size_t i = 0; i < bytes; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal buffers would divide by zero, so they get a fixed 99; so does a length of 0.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(bytes)));
}

}  // namespace hx::test
