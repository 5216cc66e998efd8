// A host that uses FFmpeg itself, with a log level and callback of its own:
// a recording of each kind leaves both as the host set them, and what the
// library's encoders and muxer log never passes the host's level as a
// warning, an error or a statement of progress. What does pass (the
// muxer's own commentary, asked for by a verbose level) is printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

extern "C" {
#include <libavutil/log.h>
}

namespace hx::host {
namespace {

using robust::Kind;

struct Message {
    std::string from;  // the logging context's class, or "(none)"
    int level;
    std::string text;
};

// The host's callback: keeps every message, whatever its level, as a
// callback of the host's sees them all and filters them itself.
std::mutex messages_mutex;
std::vector<Message> messages;

void HostCallback(void* context, int level, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    const AVClass* kind = context ? *static_cast<const AVClass**>(context) : nullptr;
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(messages_mutex);
    messages.push_back({kind ? kind->class_name : "(none)", level, line});
}

std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(messages_mutex);
    return messages;
}

struct LogCase {
    const char* name;
    Kind kind;
    int level;  // the host's
    bool full_disk = false;  // the file is /dev/full: the recording fails
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class HostFfmpegLog : public ::testing::TestWithParam<LogCase> {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(messages_mutex);
        messages.clear();
    }
    void TearDown() override {
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
    }
};

TEST_P(HostFfmpegLog, LevelAndCallbackStayTheHostsAndNothingOfOursPassesAsNews) {
    const LogCase& c = GetParam();
    av_log_set_level(c.level);
    av_log_set_callback(&HostCallback);

    test::ScratchDir dir;
    const std::string path = dir.File(std::string("clip") + robust::Extension(c.kind));
    if (c.full_disk) {
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    }
    robust::CreateArgs args;
    args.width = 320;
    args.height = 240;
    if (c.kind == Kind::Gif) args.rate = 0.04f;
    constexpr int kFrames = 30;
    const int64_t frame_ns = 33333333;
    robust::CallbackLog log;
    RecorderHandle recorder = robust::Create(c.kind, args, path, &robust::CallbackLog::Callback, &log);
    const std::vector<float> sound(1600 * 2, 0.25f);
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> frame = robust::PatternFrame(args.width, args.height, f);
        HXCommitFrame(recorder, frame.data(), f * frame_ns);
        if (c.kind != Kind::Gif) HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), f * frame_ns);
    }
    HXFinishWriting(recorder);
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(log.hadPath(), !c.full_disk);
    if (!c.full_disk) {
        EXPECT_EQ(robust::WhyIncomplete(c.kind, path, kFrames, c.kind != Kind::Gif), "");
    }

    EXPECT_EQ(av_log_get_level(), c.level) << "the host's level";
    const std::vector<Message> ours = Messages();
    av_log(nullptr, AV_LOG_ERROR, "the host's own message\n");
    const std::vector<Message> after = Messages();
    ASSERT_EQ(after.size(), ours.size() + 1) << "the host's callback no longer gets the host's messages";
    EXPECT_EQ(after.back().text, "the host's own message");

    // Printed once for each text, its figures left out.
    std::map<std::string, int> passed;
    for (const Message& m : ours) {
        if (m.level > c.level) continue;  // filtered out by the host
        std::string text = m.text;
        for (char& ch : text)
            if (ch >= '0' && ch <= '9') ch = '#';
        ++passed[m.from + " at " + std::to_string(m.level) + ": " + text];
        EXPECT_GT(m.level, AV_LOG_INFO) << m.from << ": " << m.text;
        EXPECT_NE(m.from, "AVCodecContext") << "an encoder's: " << m.text;
    }
    std::cout << ours.size() << " messages of the recording's reached the host's callback; passing its level "
              << c.level << ":\n";
    for (const auto& [text, count] : passed) std::cout << "  " << count << " x " << text << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFfmpegLog,
    ::testing::Values(LogCase{"Mp4AtFfmpegsDefaultLevel", Kind::Mp4, AV_LOG_INFO},
                      LogCase{"Mp4AtDebug", Kind::Mp4, AV_LOG_DEBUG},
                      LogCase{"HevcAtWarning", Kind::Hevc, AV_LOG_WARNING},
                      LogCase{"HevcAtTrace", Kind::Hevc, AV_LOG_TRACE},
                      LogCase{"GifAtDebug", Kind::Gif, AV_LOG_DEBUG},
                      LogCase{"Mp4OnAFullDiskAtInfo", Kind::Mp4, AV_LOG_INFO, true},
                      LogCase{"HevcOnAFullDiskAtDebug", Kind::Hevc, AV_LOG_DEBUG, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that leaves FFmpeg as it is (its level, its callback printing to
// standard error), and libx265, which prints there on its own: a recording
// of each kind writes nothing there.
TEST(HostFfmpegDefaults, RecordingsWriteNothingToStandardError) {
    test::ScratchDir dir;
    const std::string errors = dir.File("stderr.txt");
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    std::vector<robust::CallbackLog> logs(3);
    const Kind kinds[] = {Kind::Mp4, Kind::Hevc, Kind::Gif};
    for (size_t k = 0; k < 3; ++k) {
        robust::CreateArgs args;
        args.width = 320;
        args.height = 240;
        if (kinds[k] == Kind::Gif) args.rate = 0.04f;
        const std::string path = dir.File(std::string(robust::KindName(kinds[k])) + robust::Extension(kinds[k]));
        RecorderHandle recorder = robust::Create(kinds[k], args, path, &robust::CallbackLog::Callback, &logs[k]);
        const std::vector<float> sound(1600 * 2, 0.25f);
        for (int f = 0; f < 20; ++f) {
            const std::vector<uint8_t> frame = robust::PatternFrame(args.width, args.height, f);
            HXCommitFrame(recorder, frame.data(), f * 33333333LL);
            HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), f * 33333333LL);
        }
        HXFinishWriting(recorder);
        logs[k].WaitFor(1, std::chrono::seconds(60));
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    for (robust::CallbackLog& log : logs) EXPECT_TRUE(log.hadPath());
    EXPECT_EQ(test::ReadFile(errors), "");
}

}  // namespace
}  // namespace hx::host
