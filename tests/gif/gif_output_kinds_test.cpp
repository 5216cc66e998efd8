// GIF outputs that are not plain files. A FIFO that no process reads must
// fail the recording at once instead of holding the host in the create call;
// a FIFO some process reads, and a character device, take the GIF; a reader
// that leaves mid-recording fails it without SIGPIPE ending the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "decoders.h"
#include "halvix.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

constexpr int kWidth = 40, kHeight = 30;

std::vector<uint8_t> Frame(int index) {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = static_cast<uint8_t>(i / 4 * 7 + index * 40);
        frame[i + 1] = static_cast<uint8_t>(index * 90);
        frame[i + 2] = static_cast<uint8_t>(i / 4 % kWidth * 6);
        frame[i + 3] = 255;
    }
    return frame;
}

// Creates the recorder on a thread of its own and gives it 10 s. A create
// still blocked then fails the test, and is let go by opening the FIFO's
// other end instead of hanging it.
RecorderHandle CreateWithinTimeLimit(const std::string& path, RecordingWaiter* waiter) {
    std::promise<RecorderHandle> created;
    std::future<RecorderHandle> handle = created.get_future();
    std::thread host([&] {
        created.set_value(HXCreateGIFRecorder(kWidth, kHeight, 0.1f, path.c_str(), RecordingWaiter::Callback, waiter));
    });
    if (handle.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "HXCreateGIFRecorder(\"" << path << "\") still blocked after 10 s";
        // Left open: the recorder's writes then find a reader and the
        // process goes on to report the rest.
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        host.join();
    } else {
        host.join();
    }
    return handle.get();
}

void CommitFrames(RecorderHandle r, int count) {
    for (int i = 0; i < count; ++i) HXCommitFrame(r, Frame(i).data(), i);
}

// The read end of a FIFO, opened before the recorder so that the recorder
// finds a reader, and once started drained on a thread of its own.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~FifoReader() {
        if (thread_.joinable()) thread_.join();
        Close();
    }
    bool open() const { return fd_ >= 0; }
    void Start() {
        thread_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) bytes_.append(buffer, static_cast<size_t>(n));
        });
    }
    // Everything read until the writer closed.
    std::string Finish() {
        thread_.join();
        return bytes_;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::thread thread_;
    std::string bytes_;
};

TEST(GifOutputKinds, FifoWithoutReaderFailsAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.File("unread.gif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RecordingWaiter waiter;
    RecorderHandle r = CreateWithinTimeLimit(fifo, &waiter);
    ASSERT_NE(r, nullptr);
    CommitFrames(r, 3);
    HXFinishWriting(r);
    const auto completions = waiter.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].hadPath);
}

TEST(GifOutputKinds, FifoWithReaderGetsTheWholeGif) {
    ScratchDir dir;
    const std::string fifo = dir.File("read.gif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open());
    RecordingWaiter waiter;
    RecorderHandle r = CreateWithinTimeLimit(fifo, &waiter);
    ASSERT_NE(r, nullptr);
    // Only now: before a writer has come, a read would find the end.
    reader.Start();
    CommitFrames(r, 3);
    HXFinishWriting(r);
    const auto completions = waiter.completions();
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0].hadPath);
    EXPECT_EQ(completions[0].path, fifo);

    const std::string copy = dir.File("copy.gif");
    std::ofstream(copy, std::ios::binary) << reader.Finish();
    const GifInfo gif = DecodeGif(copy);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.screenWidth, kWidth);
    EXPECT_EQ(gif.frames.size(), 3u);
}

TEST(GifOutputKinds, ReaderLeavingFailsTheRecordingNotTheHost) {
    ScratchDir dir;
    const std::string fifo = dir.File("left.gif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open());
    RecordingWaiter waiter;
    RecorderHandle r = CreateWithinTimeLimit(fifo, &waiter);
    ASSERT_NE(r, nullptr);
    reader.Close();
    // Each frame is written when committed: into a pipe nobody reads any
    // more. SIGPIPE's default action would end this process.
    CommitFrames(r, 3);
    HXFinishWriting(r);
    const auto completions = waiter.completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].hadPath);
    // Nor is one left pending, to strike when the host unblocks it.
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(GifOutputKinds, NullDeviceTakesTheGif) {
    // Benchmarks record into /dev/null to time the encoder alone.
    RecordingWaiter waiter;
    RecorderHandle r = CreateWithinTimeLimit("/dev/null", &waiter);
    ASSERT_NE(r, nullptr);
    CommitFrames(r, 3);
    HXFinishWriting(r);
    const auto completions = waiter.completions();
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0].hadPath);
    EXPECT_EQ(completions[0].path, "/dev/null");
}

}  // namespace
}  // namespace hx::test
