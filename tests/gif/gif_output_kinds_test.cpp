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

class GifOutputKinds : public ::testing::Test {
protected:
    std::string Fifo(const std::string& name) {
        const std::string path = dir_.File(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // Commits three frames, finishes and returns the one completion.
    Completion Finish(RecorderHandle r) {
        for (int i = 0; i < 3; ++i) HXCommitFrame(r, Frame(i).data(), i);
        HXFinishWriting(r);
        const auto completions = waiter_.completions();
        EXPECT_EQ(completions.size(), 1u);
        return completions.empty() ? Completion{} : completions[0];
    }

    ScratchDir dir_;
    RecordingWaiter waiter_;
};

TEST_F(GifOutputKinds, FifoWithoutReaderFailsAtOnce) {
    RecorderHandle r = CreateWithinTimeLimit(Fifo("unread.gif"), &waiter_);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(Finish(r).hadPath);
}

TEST_F(GifOutputKinds, FifoWithReaderGetsTheWholeGif) {
    const std::string fifo = Fifo("read.gif");
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open());
    RecorderHandle r = CreateWithinTimeLimit(fifo, &waiter_);
    ASSERT_NE(r, nullptr);
    // Only now: before a writer has come, a read would find the end.
    reader.Start();
    const Completion completion = Finish(r);
    ASSERT_TRUE(completion.hadPath);
    EXPECT_EQ(completion.path, fifo);

    const std::string copy = dir_.File("copy.gif");
    std::ofstream(copy, std::ios::binary) << reader.Finish();
    const GifInfo gif = DecodeGif(copy);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.screenWidth, kWidth);
    EXPECT_EQ(gif.frames.size(), 3u);
}

TEST_F(GifOutputKinds, ReaderLeavingFailsTheRecordingNotTheHost) {
    const std::string fifo = Fifo("left.gif");
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open());
    RecorderHandle r = CreateWithinTimeLimit(fifo, &waiter_);
    ASSERT_NE(r, nullptr);
    reader.Close();
    // Each frame is written when committed: into a pipe nobody reads any
    // more. SIGPIPE's default action would end this process.
    EXPECT_FALSE(Finish(r).hadPath);
    // Nor is one left pending, to strike when the host unblocks it.
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(GifOutputKinds, NullDeviceTakesTheGif) {
    // Benchmarks record into /dev/null to time the encoder alone.
    RecorderHandle r = CreateWithinTimeLimit("/dev/null", &waiter_);
    ASSERT_NE(r, nullptr);
    const Completion completion = Finish(r);
    ASSERT_TRUE(completion.hadPath);
    EXPECT_EQ(completion.path, "/dev/null");
}

}  // namespace
}  // namespace hx::test
