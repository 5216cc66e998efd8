/*
 * Steps through a sample's length-prefixed NAL units to collect their types, then looks among
 * those for one that marks a key frame.
 */
#include "video_key_frames.h"

namespace hx::test {
namespace {

bool IsHevc(const Track& track) { return track.sampleEntry == "hvc1" || track.sampleEntry == "hev1"; }
bool IsH264(const Track& track) { return track.sampleEntry == "avc1" || track.sampleEntry == "avc3"; }

}  // namespace

std::vector<int> NalUnitTypes(const FileBytes& file, const Track& track, const Sample& sample) {
    std::vector<int> types;
    const int lengthSize = track.nalLengthSize;
    if (lengthSize < 1 || sample.offset + sample.size > file.size()) return {};
    ByteReader r(file.data() + sample.offset, sample.size);
    while (r.remaining() > 0) {
        const uint64_t length = r.Unsigned(lengthSize);
        // A zero length leaves no room for the header byte. One bad length drops the types found
        // so far, so callers get the whole list or none.
        if (!r.ok() || length == 0 || length > r.remaining()) return {};
        const uint8_t header = r.U8();
        // HEVC keeps the type in bits 1 to 6 (0x26 gives 19), H.264 in the low five (0x65 gives
        // 5).
        types.push_back(IsHevc(track) ? (header >> 1) & 0x3f : header & 0x1f);
        r.Skip(static_cast<size_t>(length - 1));
    }
    return types;
}

std::optional<bool> IsKeyFrame(const FileBytes& file, const Track& track, const Sample& sample) {
    if (!IsHevc(track) && !IsH264(track)) return std::nullopt;
    const std::vector<int> types = NalUnitTypes(file, track, sample);
    if (types.empty()) return std::nullopt;
    // One matching unit is enough, as parameter sets may stand before the picture.
    for (int type : types) {
        if (IsH264(track) && type == 5) return true;
        if (IsHevc(track) && type >= 16 && type <= 23) return true;
    }
    return false;
}

}  // namespace hx::test
