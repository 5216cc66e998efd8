// LZW streams written with our blocks, decoded by giflib (and once by
// ffmpeg): every index must come back, whatever the size, code size, chunking
// and however often the code table fills up.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gif/gif_blocks.h"
#include "gif/lzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    uint16_t width, height;
    int minCodeSize;
    Bytes indices;
};

std::vector<uint32_t> TestPalette(int minCodeSize) {
    std::vector<uint32_t> palette(size_t{1} << minCodeSize);
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = 0xFF000000u | static_cast<uint32_t>((i * 37) & 255) << 16 |
                     static_cast<uint32_t>((i * 101) & 255) << 8 | static_cast<uint32_t>((i * 13 + 5) & 255);
    return palette;
}

// Feeds every index at once through Begin, Encode and Finish.
constexpr size_t kAllAtOnce = 0;
// Codes the whole picture with Code(), which picks between its streams.
constexpr size_t kShorterStream = SIZE_MAX;

// A whole one-frame GIF, its indices fed rowsPerCall rows at a time.
Bytes WriteGif(const Picture& p, size_t rowsPerCall, hx::gif::LzwEncoder& lzw) {
    Bytes out;
    hx::gif::AppendHeader(out);
    hx::gif::AppendLogicalScreenDescriptor(out, p.width, p.height);
    const uint8_t id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const uint8_t loop[] = {3, 1, 0, 0, 0};
    hx::gif::AppendApplicationExtension(out, id, sizeof id, loop, sizeof loop);
    hx::gif::AppendGraphicControlExtension(out, 4, 1, -1);
    const auto palette = TestPalette(p.minCodeSize);
    const int bits = hx::gif::ColourTableBits(palette.size());
    hx::gif::AppendImageDescriptor(out, 0, 0, p.width, p.height, bits, false);
    hx::gif::AppendColourTable(out, palette.data(), palette.size(), size_t{2} << bits);
    if (rowsPerCall == kShorterStream) {
        lzw.Code(p.minCodeSize, p.indices.data(), p.indices.size(), &out);
        hx::gif::AppendTrailer(out);
        return out;
    }
    lzw.Begin(p.minCodeSize, &out);
    if (rowsPerCall == kAllAtOnce) {
        lzw.Encode(p.indices.data(), p.indices.size());
    } else {
        for (size_t y = 0; y < p.height; y += rowsPerCall) {
            const size_t rows = std::min<size_t>(rowsPerCall, p.height - y);
            lzw.Encode(p.indices.data() + y * p.width, rows * p.width);
        }
    }
    lzw.Finish();
    hx::gif::AppendTrailer(out);
    return out;
}

struct Reader {
    const Bytes* bytes;
    size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length), r->bytes->size() - r->pos);
    std::memcpy(buffer, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// Decodes with giflib; returns the raster of the single image.
Bytes DecodeWithGiflib(const Bytes& file, uint16_t width, uint16_t height) {
    Reader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    EXPECT_NE(nullptr, gif) << GifErrorString(error);
    if (gif == nullptr) return {};
    Bytes raster;
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
    } else if (gif->ImageCount != 1) {
        ADD_FAILURE() << gif->ImageCount << " images";
    } else {
        EXPECT_EQ(width, gif->SWidth);
        EXPECT_EQ(height, gif->SHeight);
        const SavedImage& image = gif->SavedImages[0];
        EXPECT_EQ(width, image.ImageDesc.Width);
        EXPECT_EQ(height, image.ImageDesc.Height);
        EXPECT_NE(nullptr, image.ImageDesc.ColorMap);
        raster.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(width) * height);
    }
    DGifCloseFile(gif, &error);
    return raster;
}

// The image data after the colour table: code size byte, then sub-blocks of
// 1..255 bytes and the terminator, which must be followed by the trailer.
void ExpectWellFormedImageData(const Bytes& file, const Picture& p) {
    const size_t tableBytes = 3 * (size_t{2} << hx::gif::ColourTableBits(size_t{1} << p.minCodeSize));
    const size_t start = 6 + 7 + 19 + 8 + 10 + tableBytes;
    ASSERT_LT(start, file.size());
    EXPECT_EQ(p.minCodeSize, file[start]);
    EXPECT_EQ(0x3B, file.back());
    EXPECT_TRUE(hx::gif::IsSubBlockSequence(file.data() + start + 1, file.size() - start - 2));
}

