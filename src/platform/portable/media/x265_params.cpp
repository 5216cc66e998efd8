#include "x265_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "address_space.h"
#include "thread_room.h"

namespace hx::media {
namespace {

// Threads of the writer's own that start beside the encoder's: its worker,
// the sound encoder's and the colour converter's.
constexpr size_t kWriterThreads = 3;
// What libx265 keeps per 4:2:0 picture it holds (samples, analysis,
// reconstruction, lookahead), and pictures enough for its frame threads,
// lookahead and references, with room to spare.
constexpr size_t kHeldPictures = 96;

// What superfast leaves out that pays for itself (measured, see
// docs/encoder-settings.md): chroma coded three steps finer, as the eye and
// an RGB comparison need (x264 codes it two finer); the sample-adaptive
// offset filter; two reference pictures; and modes chosen for fidelity
// rather than kept texture (psy-rd=0), which spends fewer bits on grain it
// cannot keep. Its lookahead stays at ultrafast's five pictures: the
// pictures held back add to what a killed host loses. And 64-sample coding
// units, cheaper on large flat areas, where the picture holds one (libx265
// refuses a smaller picture).
constexpr char kTools[] = "ref=2:psy-rd=0:cbqpoffs=-3:crqpoffs=-3:sao=1:rc-lookahead=5";

// Constant quality (bitrate 0): the CRF where HEVC gives a game and a
// natural picture at least H.264's CRF 23 PSNR in at most 0.6x its bytes
// (docs/encoder-settings.md). Pictures larger than 720p need a finer one
// for that, as x264 spends relatively more on them; a finer one at 720p
// codes the natural picture's grain at twice the bytes.
const char* ConstantQuality(int width, int height) {
    return static_cast<double>(width) * height <= 1280.0 * 720.0 ? "17.5" : "17";
}

// The most constant quality may spend: 6 Mbit/s, or a tenth of a bit a
// sample where that is more (6.2 Mbit/s at 1080p30). Grain, noise and fine
// detail would otherwise take 60-100 Mbit/s at 1080p, and libx265's time
// grows with the bits: 1080p30 noise at about 6 Mbit/s takes all of four
// processors, and smaller pictures leave them the same room or more.
// The rate is held over two seconds (the VBV buffer), starting half full
// (the first pictures may take a second's worth): a one-second buffer,
// full at the start, had libx265 code rows again so often that the freed
// memory it left scattered kept 10 MB more resident after two 1080p
// recordings. Content that keeps its quality in less takes less.
constexpr double kMostBitsPerSample = 0.1;
constexpr double kMostKbits = 6000;

std::mutex choosing;  // a promise is weighed against all the others
size_t promised = 0;  // to the encoders open now

}  // namespace

X265Params::~X265Params() {
    std::lock_guard<std::mutex> lock(choosing);
    promised -= promised_;
}

bool X265Params::Choose(int width, int height, double rate, int64_t bit_rate, int pool, int frame_threads) {
    // Its lookahead's cutree pass writes past its own buffers for pictures
    // narrower than 64 samples.
    const char* cutree = width < 64 ? ":cutree=0" : "";
    const char* ctu = width >= 64 && height >= 64 ? ":ctu=64" : "";
    char quality[80] = "";
    if (bit_rate == 0) {
        // A rate the encoder was not given counts as 30 a second.
        const double per_second = rate > 0 ? rate : 30;
        const double kbits = kMostBitsPerSample * width * height * per_second / 1000;
        const long most = std::lround(std::clamp(kbits, kMostKbits, 800000.0));
        std::snprintf(quality, sizeof quality, ":crf=%s:vbv-maxrate=%ld:vbv-bufsize=%ld:vbv-init=0.5",
                      ConstantQuality(width, height), most, 2 * most);
    }
    const size_t pictures =
        kHeldPictures * static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    const size_t thread = ThreadFootprint();
    auto room = [&](int threads) { return pictures + thread * (static_cast<size_t>(threads) + kWriterThreads); };

    std::lock_guard<std::mutex> lock(choosing);
    size_t needed = room(pool + frame_threads);
    int threads = pool + frame_threads;
    // libx265 writes its reports to standard error itself, which is the
    // host's: it is told to write none. Its key frames are IDRs that close
    // their group: an open group's key frame is followed by pictures shown
    // before it, which a player that starts decoding there (after a seek)
    // drops.
    if (AddressSpaceAvailable(promised + needed)) {
        std::snprintf(text_, sizeof text_, "log-level=none:open-gop=0:%s%s%s:pools=%d:frame-threads=%d%s", kTools,
                      ctu, quality, pool, frame_threads, cutree);
    } else {
        // Without a pool libx265 never reaches the NUMA helper.
        int fitting = frame_threads;
        while (fitting > 0 && !AddressSpaceAvailable(promised + room(fitting))) --fitting;
        if (fitting == 0) return false;
        needed = room(fitting);
        threads = fitting;
        std::snprintf(text_, sizeof text_, "log-level=none:open-gop=0:%s%s%s:pools=none:frame-threads=%d%s", kTools,
                      ctu, quality, fitting, cutree);
    }
    // Its lookahead's thread too.
    if (!ThreadsCanStart(threads + 1)) return false;
    promised_ = needed;
    promised += needed;
    return true;
}

}  // namespace hx::media
