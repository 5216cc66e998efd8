// HEVC is chosen for more picture per byte: recorded from the same frames,
// it must look at least as good as H.264 at the same bitrate, and with no
// bitrate given (constant quality) as good in well under H.264's bytes; on
// noise, which constant quality would code at any cost, it spends a bounded
// rate, far under H.264's. Both files are decoded by ffmpeg and compared
// with the source in RGB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoders.h"
#include "halvix.h"
#include "pictures.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

constexpr int kFrames = 60;
constexpr int kFps = 30;

// ffmpeg's sharp synthetic test pattern: text, edges and a moving square.
const char kPattern[] = "testsrc2=size=640x360:rate=30";
// The pattern under noise that changes every pixel every frame, at a size
// where H.264's constant quality spends about three times the most HEVC's
// may.
const char kNoise[] = "testsrc2=size=960x540:rate=30,noise=alls=32:allf=t+u";
// A side-scrolling game: a detailed world panned a screen width every 4 s,
// two sprites moving over it, a flat status bar with a gauge on top.
const char kGame[] =
    "nullsrc=s=1280x360:r=30,format=gbrp,"
    "geq=r='if(lt(mod(2*Y+floor(2*X/64)*40\\,160)\\,12)\\,40\\,90+60*sin(2*X/13)*sin(2*Y/17)"
    "+50*(mod(floor(2*X/32)+floor(2*Y/32)\\,2)))'"
    ":g='if(gt(2*Y\\,560)\\,60+40*sin(2*X/5)\\,120+80*cos(2*Y/29-2*X/41))'"
    ":b='70+90*sin(hypot(2*X-900\\,2*Y-200)/37)',"
    "trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB,"
    "crop=w=640:h=360:x='mod(n*5\\,640)':y=0[bg];"
    "color=c=0xe03020:s=32x32:r=30[a];color=c=0x20e0f0:s=32x64:r=30[b];"
    "[bg][a]overlay=x='213+128*sin(t*1.7)':y='240-abs(90*sin(t*3))':eval=frame[c];"
    "[c][b]overlay=x='mod(t*213\\,640)':y='180+60*cos(t*2.3)':eval=frame,"
    "drawbox=x=0:y=0:w=640:h=30:color=0x202840:t=fill,"
    "drawbox=x=16:y=8:w='160*(1+sin(t))/2+4':h=15:color=0x40d040:t=fill";

// Upright RGBA frames made by ffmpeg from a lavfi graph.
std::vector<uint8_t> Frames(const ScratchDir& dir, const char* graph) {
    const std::string file = dir.File("source.rgba");
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"" + std::string(graph) +
                                "\" -frames:v " + std::to_string(kFrames) +
                                " -vf format=rgb24,format=rgba -f rawvideo " + file;
    if (RunCommand(command) != 0) return {};
    const std::string bytes = ReadFile(file);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct Recorded {
    double psnr = 0;
    long bytes = 0;
};

struct Size {
    int width, height;
};

// Records the frames and measures the file against them.
Recorded Record(bool hevc, int bitrate, Size size, const std::vector<uint8_t>& frames, const ScratchDir& dir) {
    const std::string path = dir.File(hevc ? "hevc.mp4" : "h264.mp4");
    const size_t frameBytes = size_t(size.width) * size.height * 4;
    RecordingWaiter waiter;
    auto create = hevc ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    RecorderHandle r =
        create(size.width, size.height, kFps, bitrate, 2, 0, 0, path.c_str(), RecordingWaiter::Callback, &waiter);
    if (!r) {
        ADD_FAILURE() << "no recorder";
        return {};
    }
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> upright(frames.begin() + i * frameBytes, frames.begin() + (i + 1) * frameBytes);
        HXCommitFrame(r, BottomUp(upright, size.width, size.height).data(), int64_t(i) * 1000000000 / kFps);
    }
    HXFinishWriting(r);
    if (!waiter.WaitFor(1, std::chrono::seconds(120))) {
        ADD_FAILURE() << "no completion callback";
        return {};
    }
    std::vector<uint8_t> decoded;
    int count = 0;
    if (!DecodeToRgb(path, &decoded, &count, size.width, size.height) || count != kFrames) {
        ADD_FAILURE() << "ffmpeg decoded " << count << " of " << kFrames << " frames";
        return {};
    }
    std::vector<uint8_t> source;
    source.reserve(decoded.size());
    for (size_t p = 0; p < frames.size(); p += 4) source.insert(source.end(), &frames[p], &frames[p] + 3);
    struct stat st {};
    stat(path.c_str(), &st);
    return {Psnr(decoded.data(), source.data(), decoded.size()), static_cast<long>(st.st_size)};
}

struct Case {
    const char* name;
    const char* graph;
    Size size;
    int bitrate;             // 0: constant quality
    double maxBytesRatio;    // HEVC's file against H.264's; 0: not weighed
    bool weighPsnr = true;   // HEVC's PSNR at least H.264's
};

constexpr Size k360{640, 360};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HevcAgainstH264 : public ::testing::TestWithParam<Case> {};

TEST_P(HevcAgainstH264, LooksAtLeastAsGoodForItsBytes) {
    const Case& c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> frames = Frames(dir, c.graph);
    ASSERT_EQ(frames.size(), size_t(c.size.width) * c.size.height * 4 * kFrames) << "ffmpeg made no source frames";
    const Recorded h264 = Record(false, c.bitrate, c.size, frames, dir);
    const Recorded hevc = Record(true, c.bitrate, c.size, frames, dir);
    std::printf("H.264 %.2f dB in %ld bytes, HEVC %.2f dB in %ld bytes\n", h264.psnr, h264.bytes, hevc.psnr,
                hevc.bytes);
    ASSERT_GT(h264.bytes, 0);
    if (c.weighPsnr) {
        EXPECT_GE(hevc.psnr, h264.psnr);
    }
    if (c.maxBytesRatio > 0) {
        EXPECT_LE(double(hevc.bytes), c.maxBytesRatio * double(h264.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Content, HevcAgainstH264,
                         ::testing::Values(Case{"PatternAtTheSameBitrate", kPattern, k360, 1500000, 0},
                                           Case{"GameAtTheSameBitrate", kGame, k360, 1500000, 0},
                                           Case{"GameAtConstantQuality", kGame, k360, 0, 0.7},
                                           Case{"PatternAtConstantQuality", kPattern, k360, 0, 0},
                                           Case{"NoiseAtConstantQuality", kNoise, {960, 540}, 0, 0.6, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::test
