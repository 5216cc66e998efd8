// The file system failing under a recording: no directory, no permission, a
// directory where the file should be, a full disk before the first byte and
// halfway, the file removed while it is written. Each recording reports
// exactly once, with a null path, and leaves nothing running.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "process_threads.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

// A small tmpfs of its own, where the machine lets us mount one.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& at, const char* size) : path_(at) {
        ::mkdir(at.c_str(), 0755);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    bool MakeReadOnly() {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Writes a file until the file system has no room left.
    void Fill() {
        std::vector<char> chunk(4096, 'x');
        FILE* f = std::fopen((path_ + "/filler").c_str(), "wb");
        if (!f) return;
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
        }
        std::fclose(f);
    }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

std::vector<uint8_t> NoiseFrame(int width, int height, std::mt19937* random) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (auto& byte : frame) byte = static_cast<uint8_t>((*random)());
    return frame;
}

struct Outcome {
    int callbacks = 0;
    bool hadPath = false;
    std::string path;
};

// Records frames frames of noise (sound too), running between() after the
// first few, and waits for the end.
template <class Between>
Outcome Record(Kind kind, const std::string& path, int width, int height, int frames, Between between) {
    Watchdog watchdog(std::string(KindName(kind)) + " recording to " + path, std::chrono::seconds(120));
    const int threadsBefore = test::ThreadsBeforeRecording();
    CallbackLog log;
    CreateArgs args;
    args.width = width;
    args.height = height;
    args.bitrate = 40 * 1000 * 1000;  // noise at a high rate: the bytes pile up quickly
    RecorderHandle recorder = Create(kind, args, path, &CallbackLog::Callback, &log);
    EXPECT_NE(recorder, nullptr);
    std::mt19937 random(7);
    std::vector<float> sound(3200, 0.1f);
    for (int i = 0; i < frames; ++i) {
        if (i == 3) between();
        const std::vector<uint8_t> frame = NoiseFrame(width, height, &random);
        const int64_t time = int64_t{i} * 33333333;
        HXCommitFrame(recorder, frame.data(), time);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
    }
    HXFinishWriting(recorder);
    Outcome outcome;
    EXPECT_TRUE(log.WaitFor(1, std::chrono::seconds(60))) << "no callback";
    // A second callback could only come from a thread of the recording:
    // once they have all ended, the count is final.
    EXPECT_LE(test::ThreadsSettledTo(threadsBefore, std::chrono::seconds(30)), threadsBefore)
        << "threads of the recording still run";
    outcome.callbacks = log.count();
    outcome.hadPath = log.hadPath();
    outcome.path = log.path();
    return outcome;
}

Outcome Record(Kind kind, const std::string& path, int frames = 6) {
    return Record(kind, path, 64, 48, frames, [] {});
}

class Faults : public ::testing::TestWithParam<Kind> {
protected:
    std::string Name() const { return std::string("out") + Extension(GetParam()); }
    test::ScratchDir dir_;
};

TEST_P(Faults, DirectoryThatDoesNotExist) {
    const Outcome o = Record(GetParam(), dir_.File("missing/" + Name()));
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_FALSE(o.hadPath) << o.path;
}

TEST_P(Faults, PathThatIsADirectory) {
    const std::string path = dir_.File(Name());
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    const Outcome o = Record(GetParam(), path);
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_FALSE(o.hadPath) << o.path;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_P(Faults, ReadOnlyDirectory) {
    // Mode bits do not stop root, which the tests may run as: a read-only
    // mount does.
    SmallTmpfs fs(dir_.File("ro"), "1m");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why();
    ASSERT_TRUE(fs.MakeReadOnly());
    const Outcome o = Record(GetParam(), dir_.File("ro/" + Name()));
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_FALSE(o.hadPath) << o.path;
}

TEST_P(Faults, DiskFullFromTheStart) {
    SmallTmpfs fs(dir_.File("full"), "1m");
    std::string path;
    if (fs.mounted()) {
        fs.Fill();
        path = dir_.File("full/" + Name());
    } else {
        // Every write to /dev/full fails with "no space".
        std::printf("no tmpfs (%s): writing to /dev/full instead\n", fs.why().c_str());
        path = dir_.File(Name());
        ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    }
    const Outcome o = Record(GetParam(), path);
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_FALSE(o.hadPath) << o.path;
}

TEST_P(Faults, DiskFullHalfway) {
    SmallTmpfs fs(dir_.File("small"), "1m");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why();
    const std::string path = dir_.File("small/" + Name());
    // Noise at 256x256 comes to well over a megabyte in either format.
    bool grew = false;
    const Outcome o = Record(GetParam(), path, 256, 256, 90, [&] {
        struct stat st {};
        grew = ::stat(path.c_str(), &st) == 0;  // the file was there before the disk filled
    });
    EXPECT_TRUE(grew);
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_FALSE(o.hadPath) << o.path;
}

TEST_P(Faults, FileRemovedWhileRecording) {
    const std::string path = dir_.File(Name());
    const Outcome o = Record(GetParam(), path, 64, 48, 12, [&] { ::unlink(path.c_str()); });
    EXPECT_EQ(o.callbacks, 1);
    // Reporting a path means a complete file is there.
    if (o.hadPath) {
        EXPECT_TRUE(test::FileExists(path)) << "reported a path whose file was removed";
    }
    EXPECT_FALSE(o.hadPath) << o.path;
}

std::string KindParamName(const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); }

INSTANTIATE_TEST_SUITE_P(AllKinds, Faults, ::testing::Values(Kind::Gif, Kind::Mp4, Kind::Hevc), KindParamName);

}  // namespace
}  // namespace hx::robust
