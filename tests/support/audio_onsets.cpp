#include "audio_onsets.h"

#include <cmath>
#include <cstring>

#include "probe.h"
#include "test_files.h"

namespace hx::test {

DecodedSound DecodeSoundOnTimeline(const std::string& path, double start) {
    DecodedSound sound;
    std::map<std::string, std::string> info = StreamInfo(path, "a:0");
    if (info.empty() || info["sample_rate"].empty()) return sound;
    sound.rate = std::stoi(info["sample_rate"]);
    const long long first = std::llround(start * sound.rate);
    sound.start = static_cast<double>(first) / sound.rate;
    ScratchDir dir;
    const std::string raw = dir.File("sound.f32");
    // aresample with async on places each decoded frame at its timestamp,
    // inserting silence for any gap larger than a tenth of a millisecond and
    // before the first packet; the times stay the file's after a seek.
    const std::string seek = first > 0 ? "-ss " + std::to_string(sound.start) + " -copyts " : "";
    if (RunCommand("ffmpeg -nostdin -v error " + seek + "-i '" + path +
                   "' -map 0:a:0 -af aresample=async=1:min_hard_comp=0.0001:first_pts=" + std::to_string(first) +
                   " -ac 1 -f f32le '" + raw + "' 2>/dev/null") != 0)
        return sound;
    const std::string bytes = ReadFile(raw);
    sound.samples.resize(bytes.size() / sizeof(float));
    if (!sound.samples.empty()) std::memcpy(sound.samples.data(), bytes.data(), sound.samples.size() * sizeof(float));
    sound.ok = true;
    return sound;
}

double OnsetAfter(const DecodedSound& sound, double from, float threshold) {
    if (sound.rate <= 0) return -1;
    for (size_t i = static_cast<size_t>(std::max(0.0, from - sound.start) * sound.rate); i < sound.samples.size(); ++i)
        if (std::fabs(sound.samples[i]) > threshold) return sound.start + static_cast<double>(i) / sound.rate;
    return -1;
}

}  // namespace hx::test
