// The library's frame-sized memory (the buffer pool's blocks, the encoder's
// converted pictures) is mapped by the library itself: it never moves
// glibc's thresholds, which freeing a block glibc mapped would raise to
// that block's size. Each test runs in a process of its own, so glibc's
// thresholds are its defaults when it starts.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer_pool.h"
#include "media/mapped_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace hx::media::test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Whether the host's own block of this size is mapped on its own. glibc's
// threshold starts at 128 kB and rises to the size of each larger mapped
// block freed: this one's own free raises it to just above its size.
bool HostBlockMappedOnItsOwn(size_t bytes) {
    const size_t before = mallinfo2().hblks;
    void* block = std::malloc(bytes);
    const bool mapped = block && mallinfo2().hblks == before + 1;
    std::free(block);
    return mapped;
}

AVFrame* Picture(int width, int height) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    return frame;
}

TEST(MappedMemory, FrameSizedBlocksLeaveGlibcsThresholdsAlone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
    if (!HostBlockMappedOnItsOwn(kMiB))
        GTEST_SKIP() << "glibc's threshold was raised before the test (ctest runs it alone)";
    // Pool blocks set aside ahead (huge-page aligned) and taken on demand,
    // of 1080p and 2160p frames, and 1080p and 2160p converted pictures.
    BufferPool& pool = BufferPool::Instance();
    pool.Reserve(1920 * 1080 * 4, 2);
    std::vector<PooledBuffer> taken;
    for (size_t bytes : {size_t{1920} * 1080 * 4, size_t{3840} * 2160 * 4, size_t{1921} * 1081 * 4}) {
        taken.push_back(PooledBuffer::Acquire(bytes));
        ASSERT_TRUE(taken.back());
        std::memset(taken.back().data(), 1, bytes);
    }
    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        AVFrame* frame = Picture(width, height);
        ASSERT_EQ(MapPictureBuffer(frame), 0);
        std::memset(frame->data[0], 16, static_cast<size_t>(frame->linesize[0]) * static_cast<size_t>(height));
        av_frame_free(&frame);
    }
    taken.clear();
    pool.FreeIdle();
    // Blocks of 8 to 33 MB freed from glibc's mappings would have raised
    // the threshold above 2 MiB.
    EXPECT_TRUE(HostBlockMappedOnItsOwn(2 * kMiB)) << "freeing the library's blocks raised glibc's threshold";
}

// Planes as av_frame_get_buffer would give them: lines aligned for vector
// code and at least a row long, every byte writable, and the frame
// writable while it holds the only reference.
TEST(MappedMemory, PicturePlanesAreAlignedWholeAndWritable) {
    for (auto [width, height] : {std::pair{2, 2}, std::pair{16, 16}, std::pair{322, 242}, std::pair{1280, 720},
                                 std::pair{1920, 1080}, std::pair{8192, 4320}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        AVFrame* frame = Picture(width, height);
        ASSERT_EQ(MapPictureBuffer(frame), 0);
        EXPECT_TRUE(av_frame_is_writable(frame));
        EXPECT_EQ(frame->extended_data, frame->data);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? height : (height + 1) / 2;
            const int row = plane == 0 ? width : (width + 1) / 2;
            ASSERT_NE(frame->data[plane], nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[plane]) % 64, 0u);
            EXPECT_EQ(frame->linesize[plane] % 64, 0);
            EXPECT_GE(frame->linesize[plane], row);
            // The last row whole, and the planes apart.
            std::memset(frame->data[plane], plane + 1, static_cast<size_t>(frame->linesize[plane]) * rows);
        }
        EXPECT_EQ(frame->data[3], nullptr);
        EXPECT_EQ(frame->data[0][0], 1);
        EXPECT_EQ(frame->data[1][0], 2);
        EXPECT_EQ(frame->data[2][static_cast<size_t>(frame->linesize[2]) * ((height + 1) / 2) - 1], 3);
        EXPECT_EQ(av_frame_make_writable(frame), 0);
        av_frame_free(&frame);
    }
    AVFrame* empty = Picture(0, 0);
    EXPECT_LT(MapPictureBuffer(empty), 0);
    av_frame_free(&empty);
}

}  // namespace
}  // namespace hx::media::test
