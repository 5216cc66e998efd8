// The allocator's settings belong to the host: recordings of every kind
// leave glibc's mmap and trim thresholds as the host had them, whether it
// fixed them itself or left glibc its own rule. glibc has no getter, so the
// thresholds are read from what they decide: whether a block of the host's
// is served from the main heap or mapped on its own, and whether free
// memory at the top of the heap is kept. Each test runs in a process of its
// own (the settings are the process's). Not under the sanitizers, whose
// allocator replaces glibc's.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Below the largest mmap threshold glibc takes (32 MiB on 64 bits), which
// the host's is set to, with room for the block freed before a probe.
constexpr size_t kProbeLimit = 24 * kMiB;

// Whether [block, block + bytes) lies in the main heap (the brk segment),
// that is, was not mapped on its own.
bool InMainHeap(const void* block, size_t bytes) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<uintptr_t>(block);
    while (std::getline(maps, line)) {
        if (line.find("[heap]") == std::string::npos) continue;
        const uintptr_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const uintptr_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        return at >= from && at + bytes <= to;
    }
    return false;
}

// Free bytes in the main arena, its top included, from malloc_info: a
// request larger than these reaches the point where glibc's thresholds
// decide between the heap and a mapping of its own.
size_t MainArenaFreeBytes() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) return SIZE_MAX;
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, length);
    std::free(text);
    const size_t heap = xml.find("<heap nr=\"0\">");
    size_t free = 0;
    for (const char* type : {"<total type=\"fast\"", "<total type=\"rest\""}) {
        const size_t at = xml.find(type, heap);
        const size_t size = xml.find("size=\"", at);
        if (heap == std::string::npos || at == std::string::npos || size == std::string::npos) return SIZE_MAX;
        free += std::stoull(xml.substr(size + 6));
    }
    return free;
}

// A block size no free memory of the main arena can serve, 2 MiB at least.
size_t ProbeBytes() {
    const size_t free = MainArenaFreeBytes();
    return free > kProbeLimit ? SIZE_MAX : std::max(2 * kMiB, (free + 2 * kMiB) / kMiB * kMiB);
}

// Whether the host's own block of this size comes from the main heap.
bool HostBlockInMainHeap(size_t bytes) {
    void* block = std::malloc(bytes);
    if (!block) return false;
    static_cast<volatile char*>(block)[0] = 1;
    const bool inHeap = InMainHeap(block, bytes);
    std::free(block);
    return inHeap;
}

// Records a short piece of each kind with sound, all three at once, and
// calls during while they are open (after their first frames): while any
// recording is open, the library gives no memory back on its own.
template <typename During>
void RecordEachKind(During during) {
    test::ScratchDir dir;
    const Kind kinds[] = {Kind::Mp4, Kind::Hevc, Kind::Gif};
    CallbackLog logs[3];
    RecorderHandle recorders[3] = {};
    CreateArgs args;
    args.width = 160;
    args.height = 120;
    for (int k = 0; k < 3; ++k) {
        CreateArgs own = args;
        if (kinds[k] == Kind::Gif) own.rate = 0.1f;
        // A file each: a second recording of one file would be refused.
        const std::string name = std::string(KindName(kinds[k])) + Extension(kinds[k]);
        recorders[k] = Create(kinds[k], own, dir.File(name), &CallbackLog::Callback, &logs[k]);
        ASSERT_NE(recorders[k], nullptr) << KindName(kinds[k]);
    }
    std::vector<float> sound(1600 * 2, 0.1f);
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t> picture = PatternFrame(args.width, args.height, i);
        for (RecorderHandle r : recorders) {
            HXCommitFrame(r, picture.data(), int64_t{i} * 33333333);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), int64_t{i} * 33333333);
        }
        if (i == 3) during();
    }
    for (RecorderHandle r : recorders) HXFinishWriting(r);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(logs[k].WaitFor(1, std::chrono::seconds(60))) << KindName(kinds[k]);
        EXPECT_TRUE(logs[k].hadPath()) << KindName(kinds[k]);
    }
}

TEST(HostAllocator, ThresholdsTheHostFixedStayFixed) {
    Watchdog watchdog("recordings under the host's thresholds", std::chrono::seconds(120));
    // A host that allocates frame-sized blocks often keeps them in the heap
    // and lets freed memory stay for the next ones.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * kMiB)), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, static_cast<int>(64 * kMiB)), 1);
    const size_t kept = ProbeBytes();
    ASSERT_LE(kept, kProbeLimit);
    ASSERT_TRUE(HostBlockInMainHeap(kept)) << "the heap serves blocks under the host's threshold";

    RecordEachKind([kept] {
        // While a recording is open the library trims nothing itself, so
        // what the heap keeps is what the host's trim threshold decides.
        void* block = std::malloc(kept);
        ASSERT_NE(block, nullptr);
        static_cast<volatile char*>(block)[kept - 1] = 1;
        const bool inHeap = InMainHeap(block, kept);
        std::free(block);
        EXPECT_TRUE(inHeap) << "a block of " << kept / kMiB << " MiB is mapped on its own";
        EXPECT_GE(mallinfo2().keepcost, kept) << "freed memory at the top of the heap went back";
    });
    const size_t probe = ProbeBytes();
    ASSERT_LE(probe, kProbeLimit) << "the main arena holds too much free memory for the probe";
    EXPECT_TRUE(HostBlockInMainHeap(probe)) << "after the recordings a block of " << probe / kMiB
                                            << " MiB is mapped on its own";
}

TEST(HostAllocator, GlibcsOwnRuleStillAppliesAfterRecordings) {
    Watchdog watchdog("recordings under glibc's default thresholds", std::chrono::seconds(120));
    RecordEachKind([] {});
    // By glibc's rule, freeing a block mapped on its own raises the
    // threshold to its size: after a freed block larger than the probe (or
    // the larger ones the encoders freed), the probe comes from the heap.
    const size_t probe = ProbeBytes();
    ASSERT_LE(probe, kProbeLimit) << "the main arena holds too much free memory for the probe";
    void* large = std::malloc(probe + 4 * kMiB);
    ASSERT_NE(large, nullptr);
    static_cast<volatile char*>(large)[0] = 1;
    std::free(large);
    EXPECT_TRUE(HostBlockInMainHeap(probe)) << "the mmap threshold no longer follows glibc's rule";
}

}  // namespace
}  // namespace hx::robust