Picture RandomPicture(uint16_t w, uint16_t h, int minCodeSize, int symbols, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p{w, h, minCodeSize, Bytes(static_cast<size_t>(w) * h)};
    for (auto& v : p.indices) v = static_cast<uint8_t>(rng() % static_cast<uint32_t>(symbols));
    return p;
}

TEST(GifLzw, RoundTripsThroughGiflib) {
    struct Case {
        const char* name;
        uint16_t width, height;
        int minCodeSize, symbols;
    };
    const Case cases[] = {
        {"1x1, code size 2", 1, 1, 2, 4},
        {"1x1, code size 8", 1, 1, 8, 256},
        {"1xN", 1, 700, 2, 3},
        {"Nx1", 700, 1, 8, 256},
        {"random bytes, table refills many times", 160, 120, 8, 256},
        {"two bits, table refills", 200, 150, 2, 4},
        {"few symbols, long strings", 300, 200, 8, 3},
        {"single colour", 256, 256, 8, 1},
        {"code size 3", 97, 61, 3, 8},
        {"code size 5", 61, 97, 5, 32},
        {"code size 7", 128, 80, 7, 128},
    };
    hx::gif::LzwEncoder lzw;  // reused on purpose: each Begin starts afresh
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = RandomPicture(c.width, c.height, c.minCodeSize, c.symbols, seed++);
        const Bytes file = WriteGif(p, 0, lzw);
        ExpectWellFormedImageData(file, p);
        EXPECT_EQ(p.indices, DecodeWithGiflib(file, c.width, c.height));
    }
}

TEST(GifLzw, StructuredImagesRoundTrip) {
    // Gradients and stripes build long chains of codes, unlike noise.
    hx::gif::LzwEncoder lzw;
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        Picture p{320, 200, 8, Bytes(320 * 200)};
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x)
                p.indices[y * 320 + x] = static_cast<uint8_t>(pattern == 0   ? x
                                                              : pattern == 1 ? (x / 8 + y / 8) & 1
                                                                             : (x * y) >> 6);
        const Bytes file = WriteGif(p, 0, lzw);
        EXPECT_EQ(p.indices, DecodeWithGiflib(file, 320, 200));
    }
}

// Every length from 1 up past the first table reset, so each code width
// change and each reset falls at every position relative to the input's end.
TEST(GifLzw, EveryLengthAroundCodeWidthChanges) {
    hx::gif::LzwEncoder lzw;
    for (int minCodeSize : {2, 8}) {
        const int symbols = 1 << minCodeSize;
        std::vector<uint16_t> lengths;
        for (uint16_t n = 1; n <= 300; ++n) lengths.push_back(n);
        for (uint16_t n = 3900; n <= 4700; n += 7) lengths.push_back(n);
        for (uint16_t n : lengths) {
            const Picture p = RandomPicture(n, 1, minCodeSize, symbols, n * 31u + static_cast<uint32_t>(minCodeSize));
            const Bytes decoded = DecodeWithGiflib(WriteGif(p, 0, lzw), n, 1);
            ASSERT_EQ(p.indices, decoded) << "code size " << minCodeSize << ", " << n << " pixels";
        }
    }
}

TEST(GifLzw, ChunkedEncodingGivesTheSameBytes) {
    const Picture p = RandomPicture(123, 77, 8, 40, 5);
    hx::gif::LzwEncoder lzw;
    const Bytes whole = WriteGif(p, 0, lzw);
    for (size_t rows : {1u, 2u, 10u, 77u}) EXPECT_EQ(whole, WriteGif(p, rows, lzw)) << rows << " rows per call";
    // Empty calls change nothing either.
    Bytes a, b;
    lzw.Begin(8, &a);
    lzw.Encode(p.indices.data(), 500);
    lzw.Finish();
    lzw.Begin(8, &b);
    lzw.Encode(p.indices.data(), 0);
    lzw.Encode(p.indices.data(), 200);
    lzw.Encode(p.indices.data() + 200, 0);
    lzw.Encode(p.indices.data() + 200, 300);
    lzw.Finish();
    EXPECT_EQ(a, b);
}

