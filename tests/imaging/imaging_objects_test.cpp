// Bitmaps, flip-rotator, palette and format converter of the imaging stand-in.
#include <algorithm>
#include <numeric>

#include "imaging_fixture.h"
#include "imaging/imaging_objects.h"

namespace hx::test {
namespace {

// Builds small images in memory, passes them through the factory's objects and checks pixels,
// strides and result codes. Tables of refusals make the same call once per case, and some also
// look at what a failed call leaves behind: a null pointer or an object still uninitialised. The
// objects form chains, a flip-rotator or converter reading from the source it was initialised with
// and a palette being tied to one bitmap. PendingFitOf and IndexedPlanOf bring out the state that
// the later GIF coding depends on and that the COM interfaces refuse to give.
TEST_F(ImagingTest, BitmapFromMemoryRefusesBadDescriptions) {
    // 256 bytes, more than the 64 that the 4 x 4 cases need. The wrapped cases describe images far
    // larger than this, so they have to be refused before any pixel is read.
    std::vector<uint8_t> pixels(64 * 4);
    struct Case {
        const char* what;
        UINT width, height, stride, size;
        BYTE* data;
        GUID format;
        HRESULT expected;
    };
    // A 4 x 4 image takes 4 * 4 = 16 bytes a row and 4 * 16 = 64 in all, so a stride of 15 or a
    // size of 63 is one short. In the wrapped cases, 2^30 * 4 and 16384 * 262144 both come to
    // 2^32, which is 0 in 32 bits and would agree with the 0 they declare.
    const Case cases[] = {
        {"null pixels", 4, 4, 16, 64, nullptr, GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"zero width", 0, 4, 16, 64, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"zero height", 4, 0, 16, 64, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"stride below a row", 4, 4, 15, 64, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"buffer short by one byte", 4, 4, 16, 63, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        // 32-bit products that wrapped: 2^30 pixels of 4 bytes, 65536 x 16384 x 4.
        {"wrapped stride", 0x40000000u, 1, 0, 0, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"wrapped size", 65536, 16384, 262144, 0, pixels.data(), GUID_WICPixelFormat32bppRGBA, E_INVALIDARG},
        {"unknown format", 4, 4, 16, 64, pixels.data(), GUID_ContainerFormatGif, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"indices without a palette", 4, 4, 4, 16, pixels.data(), GUID_WICPixelFormat8bppIndexed,
         WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
    };
    for (const Case& c : cases) {
        IWICBitmap* bitmap = reinterpret_cast<IWICBitmap*>(&pixels);  // must be reset to null
        EXPECT_EQ(factory->CreateBitmapFromMemory(c.width, c.height, c.format, c.stride, c.size, c.data, &bitmap),
                  c.expected)
            << c.what;
        EXPECT_EQ(bitmap, nullptr) << c.what;
    }
    // With no place to put the bitmap, the call is refused even though the description is valid.
    EXPECT_EQ(factory->CreateBitmapFromMemory(4, 4, GUID_WICPixelFormat32bppRGBA, 16, 64, pixels.data(), nullptr),
              E_INVALIDARG);
    // A padded stride with exactly enough bytes for the last row is fine.
    ComRef<IWICBitmap> padded;
    // Three strides of 20 and a last row of 16 make 76 bytes: the 4 bytes of padding after the
    // last row need not exist.
    EXPECT_EQ(factory->CreateBitmapFromMemory(4, 4, GUID_WICPixelFormat32bppRGBA, 20, 3 * 20 + 16, pixels.data(),
                                              padded.Put()),
              S_OK);
}

TEST_F(ImagingTest, CopyPixelsChecksRectanglesAndBuffers) {
    // 6 * 5 * 4 = 120 bytes, so the counting values below never wrap and each byte equals its own
    // offset, which makes a misplaced copy show.
    std::vector<uint8_t> pixels(6 * 5 * 4);
    std::iota(pixels.begin(), pixels.end(), 0);
    ComRef<IWICBitmap> bitmap = Bitmap(6, 5, pixels);
    std::vector<uint8_t> out(200, 0xEE);
    // The fields are x, y, width and height. inside covers columns 2 to 4 of rows 1 and 2; outside
    // would end at column 4 + 3 = 7 of an image 6 wide.
    const WICRect inside{2, 1, 3, 2}, outside{4, 0, 3, 1}, negative{-1, 0, 1, 1}, empty{0, 0, 0, 1};
    // Two rows of 3 pixels at 12 bytes each fill exactly 24 bytes. The first comes from offset (1
    // * 6 + 2) * 4 = 32 of the bitmap, the second from (2 * 6 + 2) * 4 = 56.
    EXPECT_EQ(bitmap->CopyPixels(&inside, 12, 24, out.data()), S_OK);
    EXPECT_EQ(out[0], pixels[(1 * 6 + 2) * 4]);
    EXPECT_EQ(out[12], pixels[(2 * 6 + 2) * 4]);
    EXPECT_EQ(out[24], 0xEE) << "nothing past the rectangle";
    EXPECT_EQ(bitmap->CopyPixels(&outside, 12, 12, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&negative, 4, 4, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&empty, 4, 4, out.data()), E_INVALIDARG);
    // Stride and size are checked separately: 11 is below the 12 bytes of a row although 200 bytes
    // are offered, and 23 is below the 24 needed although the stride is right.
    EXPECT_EQ(bitmap->CopyPixels(&inside, 11, 200, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&inside, 12, 23, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 24, 120, nullptr), E_INVALIDARG);

    // Flipped, the same rectangle comes from the rows mirrored about the middle.
    ComRef<IWICBitmapFlipRotator> flip;
    ASSERT_EQ(factory->CreateBitmapFlipRotator(flip.Put()), S_OK);
    ASSERT_EQ(flip->Initialize(bitmap.get(), WICBitmapTransformFlipVertical), S_OK);
    // Wiped, so that bytes left by the unflipped copy cannot pass for flipped ones.
    std::fill(out.begin(), out.end(), 0xEE);
    // Rows 1 and 2 of the flipped image are rows 5 - 1 - 1 = 3 and 5 - 1 - 2 = 2 of the bitmap, so
    // row 3 is expected first.
    EXPECT_EQ(flip->CopyPixels(&inside, 12, 24, out.data()), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
              std::vector<uint8_t>(pixels.begin() + (3 * 6 + 2) * 4, pixels.begin() + (3 * 6 + 5) * 4));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 24),
              std::vector<uint8_t>(pixels.begin() + (2 * 6 + 2) * 4, pixels.begin() + (2 * 6 + 5) * 4));
    EXPECT_EQ(out[24], 0xEE) << "nothing past the rectangle";
    EXPECT_EQ(flip->CopyPixels(&outside, 12, 12, out.data()), E_INVALIDARG);
}

TEST_F(ImagingTest, ConverterSwizzlesToBgraAndLocksGiveRowsAndStride) {
    std::vector<uint8_t> pixels = {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4,  // row 0
                                   5, 6, 7, 8, 9, 10, 11, 12};          // row 1
    ComRef<IWICBitmap> source = Bitmap(2, 2, pixels);
    ComRef<IWICFormatConverter> converter;
    ASSERT_EQ(factory->CreateFormatConverter(converter.Put()), S_OK);
    ASSERT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    // A converter is initialised once: a second call is refused even with the same arguments.
    EXPECT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_WRONGSTATE);
    ComRef<IWICBitmap> converted;
    // A converter has no Lock of its own, so its output is first made into a bitmap.
    ASSERT_EQ(factory->CreateBitmapFromSource(converter.get(), WICBitmapNoCache, converted.Put()), S_OK);
    ComRef<IWICBitmapLock> lock;
    ASSERT_EQ(converted->Lock(nullptr, WICBitmapLockRead, lock.Put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    EXPECT_GE(stride, 8u);
    // The last row counts for its 8 bytes of pixels and not for a whole stride, so two rows take
    // one stride plus 8. The stride itself may be padded, which is why row 1 is found through it
    // below.
    EXPECT_EQ(size, stride + 8);
    // The first and third bytes of each pixel change places and alpha stays: 10 20 30 40 becomes
    // 30 20 10 40.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40, 3, 2, 1, 4}));
    EXPECT_EQ(std::vector<uint8_t>(data + stride, data + stride + 8),
              (std::vector<uint8_t>{7, 6, 5, 8, 11, 10, 9, 12}));
    // Locks only read, so they do not exclude each other; nothing writes a
    // bitmap's pixels once it is made.
    ComRef<IWICBitmapLock> again;
    EXPECT_EQ(converted->Lock(nullptr, WICBitmapLockRead, again.Put()), S_OK);
    ComRef<IWICBitmapLock> writer;
    // The write flag decides: it is refused alone and also together with the read flag, and no
    // lock is handed out.
    EXPECT_EQ(converted->Lock(nullptr, WICBitmapLockWrite, writer.Put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(converted->Lock(nullptr, WICBitmapLockRead | WICBitmapLockWrite, writer.Put()),
              WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_FALSE(writer);
}

TEST_F(ImagingTest, ConverterRefusesWhatItCannotDo) {
    std::vector<uint8_t> pixels(16, 1);
    ComRef<IWICBitmap> source = Bitmap(2, 2, pixels);
    struct Case {
        const char* what;
        GUID target;
        WICBitmapDitherType dither;
        bool palette;
        double alpha;
        HRESULT expected;
    };
    // The threshold is a percentage, so 101 is the first whole number past its range.
    const Case cases[] = {
        {"indexed without a palette", GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeErrorDiffusion, false, 0,
         WINCODEC_ERR_PALETTEUNAVAILABLE},
        {"alpha threshold out of range", GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, false, 101,
         E_INVALIDARG},
        {"unknown target", GUID_ContainerFormatGif, WICBitmapDitherTypeNone, false, 0,
         WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
    };
    for (const Case& c : cases) {
        ComRef<IWICPalette> palette;
        if (c.palette) factory->CreatePalette(palette.Put());
        ComRef<IWICFormatConverter> converter;
        ASSERT_EQ(factory->CreateFormatConverter(converter.Put()), S_OK);
        EXPECT_EQ(converter->Initialize(source.get(), c.target, c.dither, palette.get(), c.alpha,
                                        WICBitmapPaletteTypeCustom),
                  c.expected)
            << c.what;
        // A refused Initialize must leave the converter as it was, so asking for its size still
        // finds it uninitialised.
        UINT w = 0, h = 0;
        EXPECT_EQ(converter->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED) << c.what;
    }
    ComRef<IWICFormatConverter> converter;
    factory->CreateFormatConverter(converter.Put());
    EXPECT_EQ(converter->Initialize(nullptr, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom),
              E_INVALIDARG);
}

// A palette only records what it is to be fitted to; the GIF encoder fits
// it as it codes the frame, so it has no colours to give out.
TEST_F(ImagingTest, PaletteTakesTwoTo256ColoursAndGivesNoneOut) {
    std::vector<uint8_t> pixels(16, 0xFF);
    ComRef<IWICBitmap> bitmap = Bitmap(2, 2, pixels);
    ComRef<IWICPalette> palette;
    ASSERT_EQ(factory->CreatePalette(palette.Put()), S_OK);
    // 1 and 257 lie just outside the accepted range of 2 to 256.
    EXPECT_EQ(palette->InitializeFromBitmap(bitmap.get(), 1, TRUE), E_INVALIDARG);
    EXPECT_EQ(palette->InitializeFromBitmap(bitmap.get(), 257, FALSE), E_INVALIDARG);
    EXPECT_EQ(palette->InitializeFromBitmap(nullptr, 256, TRUE), E_INVALIDARG);
    ASSERT_EQ(palette->InitializeFromBitmap(bitmap.get(), 256, TRUE), S_OK);
    PendingFit fit;
    // Reads back what the palette recorded. 256 colours were asked for with the transparent flag
    // set, so 255 are left to fit.
    ASSERT_TRUE(PendingFitOf(palette.get(), &fit));
    EXPECT_EQ(fit.colours, 255u) << "one entry is left for the transparent one";
    UINT count = 7;
    WICColor colours[256];
    EXPECT_EQ(palette->GetColorCount(&count), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(palette->GetColors(256, colours, &count), WINCODEC_ERR_PALETTEUNAVAILABLE);
    // A null pointer is reported as a bad argument, not as a palette without colours.
    EXPECT_EQ(palette->GetColorCount(nullptr), E_INVALIDARG);
}

// A converter to indices is the GIF encoder's plan for a frame: it takes
// only a palette still to be fitted to the very pixels it converts, in
// place, and gives out neither indices nor colours of its own. Whatever
// else it is asked to convert is refused before anything is read.
TEST_F(ImagingTest, ConverterToIndicesTakesOnlyAPaletteFittedToItsOwnPixels) {
    // Top row red, bottom row blue.
    std::vector<uint8_t> pixels = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    // The same bytes in a second bitmap: a palette fitted to that one is refused below, so equal
    // content is not enough and the pixels have to be the very same ones.
    std::vector<uint8_t> otherPixels = pixels;
    ComRef<IWICBitmap> bitmap = Bitmap(2, 2, pixels);
    ComRef<IWICBitmap> other = Bitmap(2, 2, otherPixels);
    ComRef<IWICBitmapFlipRotator> flip;
    ASSERT_EQ(factory->CreateBitmapFlipRotator(flip.Put()), S_OK);
    ASSERT_EQ(flip->Initialize(bitmap.get(), WICBitmapTransformFlipVertical), S_OK);
    // A source of the right format that has no pixels in place.
    ComRef<IWICFormatConverter> copying;
    ASSERT_EQ(factory->CreateFormatConverter(copying.Put()), S_OK);
    ASSERT_EQ(copying->Initialize(bitmap.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom),
              S_OK);

    // Says which bitmap the palette is initialised from. kNever still passes a palette, only one
    // without a fit, which gives a different error from passing no palette at all.
    enum class Fitted { kToTheBitmap, kToAnotherBitmap, kNever };
    struct Case {
        const char* what;
        IWICBitmapSource* source;
        Fitted fitted;
        HRESULT expected;
    };
    const Case cases[] = {
        {"flipped, fitted to its bitmap", flip.get(), Fitted::kToTheBitmap, S_OK},
        {"the bitmap itself", bitmap.get(), Fitted::kToTheBitmap, S_OK},
        {"fitted to another bitmap", flip.get(), Fitted::kToAnotherBitmap, WINCODEC_ERR_UNSUPPORTEDOPERATION},
        {"a palette never fitted", bitmap.get(), Fitted::kNever, WINCODEC_ERR_UNSUPPORTEDOPERATION},
        {"a source without pixels in place", copying.get(), Fitted::kToTheBitmap, WINCODEC_ERR_UNSUPPORTEDOPERATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComRef<IWICPalette> palette;
        ASSERT_EQ(factory->CreatePalette(palette.Put()), S_OK);
        if (c.fitted != Fitted::kNever) {
            // For the copying converter this is the bitmap underneath it, so the fit is no reason
            // for the refusal; what counts is that its source has no pixels in place.
            IWICBitmap* fittedTo = c.fitted == Fitted::kToTheBitmap ? bitmap.get() : other.get();
            ASSERT_EQ(palette->InitializeFromBitmap(fittedTo, 256, TRUE), S_OK);
        }
        ComRef<IWICFormatConverter> converter;
        ASSERT_EQ(factory->CreateFormatConverter(converter.Put()), S_OK);
        EXPECT_EQ(converter->Initialize(c.source, GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeErrorDiffusion,
                                        palette.get(), 0.0, WICBitmapPaletteTypeFixedHalftone216),
                  c.expected);
        IndexedPlan plan;
        // A plan can be had exactly when Initialize succeeded; a refused converter must not offer
        // one.
        EXPECT_EQ(IndexedPlanOf(converter.get(), &plan), c.expected == S_OK);
        if (c.expected != S_OK) continue;
        // The encoder reads the pixels in place: flipped, from the bottom row up.
        EXPECT_EQ(plan.colours, 255u);
        EXPECT_EQ(plan.pixels.width, 2u);
        EXPECT_EQ(plan.pixels.height, 2u);
        const bool flipped = c.source == flip.get();
        // A row is 2 * 4 = 8 bytes. Flipped, data points at the last row and the stride steps back
        // by 8. data[2] is the blue byte of the first pixel reached: 255 in the blue bottom row, 0
        // in the red top one.
        EXPECT_EQ(plan.pixels.stride, flipped ? -8 : 8);
        EXPECT_EQ(plan.pixels.data[2], flipped ? 255 : 0) << "blue comes first when flipped";
        uint8_t indices[4] = {};
        // Four bytes hold 2 x 2 indices at a stride of 2, so the buffer is large enough and the
        // refusal is not about its size.
        EXPECT_EQ(converter->CopyPixels(nullptr, 2, 4, indices), WINCODEC_ERR_UNSUPPORTEDOPERATION);
        EXPECT_EQ(converter->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    }
    IndexedPlan plan;
    EXPECT_FALSE(IndexedPlanOf(copying.get(), &plan)) << "a converter to RGBA";
    EXPECT_FALSE(IndexedPlanOf(bitmap.get(), &plan)) << "not a converter";
    ComRef<IWICBitmapFlipRotator> overCopy;
    ASSERT_EQ(factory->CreateBitmapFlipRotator(overCopy.Put()), S_OK);
    // A flip-rotator also needs a source whose pixels are in place, so flipping has to come before
    // conversion: a converter over a flip is accepted above, a flip over a converter is not.
    EXPECT_EQ(overCopy->Initialize(copying.get(), WICBitmapTransformFlipVertical), WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

}  // namespace
}  // namespace hx::test
