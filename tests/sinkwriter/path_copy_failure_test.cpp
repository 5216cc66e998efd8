// Running out of memory while a recorder copies its path leaves nothing
// behind. Replaces the global allocator, so it runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "recorder_harness.h"

namespace {
thread_local bool failLargeAllocations = false;
}

void* operator new(std::size_t size) {
    if (failLargeAllocations && size >= 1024) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failLargeAllocations && size >= 1024) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace sinkwriter_test;

TEST(SinkWriterRecorderConstruction, PathCopyOutOfMemoryLeavesNothingBehind) {
    const std::wstring longPath = L"clips/" + std::wstring(600, L'a') + L".mp4";
    RecorderArgs args;
    args.path = longPath.c_str();
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        fake::Reset();
        auto completion = std::make_shared<Completion>();
        hx::CompletionHandler handler = WatchingHandler(completion);
        failLargeAllocations = true;
        EXPECT_THROW(CreateRecorder(codec, args, std::move(handler)), std::bad_alloc);
        failLargeAllocations = false;
        handler = nullptr;

        EXPECT_TRUE(completion->destroyed);  // every copy of the handler is gone
        EXPECT_EQ(completion->Calls(), 0);
        EXPECT_TRUE(fake::Log().empty());  // nothing was obtained
        EXPECT_EQ(fake::LiveObjects(), 0);
    }

    // The next creation works as usual.
    fake::Reset();
    Recording recording(Codec::H264, args);
    EXPECT_EQ(fake::LastWriter().path, longPath);
    recording.Finish(S_OK);
    EXPECT_EQ(recording.completion->path, longPath);
    EXPECT_EQ(fake::LiveObjects(), 0);
}