TEST(GifLzw, IndicesBeyondTheCodeSizeAreMasked) {
    Picture p = RandomPicture(50, 40, 2, 256, 9);
    hx::gif::LzwEncoder lzw;
    const Bytes decoded = DecodeWithGiflib(WriteGif(p, 0, lzw), 50, 40);
    ASSERT_EQ(p.indices.size(), decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(p.indices[i] & 3, decoded[i]) << i;
}

TEST(GifLzw, MisuseIsHarmless) {
    hx::gif::LzwEncoder lzw;
    const uint8_t data[4] = {1, 2, 3, 4};
    lzw.Encode(data, 4);  // before Begin
    lzw.Finish();
    lzw.Begin(8, nullptr);
    lzw.Encode(data, 4);
    lzw.Finish();
    Bytes out;
    lzw.Begin(99, &out);  // clamped to 8
    lzw.Encode(nullptr, 10);
    lzw.Finish();
    lzw.Finish();  // a second Finish adds nothing
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(8, out[0]);
    EXPECT_TRUE(hx::gif::IsSubBlockSequence(out.data() + 1, out.size() - 1));
    Bytes small;
    lzw.Begin(0, &small);  // clamped to 2
    lzw.Finish();
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(2, small[0]);
}

// ffmpeg's GIF decoder, a second opinion: the decoded colours must be the
// palette entries of our indices.
TEST(GifLzw, FfmpegDecodesTheSameColours) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    const Picture p = RandomPicture(90, 70, 8, 256, 21);
    hx::gif::LzwEncoder lzw;
    const Bytes file = WriteGif(p, 0, lzw);
    const std::string path = testing::TempDir() + "kernel_lzw_ffmpeg_" + std::to_string(::getpid()) + ".gif";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(file.size(), std::fwrite(file.data(), 1, file.size(), f));
    std::fclose(f);
    const std::string command =
        "ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    Bytes rgb(90 * 70 * 3 + 1);
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
    pclose(pipe);
    std::remove(path.c_str());
    ASSERT_EQ(90u * 70u * 3u, got);
    const auto palette = TestPalette(8);
    for (size_t i = 0; i < p.indices.size(); ++i) {
        const uint32_t c = palette[p.indices[i]];
        ASSERT_EQ(static_cast<uint8_t>(c >> 16), rgb[3 * i]) << i;
        ASSERT_EQ(static_cast<uint8_t>(c >> 8), rgb[3 * i + 1]) << i;
        ASSERT_EQ(static_cast<uint8_t>(c), rgb[3 * i + 2]) << i;
    }
}

}  // namespace

namespace {

size_t EncodedBytes(const Bytes& indices, int minCodeSize, hx::gif::LzwEncoder& lzw) {
    Bytes out;
    lzw.Begin(minCodeSize, &out);
    lzw.Encode(indices.data(), indices.size());
    lzw.Finish();
    return out.size();
}

}  // namespace

