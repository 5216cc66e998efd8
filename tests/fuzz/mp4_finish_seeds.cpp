// Writes the seed files of the regular finish's fuzzer into a folder: our
// own recordings, as copies taken while recording (fragmented) and as
// finished, and MP4 and QuickTime files that ffmpeg's muxer writes in other
// ways (fragmented by frame, with explicit data offsets, separate fragments
// per track, negative composition offsets, a random access index, regular
// files, sound alone). All small, so the fuzzer's mutations stay quick.
#include <cstdio>
#include <string>
#include <vector>

#include "stamped_recording.h"
#include "test_files.h"

using namespace hx::test;

namespace {

struct OwnKind {
    const char* name;
    Codec codec;
    int sampleRate;
};

struct ForeignKind {
    const char* name;
    const char* options;  // ffmpeg's output options; the extension chooses the container
};

constexpr const char* kSource =
    "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=64x48:r=10:d=2.5 -f lavfi -i sine=f=440:d=2.5 ";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int failed = 0;
    for (const OwnKind& k : {OwnKind{"h264-sound", Codec::H264, 48000}, OwnKind{"h264", Codec::H264, 0},
                             OwnKind{"hevc-sound", Codec::Hevc, 44100}}) {
        RecordingPlan plan;
        plan.codec = k.codec;
        plan.width = 64;
        plan.height = 48;
        plan.fps = 10;
        plan.frames = 25;
        plan.sampleRate = k.sampleRate;
        std::vector<uint8_t> fragmented;
        const std::string finished = folder + "/own-" + k.name + "-finished.mp4";
        if (!RecordStamped(plan, finished, &fragmented).hadPath ||
            !WriteFile(folder + "/own-" + k.name + "-fragmented.mp4", fragmented)) {
            std::fprintf(stderr, "recording %s failed\n", k.name);
            ++failed;
        }
    }
    static const ForeignKind kForeign[] = {
        {"frag-keyframe.mp4", "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov+default_base_moof"},
        {"frag-every-frame.mp4", "-c:v libx264 -c:a aac -movflags +frag_every_frame+empty_moov+default_base_moof"},
        {"frag-data-offsets.mp4", "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov"},
        {"frag-separate.mp4", "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov+separate_moof"},
        {"frag-negative-cts.mp4",
         "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"},
        {"frag-index.mp4", "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov+global_sidx"},
        {"frag-mpeg4.mov", "-c:v mpeg4 -c:a pcm_s16le -ar 8000 -ac 1 -movflags +frag_keyframe+empty_moov"},
        {"frag-sound.mp4", "-vn -c:a aac -frag_duration 500000 -movflags +empty_moov+default_base_moof"},
        {"regular-faststart.mp4", "-c:v libx264 -c:a aac -movflags +faststart"},
        {"regular.mov", "-c:v libx264 -c:a aac"},
    };
    for (const ForeignKind& k : kForeign) {
        const std::string command = std::string(kSource) + k.options + " -g 10 '" + folder + "/ffmpeg-" + k.name + "'";
        if (RunCommand(command) != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
