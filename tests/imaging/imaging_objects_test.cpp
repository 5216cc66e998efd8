// Bitmaps, flip-rotator, palette and format converter of the imaging stand-in.
#include <algorithm>
#include <numeric>

#include "imaging_fixture.h"
#include "kernels/palette_fit.h"

namespace hx::test {
namespace {

TEST_F(ImagingTest, BitmapFromMemoryRefusesBadDescriptions) {
    std::vector<uint8_t> pixels(64 * 4);
    struct Case {
        const char* what;
        UINT width, height, stride, size;
        BYTE* data;
        GUID format;
        HRESULT expected;
    };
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
    };
    for (const Case& c : cases) {
        IWICBitmap* bitmap = reinterpret_cast<IWICBitmap*>(&pixels);  // must be reset to null
        EXPECT_EQ(factory->CreateBitmapFromMemory(c.width, c.height, c.format, c.stride, c.size, c.data, &bitmap),
                  c.expected)
            << c.what;
        EXPECT_EQ(bitmap, nullptr) << c.what;
    }
    EXPECT_EQ(factory->CreateBitmapFromMemory(4, 4, GUID_WICPixelFormat32bppRGBA, 16, 64, pixels.data(), nullptr),
              E_INVALIDARG);
    // A padded stride with exactly enough bytes for the last row is fine.
    ComRef<IWICBitmap> padded;
    EXPECT_EQ(factory->CreateBitmapFromMemory(4, 4, GUID_WICPixelFormat32bppRGBA, 20, 3 * 20 + 16, pixels.data(),
                                              padded.Put()),
              S_OK);
}

TEST_F(ImagingTest, CopyPixelsChecksRectanglesAndBuffers) {
    std::vector<uint8_t> pixels(6 * 5 * 4);
    std::iota(pixels.begin(), pixels.end(), 0);
    ComRef<IWICBitmap> bitmap = Bitmap(6, 5, pixels);
    std::vector<uint8_t> out(200, 0xEE);
    const WICRect inside{2, 1, 3, 2}, outside{4, 0, 3, 1}, negative{-1, 0, 1, 1}, empty{0, 0, 0, 1};
    EXPECT_EQ(bitmap->CopyPixels(&inside, 12, 24, out.data()), S_OK);
    EXPECT_EQ(out[0], pixels[(1 * 6 + 2) * 4]);
    EXPECT_EQ(out[12], pixels[(2 * 6 + 2) * 4]);
    EXPECT_EQ(out[24], 0xEE) << "nothing past the rectangle";
    EXPECT_EQ(bitmap->CopyPixels(&outside, 12, 12, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&negative, 4, 4, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&empty, 4, 4, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&inside, 11, 200, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&inside, 12, 23, out.data()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 24, 120, nullptr), E_INVALIDARG);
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
    EXPECT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_WRONGSTATE);
    ComRef<IWICBitmap> converted;
    ASSERT_EQ(factory->CreateBitmapFromSource(converter.get(), WICBitmapNoCache, converted.Put()), S_OK);
    ComRef<IWICBitmapLock> lock;
    ASSERT_EQ(converted->Lock(nullptr, WICBitmapLockRead, lock.Put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    EXPECT_GE(stride, 8u);
    EXPECT_EQ(size, stride + 8);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40, 3, 2, 1, 4}));
    EXPECT_EQ(std::vector<uint8_t>(data + stride, data + stride + 8),
              (std::vector<uint8_t>{7, 6, 5, 8, 11, 10, 9, 12}));
    ComRef<IWICBitmapLock> writer;
    EXPECT_EQ(converted->Lock(nullptr, WICBitmapLockWrite, writer.Put()), WINCODEC_ERR_ALREADYLOCKED);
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
        UINT w = 0, h = 0;
        EXPECT_EQ(converter->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED) << c.what;
    }
    ComRef<IWICFormatConverter> converter;
    factory->CreateFormatConverter(converter.Put());
    EXPECT_EQ(converter->Initialize(nullptr, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom),
              E_INVALIDARG);
}