// A long run of one index costs about as few codes as LZW allows (a string
// grows by one index a code), also after noise has filled the table: a full
// table that stops paying is cleared, one that still pays is kept.
TEST(GifLzw, LongRunsCostFewCodesWhereverTheyFall) {
    const uint16_t w = 640, h = 360;
    const size_t frame = size_t{w} * h;
    const Picture noise = RandomPicture(w, 40, 8, 256, 77);
    struct Case {
        const char* name;
        Bytes before;  // indices ahead of the run
        size_t limit;  // bytes the run may add
    };
    const Case cases[] = {
        {"a frame of one index", {}, 1000},
        {"after a table filled by noise", noise.indices, 1500},
    };
    hx::gif::LzwEncoder lzw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p{w, static_cast<uint16_t>(h + c.before.size() / w), 8, c.before};
        p.indices.resize(c.before.size() + frame, 0);
        const size_t added = EncodedBytes(p.indices, 8, lzw) - EncodedBytes(c.before, 8, lzw);
        EXPECT_LT(added, c.limit) << added;
        const Bytes file = WriteGif(p, 0, lzw);
        EXPECT_EQ(p.indices, DecodeWithGiflib(file, p.width, p.height));
    }
    // Noise after a run: the run's long strings do not keep the table from
    // serving the noise as well as it would have without them.
    Picture mixed{w, 80, 8, Bytes(frame / 9, 0)};
    const Picture tail = RandomPicture(w, 80, 8, 16, 78);
    mixed.indices.insert(mixed.indices.end(), tail.indices.begin(), tail.indices.end());
    mixed.indices.resize(size_t{w} * 80 * 2);
    mixed.height = 160;
    const Bytes file = WriteGif(mixed, 0, lzw);
    EXPECT_EQ(mixed.indices, DecodeWithGiflib(file, mixed.width, mixed.height));
    EXPECT_LT(EncodedBytes(mixed.indices, 8, lzw),
              EncodedBytes(Bytes(mixed.indices.begin() + frame / 9, mixed.indices.end()), 8, lzw) + 1100);
}

// A page of text under a band of noise: the table that fills on the noise
// still pays on the text (so it is kept), yet one cleared when it fills
// learns the glyphs and codes the page in fewer bytes. Code() takes that
// stream there, and the kept one where a run after noise pays for keeping.
TEST(GifLzw, CodeTakesTheShorterOfKeepingAndClearingAFullTable) {
    const uint16_t w = 640, h = 360;
    std::mt19937 rng(7);
    std::vector<Bytes> glyphs(60, Bytes(60));
    for (Bytes& g : glyphs)
        for (uint8_t& v : g) v = rng() % 4 == 0 ? static_cast<uint8_t>(1 + rng() % 3) : 0;
    Picture page{w, h, 8, Bytes(size_t{w} * h, 0)};
    for (size_t i = 0; i < size_t{w} * 10; ++i) page.indices[i] = static_cast<uint8_t>(16 + rng() % 16);
    for (size_t line = 1; line * 14 + 12 < h; ++line)
        for (size_t x = 4; x + 10 < w; x += 7) {
            const Bytes& g = glyphs[rng() % glyphs.size()];
            for (size_t y = 0; y < 10; ++y)
                for (size_t i = 0; i < 6; ++i) page.indices[(line * 14 + 2 + y) * w + x + i] = g[y * 6 + i];
        }
    Picture run{w, 200, 8, RandomPicture(w, 40, 8, 256, 77).indices};
    run.indices.resize(size_t{w} * run.height, 0);
    struct Case {
        const char* name;
        const Picture* picture;
        double mostOfKept;  // the share of the kept stream's bytes Code() may take
    } cases[] = {{"text under noise", &page, 0.92}, {"a run after noise", &run, 1.0}};
    hx::gif::LzwEncoder lzw;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes kept = WriteGif(*c.picture, kAllAtOnce, lzw);
        const Bytes shorter = WriteGif(*c.picture, kShorterStream, lzw);
        EXPECT_LE(static_cast<double>(shorter.size()), c.mostOfKept * static_cast<double>(kept.size()))
            << shorter.size() << " bytes against " << kept.size();
        ExpectWellFormedImageData(shorter, *c.picture);
        EXPECT_EQ(c.picture->indices, DecodeWithGiflib(shorter, c.picture->width, c.picture->height));
    }
    // Wherever the table first fills, the two streams share their bytes up
    // to there: every length around the first filling decodes.
    for (size_t n = 3800; n <= 5200; n += 3) {
        const Picture p = RandomPicture(static_cast<uint16_t>(n), 1, 8, 256, static_cast<uint32_t>(n));
        ASSERT_EQ(p.indices, DecodeWithGiflib(WriteGif(p, kShorterStream, lzw), p.width, 1)) << n << " pixels";
    }
}
