// The framework's small objects: attribute stores, media types, buffers,
// samples, the image copy and the buffer pool.
#include <gtest/gtest.h>

#include <cstring>

#include "media_test_support.h"

namespace hx::media::test {
namespace {

// Two different keys, so that a store can hold two values at once: one test leaves a plain number
// under the first while the second still holds an object.
constexpr GUID kKey = HxGuid(99, 1);
constexpr GUID kOtherKey = HxGuid(99, 2);

// T is deduced from the creation function, so one helper serves every creator whose only argument
// is the output pointer. A failed creation is recorded with EXPECT, since gtest's fatal ASSERT
// macros cannot be used in a function that returns a value; the test then goes on with whatever
// the reference holds.
template <class T>
ComRef<T> Make(HRESULT (*create)(T**)) {
    ComRef<T> p;
    EXPECT_EQ(create(p.Put()), S_OK);
    return p;
}

// Separate from Make because this creator takes an initial size as well, and a plain function so
// that its address fits AttributeHolder::make.
ComRef<IMFAttributes> NewAttributes() {
    ComRef<IMFAttributes> a;
    EXPECT_EQ(MFCreateAttributes(a.Put(), 4), S_OK);
    return a;
}

// Each attribute-bearing object behaves the same; run the checks on each.
struct AttributeHolder {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to. Each test calls it
    // for a fresh object, so no attributes carry over from one test to the next.
    ComRef<IMFAttributes> (*make)();
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const AttributeHolder& c, std::ostream* os) { *os << c.name; }

const AttributeHolder kHolders[] = {
    {"Attributes", NewAttributes},
    {"MediaType",
     [] {
         auto t = Make(MFCreateMediaType);
         // The local reference is released when the lambda returns, so the returned one must hold
         // its own.
         return ComRef<IMFAttributes>::Retain(t.get());
     }},
    {"Sample",
     [] {
         auto s = Make(MFCreateSample);
         return ComRef<IMFAttributes>::Retain(s.get());
     }},
};

class MediaAttributes : public ::testing::TestWithParam<AttributeHolder> {};

// Takes one key from absent to UINT32 to UINT64. A read of the wrong type has to be told apart
// from a missing key, and no number is converted: the 7 stored as UINT32 is not readable as
// UINT64.
TEST_P(MediaAttributes, TypedValues) {
    auto a = GetParam().make();
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    GUID g{};
    EXPECT_EQ(a->GetUINT32(kKey, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(a->SetUINT32(kKey, 7), S_OK);
    EXPECT_EQ(a->GetUINT32(kKey, &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(a->GetUINT64(kKey, &u64), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetGUID(kKey, &g), MF_E_INVALIDTYPE);
    void* p = nullptr;
    EXPECT_EQ(a->GetUnknown(kKey, IID_IUnknown, &p), MF_E_INVALIDTYPE);
    // Setting again replaces value and type.
    EXPECT_EQ(a->SetUINT64(kKey, UINT64{1} << 40), S_OK);
    EXPECT_EQ(a->GetUINT32(kKey, &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetUINT64(kKey, &u64), S_OK);
    // The only set bit lies above the low 32, so a store that kept just 32 bits would give back 0
    // here.
    EXPECT_EQ(u64, UINT64{1} << 40);
    EXPECT_EQ(a->SetGUID(kOtherKey, MFMediaType_Audio), S_OK);
    EXPECT_EQ(a->GetGUID(kOtherKey, &g), S_OK);
    EXPECT_EQ(g, MFMediaType_Audio);
    // The key holds a UINT64 by now, so E_POINTER rather than MF_E_INVALIDTYPE shows that the null
    // output is reported ahead of the type mismatch.
    EXPECT_EQ(a->GetUINT32(kKey, nullptr), E_POINTER);
    EXPECT_EQ(a->GetUnknown(kKey, IID_IUnknown, nullptr), E_POINTER);
}

TEST_P(MediaAttributes, UnknownValuesAreReferenced) {
    auto a = GetParam().make();
    auto cb = NewCallback();
    // Counts are compared with this starting value, so the test does not depend on how many
    // references a new callback has.
    const ULONG base = cb->References();
    EXPECT_EQ(a->SetUnknown(kKey, cb.get()), S_OK);
    EXPECT_EQ(cb->References(), base + 1);
    IMFSinkWriterCallback* got = nullptr;
    EXPECT_EQ(a->GetUnknown(kKey, IID_IMFSinkWriterCallback, reinterpret_cast<void**>(&got)), S_OK);
    EXPECT_EQ(got, cb.get());
    // GetUnknown hands out a reference of its own; kept, it would leave the count one above base
    // in the checks below.
    got->Release();
    // Starts as a non-null value that is never dereferenced, so the check for null proves that the
    // failed call cleared the output.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(a->GetUnknown(kKey, IID_IMFSample, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(a->SetUnknown(kKey, nullptr), E_POINTER);
    // Overwriting with another type lets the object go.
    EXPECT_EQ(a->SetUINT32(kKey, 1), S_OK);
    EXPECT_EQ(cb->References(), base);
    EXPECT_EQ(a->SetUnknown(kOtherKey, cb.get()), S_OK);
    // Drops the only reference to the store while the second key still holds the callback, so the
    // count returns to base only if destroying the store releases its values.
    a = ComRef<IMFAttributes>();
    EXPECT_EQ(cb->References(), base);
}

INSTANTIATE_TEST_SUITE_P(MediaHolders, MediaAttributes, ::testing::ValuesIn(kHolders),
                         [](const ::testing::TestParamInfo<AttributeHolder>& i) { return i.param.name; });

TEST(MediaObjects, AnswerTheirInterfacesOnly) {
    struct Case {
        const char* name;
        ComRef<IUnknown> object;
        std::vector<IID> answers, refuses;
    };
    auto type = Make(MFCreateMediaType);
    auto sample = Make(MFCreateSample);
    ComRef<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.Put()), S_OK);
    auto attrs = NewAttributes();
    Case cases[] = {
        {"attributes", ComRef<IUnknown>::Retain(attrs.get()), {IID_IUnknown, IID_IMFAttributes}, {IID_IMFMediaType}},
        {"type", ComRef<IUnknown>::Retain(type.get()), {IID_IUnknown, IID_IMFAttributes, IID_IMFMediaType},
         {IID_IMFSample}},
        {"sample", ComRef<IUnknown>::Retain(sample.get()), {IID_IUnknown, IID_IMFAttributes, IID_IMFSample},
         {IID_IMFMediaBuffer}},
        {"buffer", ComRef<IUnknown>::Retain(buffer.get()), {IID_IUnknown, IID_IMFMediaBuffer}, {IID_IMFAttributes}},
    };
    for (auto& c : cases) {
        for (const IID& iid : c.answers) {
            void* p = nullptr;
            EXPECT_EQ(c.object->QueryInterface(iid, &p), S_OK) << c.name;
            // A successful QueryInterface adds a reference, which is given back here.
            if (p) static_cast<IUnknown*>(p)->Release();
        }
        for (const IID& iid : c.refuses) {
            void* p = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(c.object->QueryInterface(iid, &p), E_NOINTERFACE) << c.name;
            EXPECT_EQ(p, nullptr);
        }
    }
    EXPECT_EQ(MFCreateMediaType(nullptr), E_POINTER);
    EXPECT_EQ(MFCreateSample(nullptr), E_POINTER);
    EXPECT_EQ(MFCreateAttributes(nullptr, 0), E_POINTER);
    EXPECT_EQ(MFCreateMemoryBuffer(4, nullptr), E_POINTER);
}

TEST(MediaBuffer, LengthsAndLocking) {
    for (DWORD size : {0u, 1u, 4096u, 8u * 1024 * 1024}) {
        ComRef<IMFMediaBuffer> b;
        ASSERT_EQ(MFCreateMemoryBuffer(size, b.Put()), S_OK) << size;
        // Both start at 1 so that the 0 expected for the current length, and for the capacity of
        // the empty buffer, must have been written by Lock.
        DWORD max = 1, cur = 1;
        BYTE* data = nullptr;
        ASSERT_EQ(b->Lock(&data, &max, &cur), S_OK);
        // Holds for size 0 too: an empty buffer still locks to a non-null address.
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(max, size);
        EXPECT_EQ(cur, 0u);
        if (size) std::memset(data, 0xAB, size);  // the whole capacity is writable
        EXPECT_EQ(b->Unlock(), S_OK);
        EXPECT_EQ(b->Unlock(), E_UNEXPECTED) << "unlock without lock";
        EXPECT_EQ(b->SetCurrentLength(size), S_OK);
        EXPECT_EQ(b->SetCurrentLength(size + 1), E_INVALIDARG);
        // Read after the refused size + 1, so this also shows that the failed call left the length
        // as it was.
        EXPECT_EQ(b->GetCurrentLength(&cur), S_OK);
        EXPECT_EQ(cur, size);
        EXPECT_EQ(b->GetMaxLength(&max), S_OK);
        EXPECT_EQ(max, size);
        // Both length outputs are optional.
        EXPECT_EQ(b->Lock(&data, nullptr, nullptr), S_OK);
        EXPECT_EQ(b->Unlock(), S_OK);
        EXPECT_EQ(b->Lock(nullptr, &max, &cur), E_POINTER);
        EXPECT_EQ(b->GetCurrentLength(nullptr), E_POINTER);
        EXPECT_EQ(b->GetMaxLength(nullptr), E_POINTER);
    }
}

// Frame-sized blocks come back for the next buffer instead of being mapped
// afresh.
TEST(MediaBuffer, FrameSizedBlocksAreReused) {
    const DWORD frame = 1920 * 1080 * 4;
    BYTE* first = nullptr;
    {
        ComRef<IMFMediaBuffer> b;
        ASSERT_EQ(MFCreateMemoryBuffer(frame, b.Put()), S_OK);
        ASSERT_EQ(b->Lock(&first, nullptr, nullptr), S_OK);
        b->Unlock();
    }
    ComRef<IMFMediaBuffer> again;
    ASSERT_EQ(MFCreateMemoryBuffer(frame, again.Put()), S_OK);
    BYTE* second = nullptr;
    ASSERT_EQ(again->Lock(&second, nullptr, nullptr), S_OK);
    again->Unlock();
    // The first buffer is gone by now, so its address is only compared, never read through.
    EXPECT_EQ(first, second);
    // Two live buffers never share a block.
    ComRef<IMFMediaBuffer> other;
    ASSERT_EQ(MFCreateMemoryBuffer(frame, other.Put()), S_OK);
    BYTE* third = nullptr;
    ASSERT_EQ(other->Lock(&third, nullptr, nullptr), S_OK);
    other->Unlock();
    EXPECT_NE(third, second);
}

TEST(MediaSample, TimeAndBuffers) {
    auto s = Make(MFCreateSample);
    LONGLONG t = 5;
    EXPECT_TRUE(FAILED(s->GetSampleTime(&t)));
    EXPECT_EQ(s->SetSampleTime(-12345), S_OK);
    EXPECT_EQ(s->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, -12345);
    EXPECT_EQ(s->GetSampleTime(nullptr), E_POINTER);
    DWORD n = 9;
    EXPECT_EQ(s->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
    // Preset to a non-null value, so the null check shows that a refused index clears the output.
    IMFMediaBuffer* got = reinterpret_cast<IMFMediaBuffer*>(0x1);
    EXPECT_EQ(s->GetBufferByIndex(0, &got), E_INVALIDARG);
    EXPECT_EQ(got, nullptr);
    ComRef<IMFMediaBuffer> a, b;
    ASSERT_EQ(MFCreateMemoryBuffer(8, a.Put()), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(8, b.Put()), S_OK);
    EXPECT_EQ(s->AddBuffer(a.get()), S_OK);
    EXPECT_EQ(s->AddBuffer(b.get()), S_OK);
    EXPECT_EQ(s->AddBuffer(nullptr), E_POINTER);
    EXPECT_EQ(s->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(s->GetBufferByIndex(1, &got), S_OK);
    EXPECT_EQ(got, b.get());
    got->Release();
    // Indexes run from 0 to the count less one, so with two buffers 2 is the first one refused.
    EXPECT_EQ(s->GetBufferByIndex(2, &got), E_INVALIDARG);
}

struct CopyCase {
    const char* name;
    // Bytes from one row to the next. OneLine passes 0 for both, as a single row needs no step.
    LONG dest_stride, src_stride;
    DWORD width, lines;
    bool flip;  // a negative destination stride writes the rows bottom-up
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

const CopyCase kCopyCases[] = {
    {"Packed", 12, 12, 12, 4, false},
    {"PaddedRows", 16, 20, 12, 4, false},
    {"Upward", -12, 12, 12, 4, true},
    {"UpwardPadded", -16, 20, 12, 4, true},
    {"OneLine", 0, 0, 12, 1, false},
};

class MediaCopyImage : public ::testing::TestWithParam<CopyCase> {};

TEST_P(MediaCopyImage, CopiesRowsByStride) {
    const CopyCase& c = GetParam();
    // Bytes a row takes in memory, not a number of rows: the stride without its sign, but at least
    // the width. A stride of -16 gives 16, and OneLine's 0 gives 12.
    const size_t src_rows = std::max<LONG>(std::abs(c.src_stride), static_cast<LONG>(c.width));
    const size_t dst_rows = std::max<LONG>(std::abs(c.dest_stride), static_cast<LONG>(c.width));
    std::vector<BYTE> src(src_rows * c.lines), dst(dst_rows * c.lines, 0xEE);
    // The largest source is 80 bytes, and over that range this pattern neither repeats a value nor
    // reaches 0xEE, so a misplaced row or a byte written into the padding shows up.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7 + 1);
    // With a negative stride the copy starts at the row that is last in memory: for UpwardPadded
    // at offset 48, then 32, 16 and 0.
    BYTE* dest = c.dest_stride < 0 ? dst.data() + dst_rows * (c.lines - 1) : dst.data();
    ASSERT_EQ(MFCopyImage(dest, c.dest_stride, src.data(), c.src_stride, c.width, c.lines), S_OK);
    for (DWORD y = 0; y < c.lines; ++y) {
        // In a flipped copy of four lines, source row 0 is looked for in destination row 3.
        DWORD dy = c.flip ? c.lines - 1 - y : y;
        EXPECT_EQ(std::memcmp(&dst[dy * dst_rows], &src[y * src_rows], c.width), 0) << "row " << y;
        // The padding past each row is left alone.
        for (size_t x = c.width; x < dst_rows; ++x) EXPECT_EQ(dst[dy * dst_rows + x], 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(MediaStrides, MediaCopyImage, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return i.param.name; });

TEST(MediaCopyImage, RefusesBadArguments) {
    BYTE a[64] = {}, b[64] = {};
    EXPECT_EQ(MFCopyImage(nullptr, 8, b, 8, 8, 2), E_POINTER);
    EXPECT_EQ(MFCopyImage(a, 8, nullptr, 8, 8, 2), E_POINTER);
    // Rows that would overlap.
    EXPECT_EQ(MFCopyImage(a, 4, b, 8, 8, 2), E_INVALIDARG);
    EXPECT_EQ(MFCopyImage(a, 8, b, -4, 8, 2), E_INVALIDARG);
    // Nothing to copy is no error.
    EXPECT_EQ(MFCopyImage(a, 8, b, 8, 0, 2), S_OK);
    EXPECT_EQ(MFCopyImage(a, 8, b, 8, 8, 0), S_OK);
}

TEST(MediaStartup, Succeeds) {
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    EXPECT_EQ(MFTRegisterLocalByCLSID(CLSID_CColorConvertDMO, MFT_CATEGORY_VIDEO_PROCESSOR, L"",
                                      MFT_ENUM_FLAG_SYNCMFT, 0, nullptr, 0, nullptr),
              S_OK);
}

}  // namespace
}  // namespace hx::media::test
