/*
 * Feeds a recorder numbered pictures and matching pattern sound, both computed from the frame
 * index, so that tests can work out what the file should hold. Each pass of the loop commits a
 * frame, queues the sound of its span and hands over the queue once its oldest block has waited
 * long enough. The rest of the sound goes out before the optional copy and the finish, and the
 * result is what the callback reported.
 */
#include "stamped_recording.h"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <thread>

#include "halvix.h"
#include "pictures.h"
#include "stamped_frames.h"
#include "test_files.h"

namespace hx::test {

const char* CodecName(Codec codec) { return codec == Codec::H264 ? "H264" : "HEVC"; }

int64_t RecordingPlan::FrameTime(int index) const {
    // Multiplying before dividing keeps rounding from building up; the last division and
    // multiplication cut to the clock's unit. Frame 1 at 30000/1001 falls at 33366666 ns, or
    // 33000000 with a unit of 1000000.
    return clockStart + int64_t{index} * 1000000000 * fpsDivisor / fps / clockUnit * clockUnit;
}

namespace {

std::vector<uint8_t> CopyOnceSettled(const std::string& path) {
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + seconds(20);
    long long size = -1;
    auto since = steady_clock::now();
    // A missing or empty file never counts as settled. After 20 s whatever is there gets copied,
    // even if still growing.
    while (steady_clock::now() < give_up) {
        struct stat st {};
        const long long now = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        if (now != size) {
            size = now;
            since = steady_clock::now();
        } else if (size > 0 && steady_clock::now() - since > milliseconds(400)) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    const std::string bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

Completion RecordStamped(const RecordingPlan& plan, const std::string& path, std::vector<uint8_t>* whileRecording) {
    RecordingWaiter waiter;
    auto create = plan.codec == Codec::H264 ? HXCreateMP4Recorder : HXCreateHEVCRecorder;
    RecorderHandle recorder =
        create(plan.width, plan.height, static_cast<float>(plan.Rate()), plan.bitrate, plan.keyframeInterval,
               plan.sampleRate, plan.channels, path.c_str(), RecordingWaiter::Callback, &waiter);
    if (!recorder) return {};
    struct Block {
        int64_t time;
        std::vector<float> sound;
    };
    std::deque<Block> waiting;
    const int64_t lag = static_cast<int64_t>(plan.soundLagSeconds * 1e9);
    auto commitSound = [&](int64_t now, bool all) {
        // The oldest block decides, but the whole queue goes out, newest block included. With a
        // lag of 0.05 s at 30 fps, frame 2 (66.7 ms) releases blocks 0 to 2; with no lag each
        // block leaves at once.
        if (waiting.empty() || (!all && now - waiting.front().time < lag)) return;
        for (; !waiting.empty(); waiting.pop_front())
            HXCommitSamples(recorder, waiting.front().sound.data(), static_cast<int>(waiting.front().sound.size()),
                            waiting.front().time);
    };
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < plan.frames; ++i) {
        // Waiting against the common start keeps one slow frame from delaying all later ones.
        if (plan.live)
            std::this_thread::sleep_until(started + std::chrono::nanoseconds(plan.FrameTime(i) - plan.FrameTime(0)));
        const std::vector<uint8_t> picture =
            BottomUp(StampedPicture(plan.width, plan.height, i), plan.width, plan.height);
        HXCommitFrame(recorder, picture.data(), plan.FrameTime(i));
        const double seconds = i / plan.Rate();
        if (plan.sampleRate > 0 && CommitsSound(plan.audio, seconds)) {
            // The sound of this frame's span, sample for sample on the grid.
            const int64_t first = int64_t{i} * plan.sampleRate * plan.fpsDivisor / plan.fps;
            // One span's end is the next one's start, so rounding leaves no gap or overlap: 48 kHz
            // at 30000/1001 gives 1601 samples, then 1602.
            const int64_t last = int64_t{i + 1} * plan.sampleRate * plan.fpsDivisor / plan.fps;
            std::vector<float> sound(static_cast<size_t>(last - first) * plan.channels);
            for (int64_t s = first; s < last; ++s) {
                const float v = PatternSound(plan.audio, static_cast<double>(s) / plan.sampleRate);
                for (int c = 0; c < plan.channels; ++c) sound[static_cast<size_t>(s - first) * plan.channels + c] = v;
            }
            waiting.push_back(Block{plan.FrameTime(i), std::move(sound)});
        }
        commitSound(plan.FrameTime(i), false);
    }
    commitSound(0, true);
    if (whileRecording) *whileRecording = CopyOnceSettled(path);
    HXFinishWriting(recorder);
    if (!waiter.WaitFor(1, std::chrono::seconds(120))) return {};
    return waiter.completions().front();
}

}  // namespace hx::test
