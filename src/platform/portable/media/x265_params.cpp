#include "x265_params.h"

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

std::mutex choosing;  // a promise is weighed against all the others
size_t promised = 0;  // to the encoders open now

}  // namespace

X265Params::~X265Params() {
    std::lock_guard<std::mutex> lock(choosing);
    promised -= promised_;
}

bool X265Params::Choose(int width, int height, int pool, int frame_threads) {
    // Its lookahead's cutree pass writes past its own buffers for pictures
    // narrower than 64 samples.
    const char* cutree = width < 64 ? ":cutree=0" : "";
    const char* ctu = width >= 64 && height >= 64 ? ":ctu=64" : "";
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
        std::snprintf(text_, sizeof text_, "log-level=none:open-gop=0:%s%s:pools=%d:frame-threads=%d%s", kTools, ctu,
                      pool, frame_threads, cutree);
    } else {
        // Without a pool libx265 never reaches the NUMA helper.
        int fitting = frame_threads;
        while (fitting > 0 && !AddressSpaceAvailable(promised + room(fitting))) --fitting;
        if (fitting == 0) return false;
        needed = room(fitting);
        threads = fitting;
        std::snprintf(text_, sizeof text_, "log-level=none:open-gop=0:%s%s:pools=none:frame-threads=%d%s", kTools,
                      ctu, fitting, cutree);
    }
    // Its lookahead's thread too.
    if (!ThreadsCanStart(threads + 1)) return false;
    promised_ = needed;
    promised += needed;
    return true;
}

}  // namespace hx::media