TEST_F(ImagingTest, PaletteTakesFewColoursExactlyPlusTransparent) {
    std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255};
    ComRef<IWICBitmap> bitmap = Bitmap(2, 2, pixels);
    ComRef<IWICPalette> palette;
    ASSERT_EQ(factory->CreatePalette(palette.Put()), S_OK);
    ASSERT_EQ(palette->InitializeFromBitmap(bitmap.get(), 256, TRUE), S_OK);
    UINT count = 0;
    ASSERT_EQ(palette->GetColorCount(&count), S_OK);
    ASSERT_EQ(count, 4u);
    WICColor colours[256];
    ASSERT_EQ(palette->GetColors(256, colours, &count), S_OK);
    std::vector<WICColor> fitted(colours, colours + 3);
    std::sort(fitted.begin(), fitted.end());
    EXPECT_EQ(fitted, (std::vector<WICColor>{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}));
    EXPECT_EQ(colours[3] >> 24, 0u) << "the transparent entry";
    EXPECT_EQ(palette->InitializeFromBitmap(bitmap.get(), 1, TRUE), E_INVALIDARG);
    EXPECT_EQ(palette->InitializeFromBitmap(bitmap.get(), 257, FALSE), E_INVALIDARG);
    EXPECT_EQ(palette->InitializeFromBitmap(nullptr, 256, TRUE), E_INVALIDARG);
}

// A palette fitted when its colours are first asked for answers as the fit
// of its bitmap does, whoever asks first: the palette or a converter.
TEST_F(ImagingTest, PaletteAnswersAsTheFitOfItsBitmap) {
    const UINT w = 64, h = 48;
    std::vector<uint8_t> pixels(size_t{w} * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    ComRef<IWICBitmap> bitmap = Bitmap(w, h, pixels);
    uint32_t fitted[256];
    const size_t n = hx::kernels::FitPalette_ref(pixels.data(), w * 4, w, h, 255, fitted);
    ASSERT_GT(n, 100u) << "more colours than fit exactly";
    for (bool throughConverter : {false, true}) {
        SCOPED_TRACE(throughConverter ? "a converter reads it first" : "read directly");
        ComRef<IWICPalette> palette;
        ASSERT_EQ(factory->CreatePalette(palette.Put()), S_OK);
        ASSERT_EQ(palette->InitializeFromBitmap(bitmap.get(), 256, TRUE), S_OK);
        ComRef<IWICPalette> answer = palette;
        if (throughConverter) {
            ComRef<IWICFormatConverter> converter;
            factory->CreateFormatConverter(converter.Put());
            ASSERT_EQ(converter->Initialize(bitmap.get(), GUID_WICPixelFormat8bppIndexed,
                                            WICBitmapDitherTypeErrorDiffusion, palette.get(), 0.0,
                                            WICBitmapPaletteTypeFixedHalftone216),
                      S_OK);
            factory->CreatePalette(answer.Put());
            ASSERT_EQ(converter->CopyPalette(answer.get()), S_OK);
        }
        UINT count = 0;
        ASSERT_EQ(answer->GetColorCount(&count), S_OK);
        ASSERT_EQ(count, n + 1);
        WICColor colours[256];
        ASSERT_EQ(answer->GetColors(256, colours, &count), S_OK);
        EXPECT_EQ(std::vector<WICColor>(colours, colours + n), std::vector<WICColor>(fitted, fitted + n));
        EXPECT_EQ(colours[n], 0u) << "the transparent entry";
    }
}

TEST_F(ImagingTest, FlippedIndexedFrameUsesOnlyOpaqueEntries) {
    // Top row red, bottom row blue; the flip puts blue first.
    std::vector<uint8_t> pixels = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ComRef<IWICBitmap> bitmap = Bitmap(2, 2, pixels);
    ComRef<IWICBitmapFlipRotator> flip;
    ASSERT_EQ(factory->CreateBitmapFlipRotator(flip.Put()), S_OK);
    ASSERT_EQ(flip->Initialize(bitmap.get(), WICBitmapTransformFlipVertical), S_OK);
    ComRef<IWICPalette> palette;
    factory->CreatePalette(palette.Put());
    ASSERT_EQ(palette->InitializeFromBitmap(bitmap.get(), 256, TRUE), S_OK);
    ComRef<IWICFormatConverter> converter;
    factory->CreateFormatConverter(converter.Put());
    ASSERT_EQ(converter->Initialize(flip.get(), GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeErrorDiffusion,
                                    palette.get(), 0.0, WICBitmapPaletteTypeFixedHalftone216),
              S_OK);
    uint8_t indices[4];
    ASSERT_EQ(converter->CopyPixels(nullptr, 2, 4, indices), S_OK);
    WICColor colours[256];
    UINT count = 0;
    palette->GetColors(256, colours, &count);
    for (int i = 0; i < 4; ++i) {
        ASSERT_LT(indices[i], count);
        EXPECT_EQ(colours[indices[i]], i < 2 ? 0xFF0000FFu : 0xFFFF0000u) << i;
    }
    // A part of the image is cut from the whole result.
    const WICRect bottomRight{1, 1, 1, 1};
    uint8_t one = 0xEE;
    ASSERT_EQ(converter->CopyPixels(&bottomRight, 1, 1, &one), S_OK);
    EXPECT_EQ(one, indices[3]);
}

}  // namespace
}  // namespace hx::test
