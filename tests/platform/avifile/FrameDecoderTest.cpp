// Tests of the DIB frame decoder and of DrawDib: hand-built frames at every
// depth, RLE8/RLE4 samples with a comment on each run, ffmpeg as the judge of
// the RLE and raw-video pixels, a table of malformed samples, the kept
// malformed inputs, and DrawDib drawing into a QImage.
#include "AviFile.h"
#include "DrawDib.h"
#include "ExerciseFrameDecoder.h"
#include "FrameDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void putFourcc(Bytes& b, const char* cc)
{
    b.insert(b.end(), cc, cc + 4);
}

// A stream format: a BITMAPINFOHEADER (biSize 40 unless asked otherwise),
// then `after` as little-endian DWORDs: colour-table entries written as
// 0xRRGGBB come out as RGBQUADs (blue first), channel masks as masks.
Bytes makeFormat(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                 const std::vector<std::uint32_t>& after = {}, std::uint32_t clrUsed = 0,
                 std::uint32_t biSize = 40, std::uint32_t sizeImage = 0)
{
    Bytes f;
    put32(f, biSize);
    put32(f, std::uint32_t(width));
    put32(f, std::uint32_t(height));
    put16(f, 1);     // biPlanes
    put16(f, std::uint32_t(bits));
    put32(f, compression);
    put32(f, sizeImage);
    put32(f, 2835);  // biXPelsPerMeter (72 dpi)
    put32(f, 2835);  // biYPelsPerMeter
    put32(f, clrUsed);
    put32(f, 0);     // biClrImportant
    f.resize(biSize, 0);
    for (std::uint32_t v : after)
        put32(f, v);
    return f;
}

// A decoded packed DIB and how to read its pixels.
struct Frame {
    BITMAPINFOHEADER h{};
    Bytes bytes;

    std::size_t stride() const { return (std::size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4; }
    const std::uint8_t* bits() const { return bytes.data() + 40 + 4 * std::size_t(h.biClrUsed); }
    const std::uint8_t* row(int yFromTop) const
    {
        return bits() + std::size_t(h.biHeight - 1 - yFromTop) * stride();
    }
    int index(int x, int yFromTop) const
    {
        const std::uint8_t* r = row(yFromTop);
        switch (h.biBitCount) {
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x & 1) ? r[x / 2] & 0x0F : r[x / 2] >> 4;
        case 8: return r[x];
        default: return -1;
        }
    }
    // The colour (0xRRGGBB) of the pixel at column x, row y counted from the top.
    std::uint32_t colour(int x, int yFromTop) const
    {
        const std::uint8_t* p;
        if (h.biBitCount <= 8) {
            const int i = index(x, yFromTop);
            EXPECT_LT(std::uint32_t(i), h.biClrUsed) << "index outside the colour table";
            p = bytes.data() + 40 + 4 * i;
        } else {
            p = row(yFromTop) + std::size_t(x) * (h.biBitCount / 8);
        }
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    std::vector<int> indexes() const
    {
        std::vector<int> v;
        for (int y = 0; y < h.biHeight; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                v.push_back(index(x, y));
        return v;
    }
    std::vector<std::uint32_t> colours() const
    {
        std::vector<std::uint32_t> v;
        for (int y = 0; y < h.biHeight; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                v.push_back(colour(x, y));
        return v;
    }
    // Top-down BGR24 rows without padding, as ffmpeg's rawvideo output.
    QByteArray bgr24() const
    {
        QByteArray out;
        for (std::uint32_t c : colours()) {
            out.append(char(c));
            out.append(char(c >> 8));
            out.append(char(c >> 16));
        }
        return out;
    }
};

Frame toFrame(Bytes bytes)
{
    Frame f;
    std::memcpy(&f.h, bytes.data(), sizeof f.h);
    f.bytes = std::move(bytes);
    return f;
}

std::optional<Frame> decode(const Bytes& format, const Bytes& data)
{
    Bytes out;
    if (!avifile::DecodeFrame(format.data(), format.size(), data.data(), data.size(), out))
        return std::nullopt;
    return toFrame(std::move(out));
}

// What every decoded frame must look like whatever its input.
void expectWellFormed(const Frame& f)
{
    EXPECT_EQ(f.h.biSize, 40u);
    EXPECT_GT(f.h.biHeight, 0) << "rows are bottom-up";
    EXPECT_EQ(f.h.biPlanes, 1);
    EXPECT_EQ(f.h.biCompression, BI_RGB);
    EXPECT_EQ(f.h.biSizeImage, f.stride() * std::size_t(f.h.biHeight));
    EXPECT_EQ(f.h.biClrUsed, f.h.biBitCount <= 8 ? 1u << f.h.biBitCount : 0u);
    EXPECT_EQ(f.bytes.size(), 40 + 4 * std::size_t(f.h.biClrUsed) + f.h.biSizeImage);
}

// ---------------------------------------------------------------------------
// Uncompressed frames

TEST(FrameDecoder, Uncompressed8BitFrameKeepsItsIndexesAndTable)
{
    // 3x2, 8 bits, 4 colours stated; rows bottom-up, each padded from 3 to 4 bytes.
    const Bytes format = makeFormat(3, 2, 8, BI_RGB, {kBlack, kRed, kGreen, kBlue}, 4);
    const Bytes data = {
        1, 2, 3, 0,  // bottom row: red, green, blue, padding
        3, 0, 1, 0,  // top row: blue, black, red, padding
    };
    auto f = decode(format, data);
    ASSERT_TRUE(f);
    expectWellFormed(*f);
    EXPECT_EQ(f->h.biWidth, 3);
    EXPECT_EQ(f->h.biHeight, 2);
    EXPECT_EQ(f->h.biBitCount, 8);
    EXPECT_EQ(f->h.biSizeImage, 8u);
    EXPECT_EQ(f->h.biXPelsPerMeter, 2835);
    EXPECT_EQ(Bytes(f->bits(), f->bits() + 8), data);
    EXPECT_EQ(f->colours(), (std::vector<std::uint32_t>{kBlue, kBlack, kRed, kRed, kGreen, kBlue}));
    // The 252 entries that the format does not state are black.
    for (int i = 4; i < 256; ++i)
        EXPECT_EQ(std::memcmp(f->bytes.data() + 40 + 4 * i, "\0\0\0\0", 4), 0) << i;
}

struct ConversionCase {
    const char* name;
    Bytes format;
    Bytes data;
    int outBits;
    std::vector<std::uint32_t> colours;  // top row first
};

TEST(FrameDecoder, ConvertsEveryDepthToADisplayableFrame)
{
    std::vector<std::uint32_t> grey256;
    for (std::uint32_t i = 0; i < 256; ++i)
        grey256.push_back(i * 0x010101);
    const std::uint32_t a = 0xAABBCC;
    const std::uint32_t b = 0x112233;

    const std::vector<ConversionCase> cases = {
        {"1 bit, 9 pixels crossing a byte, most significant bit first",
         makeFormat(9, 1, 1, BI_RGB, {b, a}, 2),
         {0xB0, 0x80, 0, 0},  // 1011 0000 1...
         1,
         {a, b, a, a, b, b, b, b, a}},
        {"4 bits, high nibble first",
         makeFormat(3, 1, 4, BI_RGB, {kRed, kGreen, kBlue}, 3),
         {0x01, 0x20, 0, 0},
         4,
         {kRed, kGreen, kBlue}},
        {"8 bits, biClrUsed 0 means a 256-entry table",
         makeFormat(2, 1, 8, BI_RGB, grey256, 0),
         {255, 7, 0, 0},
         8,
         {0xFFFFFF, 0x070707}},
        {"8 bits, colour table shorter than stated: missing entries are black",
         makeFormat(3, 1, 8, BI_RGB, {kRed, kGreen}, 4),
         {1, 3, 0, 0},
         8,
         {kGreen, kBlack, kRed}},
        {"8 bits, an index beyond biClrUsed is black",
         makeFormat(2, 1, 8, BI_RGB, {kRed, kGreen}, 2),
         {200, 1, 0, 0},
         8,
         {kBlack, kGreen}},
        {"16 bits 555 widens each channel by repeating its top bits",
         makeFormat(5, 1, 16, BI_RGB),
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42, 0xFF, 0x7F, 0, 0},
         24,
         {kRed, kGreen, kBlue, 0x848484, kWhite}},
        {"16 bits bit fields 565",
         makeFormat(5, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}),
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x00, 0x04, 0x10, 0x84, 0, 0},
         24,
         {kRed, kGreen, kBlue, 0x008200, 0x848284}},
        {"16 bits bit fields 555",
         makeFormat(2, 1, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}),
         {0x00, 0x7C, 0x1F, 0x00},
         24,
         {kRed, kBlue}},
        {"16 bits bit fields inside a 108-byte header",
         [] {
             Bytes f = makeFormat(1, 1, 16, BI_BITFIELDS, {}, 0, 108);
             const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
             std::memcpy(f.data() + 40, masks, sizeof masks);
             return f;
         }(),
         {0xE0, 0x07, 0, 0},
         24,
         {kGreen}},
        {"24 bits, rows padded to 4 bytes",
         makeFormat(2, 1, 24, BI_RGB),
         {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0},
         24,
         {0x102030, 0x405060}},
        {"'DIB ' is another name for BI_RGB",
         makeFormat(1, 1, 24, mmioFOURCC('D', 'I', 'B', ' ')),
         {0x03, 0x02, 0x01, 0},
         24,
         {0x010203}},
        {"32 bits, the fourth byte is not alpha",
         makeFormat(2, 1, 32, BI_RGB),
         {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0xFF},
         32,
         {0x302010, 0x605040}},
        {"32 bits bit fields with red in the low byte",
         makeFormat(1, 1, 32, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000}),
         {0x11, 0x22, 0x33, 0x00},
         32,
         {0x112233}},
        {"32 bits bit fields with 10-bit channels keep the top 8 bits",
         makeFormat(1, 1, 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}),
         {0xFF, 0x03, 0x00, 0x20},  // red 0x200, green 0, blue 0x3FF
         32,
         {0x8000FF}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = decode(c.format, c.data);
        ASSERT_TRUE(f);
        expectWellFormed(*f);
        EXPECT_EQ(f->h.biBitCount, c.outBits);
        EXPECT_EQ(f->colours(), c.colours);
    }
}

// A frame stored bottom-up and the same frame stored top-down (negative
// biHeight) decode to the same bytes, at every depth.
TEST(FrameDecoder, TopDownAndBottomUpGiveTheSameFrame)
{
    struct Depth {
        int bits;
        std::uint32_t compression;
        std::vector<std::uint32_t> after;
    };
    const std::vector<Depth> depths = {
        {1, BI_RGB, {kBlack, kWhite}},
        {4, BI_RGB, {kRed, kGreen, kBlue, kWhite}},
        {8, BI_RGB, {kRed, kGreen, kBlue, kWhite}},
        {16, BI_RGB, {}},
        {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
        {24, BI_RGB, {}},
        {32, BI_RGB, {}},
        {32, BI_BITFIELDS, {0xFF0000, 0x00FF00, 0x0000FF}},
    };
    const int width = 5;
    const int height = 3;
    for (const Depth& d : depths) {
        SCOPED_TRACE(testing::Message() << d.bits << " bits, compression " << d.compression);
        const std::size_t stride = (width * d.bits + 31) / 32 * 4;
        std::vector<Bytes> rows(height, Bytes(stride));
        for (int y = 0; y < height; ++y)
            for (std::size_t i = 0; i < stride; ++i)
                rows[y][i] = std::uint8_t(y * 37 + i * 11 + 1);
        Bytes bottomUp;
        Bytes topDown;
        for (int y = 0; y < height; ++y) {
            bottomUp.insert(bottomUp.end(), rows[y].begin(), rows[y].end());
            topDown.insert(topDown.end(), rows[height - 1 - y].begin(), rows[height - 1 - y].end());
        }
        auto up = decode(makeFormat(width, height, d.bits, d.compression, d.after, 4), bottomUp);
        auto down = decode(makeFormat(width, -height, d.bits, d.compression, d.after, 4), topDown);
        ASSERT_TRUE(up && down);
        expectWellFormed(*up);
        EXPECT_EQ(up->colours(), down->colours());
        EXPECT_EQ(up->bytes, down->bytes);
    }
}

TEST(FrameDecoder, LongerSampleIsAcceptedAndBufferIsReused)
{
    const Bytes format = makeFormat(2, 2, 24, BI_RGB);
    Bytes data(16 + 5, 0x55);  // 5 bytes more than the rows need
    Bytes out;
    ASSERT_TRUE(avifile::DecodeFrame(format.data(), format.size(), data.data(), data.size(), out));
    const std::uint8_t* buffer = out.data();
    data.assign(16, 0x66);
    ASSERT_TRUE(avifile::DecodeFrame(format.data(), format.size(), data.data(), data.size(), out));
    EXPECT_EQ(out.data(), buffer) << "a frame of the same size reuses the caller's buffer";
    EXPECT_EQ(toFrame(out).colour(1, 1), 0x666666u);
}

// ---------------------------------------------------------------------------
// RLE

const std::vector<std::uint32_t> kRlePalette = {0x202020, kRed, kGreen, kBlue};

TEST(FrameDecoder, Rle8RunsEscapesAndPadding)
{
    const Bytes format = makeFormat(5, 4, 8, BI_RLE8, kRlePalette, 4);
    const Bytes data = {
        0x02, 0x01,                    // row 0: 2 pixels of colour 1
        0x00, 0x03, 0x02, 0x03, 0x02,  //        absolute run of 3: 2 3 2
        0x00,                          //        (padding to an even length)
        0x00, 0x00,                    // end of line: row 1
        0x00, 0x02, 0x02, 0x01,        // delta: 2 right, 1 up -> x 2 of row 2
        0x02, 0x03,                    // row 2: 2 pixels of colour 3
        0x00, 0x00,                    // end of line: row 3
        0x00, 0x04, 0x01, 0x02, 0x03, 0x01,  // absolute run of 4 (even, no padding)
        0x01, 0x02,                    //        1 pixel of colour 2
        0x00, 0x01,                    // end of bitmap
    };
    auto f = decode(format, data);
    ASSERT_TRUE(f);
    expectWellFormed(*f);
    EXPECT_EQ(f->h.biBitCount, 8);
    EXPECT_EQ(f->indexes(), (std::vector<int>{
                                1, 2, 3, 1, 2,  // top: row 3
                                0, 0, 3, 3, 0,  // row 2: skipped pixels are colour 0
                                0, 0, 0, 0, 0,  // row 1: skipped by the delta
                                1, 1, 2, 3, 2,  // bottom: row 0
                            }));
    EXPECT_EQ(f->colour(0, 1), 0x202020u);
}

TEST(FrameDecoder, Rle4RunsEscapesAndPadding)
{
    std::vector<std::uint32_t> palette(16);
    for (std::uint32_t i = 0; i < 16; ++i)
        palette[i] = i * 0x100F01;
    const Bytes format = makeFormat(7, 3, 4, BI_RLE4, palette, 16);
    const Bytes data = {
        0x00, 0x05, 0x12, 0x34, 0x50,  // row 0: absolute run of 5 nibbles: 1 2 3 4 5
        0x00,                          //        (3 bytes padded to 4)
        0x02, 0x67,                    //        2 pixels taking turns: 6 7
        0x00, 0x00,                    // end of line
        0x07, 0xAB,                    // row 1: 7 pixels taking turns: A B A B A B A
        0x00, 0x00,                    // end of line
        0x00, 0x02, 0x03, 0x00,        // row 2: delta 3 right
        0x02, 0xCC,                    //        2 pixels of colour C
        0x00, 0x01,                    // end of bitmap
    };
    auto f = decode(format, data);
    ASSERT_TRUE(f);
    expectWellFormed(*f);
    EXPECT_EQ(f->h.biBitCount, 4);
    EXPECT_EQ(f->indexes(), (std::vector<int>{
                                0, 0, 0, 12, 12, 0, 0,        // row 2
                                10, 11, 10, 11, 10, 11, 10,  // row 1
                                1, 2, 3, 4, 5, 6, 7,         // row 0
                            }));
    EXPECT_EQ(f->colour(3, 0), 12 * 0x100F01u);
}

// Damaged but readable RLE: what lies outside the frame is clipped, a sample
// without an end-of-bitmap code is drawn as far as it goes.
TEST(FrameDecoder, RleClipsWhatLiesOutsideTheFrame)
{
    struct Case {
        const char* name;
        std::uint32_t compression;
        Bytes data;
        std::vector<int> indexes;  // 3x2, top row first
    };
    const std::vector<Case> cases = {
        {"RLE8 run past the right edge does not wrap", BI_RLE8,
         {0x05, 0x01,  // 5 pixels of colour 1 in a row of 3
          0x00, 0x00,  // end of line
          0x01, 0x02,  // 1 pixel of colour 2
          0x00, 0x01},
         {2, 0, 0, 1, 1, 1}},
        {"RLE8 absolute run past the right edge is clipped", BI_RLE8,
         {0x00, 0x05, 1, 2, 3, 1, 2, 0x00,  // absolute run of 5 in a row of 3
          0x00, 0x00, 0x01, 0x03,           // end of line, 1 pixel of colour 3
          0x00, 0x01},
         {3, 0, 0, 1, 2, 3}},
        {"RLE4 run past the right edge", BI_RLE4,
         {0x09, 0x12, 0x00, 0x00, 0x01, 0x30, 0x00, 0x01},
         {3, 0, 0, 1, 2, 1}},
        {"end of line after the last row, then more runs", BI_RLE8,
         {0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00,  // both rows
          0x00, 0x00, 0x03, 0x03,                          // beyond the frame
          0x00, 0x01},
         {2, 2, 2, 1, 1, 1}},
        {"no end-of-bitmap code", BI_RLE8, {0x02, 0x03}, {0, 0, 0, 3, 3, 0}},
        {"a lone byte after the last command", BI_RLE8, {0x02, 0x03, 0x00}, {0, 0, 0, 3, 3, 0}},
        {"empty sample: a blank frame", BI_RLE8, {}, {0, 0, 0, 0, 0, 0}},
        {"delta to the end of a row", BI_RLE8,
         {0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01},
         {1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bits = c.compression == BI_RLE8 ? 8 : 4;
        auto f = decode(makeFormat(3, 2, bits, c.compression, kRlePalette, 4), c.data);
        ASSERT_TRUE(f);
        expectWellFormed(*f);
        EXPECT_EQ(f->indexes(), c.indexes);
    }
}

TEST(FrameDecoder, DeltaFramesDrawOverThePreviousFrame)
{
    const Bytes format = makeFormat(3, 2, 8, BI_RLE8, kRlePalette, 4);
    const Bytes key = {0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0x01};  // rows of 1s and 2s
    const Bytes delta = {0x00, 0x02, 0x01, 0x01,  // delta to x 1 of row 1
                         0x01, 0x03,              // 1 pixel of colour 3
                         0x00, 0x01};
    Bytes frame;
    ASSERT_TRUE(
        avifile::DecodeFrameOver(format.data(), format.size(), key.data(), key.size(), frame));
    ASSERT_TRUE(
        avifile::DecodeFrameOver(format.data(), format.size(), delta.data(), delta.size(), frame));
    EXPECT_EQ(toFrame(frame).indexes(), (std::vector<int>{2, 3, 2, 1, 1, 1}));

    // An empty sample (a dropped frame) repeats the previous picture.
    ASSERT_TRUE(avifile::DecodeFrameOver(format.data(), format.size(), nullptr, 0, frame));
    EXPECT_EQ(toFrame(frame).indexes(), (std::vector<int>{2, 3, 2, 1, 1, 1}));

    // DecodeFrame draws the same delta over a blank frame.
    auto alone = decode(format, delta);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->indexes(), (std::vector<int>{0, 3, 0, 0, 0, 0}));

    // A buffer holding a frame of another size is not drawn over.
    const Bytes wider = makeFormat(4, 2, 8, BI_RLE8, kRlePalette, 4);
    ASSERT_TRUE(
        avifile::DecodeFrameOver(wider.data(), wider.size(), delta.data(), delta.size(), frame));
    EXPECT_EQ(toFrame(frame).indexes(), (std::vector<int>{0, 3, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// ffmpeg as the judge

// A minimal AVI 1.0 file around hand-built samples: hdrl (avih, strl with
// strh and strf), movi with one 00dc chunk a sample, idx1 (first sample a
// key frame).
QByteArray buildAvi(const Bytes& strf, const std::vector<Bytes>& samples, std::int32_t width,
                    std::int32_t height, const char* handler)
{
    auto chunk = [](const char* id, const Bytes& body) {
        Bytes c;
        putFourcc(c, id);
        put32(c, std::uint32_t(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        if (body.size() & 1)
            c.push_back(0);
        return c;
    };
    auto list = [&](const char* type, const Bytes& body) {
        Bytes b;
        putFourcc(b, type);
        b.insert(b.end(), body.begin(), body.end());
        return chunk("LIST", b);
    };
    std::size_t largest = 0;
    for (const Bytes& s : samples)
        largest = std::max(largest, s.size());

    Bytes avih;
    put32(avih, 1000000);  // dwMicroSecPerFrame
    put32(avih, 0);        // dwMaxBytesPerSec
    put32(avih, 0);        // dwPaddingGranularity
    put32(avih, 0x10);     // dwFlags: AVIF_HASINDEX
    put32(avih, std::uint32_t(samples.size()));  // dwTotalFrames
    put32(avih, 0);        // dwInitialFrames
    put32(avih, 1);        // dwStreams
    put32(avih, std::uint32_t(largest));         // dwSuggestedBufferSize
    put32(avih, std::uint32_t(width));           // dwWidth
    put32(avih, std::uint32_t(height));          // dwHeight
    for (int i = 0; i < 4; ++i)
        put32(avih, 0);    // dwReserved

    Bytes strh;
    putFourcc(strh, "vids");  // fccType
    putFourcc(strh, handler); // fccHandler
    put32(strh, 0);           // dwFlags
    put16(strh, 0);           // wPriority
    put16(strh, 0);           // wLanguage
    put32(strh, 0);           // dwInitialFrames
    put32(strh, 1);           // dwScale
    put32(strh, 1);           // dwRate
    put32(strh, 0);           // dwStart
    put32(strh, std::uint32_t(samples.size()));  // dwLength
    put32(strh, std::uint32_t(largest));         // dwSuggestedBufferSize
    put32(strh, 0xFFFFFFFF);  // dwQuality
    put32(strh, 0);           // dwSampleSize
    put16(strh, 0);           // rcFrame
    put16(strh, 0);
    put16(strh, std::uint32_t(width));
    put16(strh, std::uint32_t(height));

    Bytes strl = chunk("strh", strh);
    const Bytes strfChunk = chunk("strf", strf);
    strl.insert(strl.end(), strfChunk.begin(), strfChunk.end());
    Bytes hdrl = chunk("avih", avih);
    const Bytes strlList = list("strl", strl);
    hdrl.insert(hdrl.end(), strlList.begin(), strlList.end());

    Bytes movi;
    Bytes idx1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        putFourcc(idx1, "00dc");
        put32(idx1, i == 0 ? 0x10 : 0);                  // AVIIF_KEYFRAME on the first
        put32(idx1, std::uint32_t(4 + movi.size()));     // from the 'movi' code
        put32(idx1, std::uint32_t(samples[i].size()));
        const Bytes c = chunk("00dc", samples[i]);
        movi.insert(movi.end(), c.begin(), c.end());
    }
    Bytes body;
    putFourcc(body, "AVI ");
    for (const Bytes& part : {list("hdrl", hdrl), list("movi", movi), chunk("idx1", idx1)})
        body.insert(body.end(), part.begin(), part.end());
    Bytes file;
    putFourcc(file, "RIFF");
    put32(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
}

TEST(FrameDecoder, RleFramesMatchFfmpeg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = (i * 0x3B5D1F + 0x102030) & 0xFFFFFF;

    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        std::vector<Bytes> samples;  // a key frame, then a delta frame
    };
    const std::vector<Case> cases = {
        {"RLE8", 8, BI_RLE8,
         {{
              0x07, 0x05,                                // row 0: 7 pixels of colour 5
              0x00, 0x00,                                // end of line
              0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00,        // row 1: absolute 10 11 12, padded
              0x04, 0xFE,                                //        4 pixels of colour 254
              0x00, 0x00,                                // end of line
              0x00, 0x02, 0x02, 0x01,                    // row 2 left blank; delta to x 2 of row 3
              0x03, 0x21,                                // row 3: 3 pixels of colour 33
              0x00, 0x00,                                // end of line
              0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 0x00,     // row 4: absolute run of 7, padded
              0x00, 0x01,                                // end of bitmap
          },
          {
              0x00, 0x02, 0x03, 0x01,                    // delta to x 3 of row 1
              0x02, 0x63,                                // 2 pixels of colour 99
              0x00, 0x00,                                // end of line: row 2 keeps its pixels
              0x00, 0x00,                                // end of line
              0x01, 0x09,                                // row 3: 1 pixel of colour 9
              0x00, 0x01,                                // end of bitmap
          }}},
        {"RLE4", 4, BI_RLE4,
         {{
              0x07, 0x1E,                                // row 0: 1 E 1 E 1 E 1
              0x00, 0x00,                                // end of line
              0x00, 0x05, 0x23, 0x45, 0x60, 0x00,        // row 1: absolute 2 3 4 5 6, padded
              0x02, 0x99,                                //        2 pixels of colour 9
              0x00, 0x00,                                // end of line
              0x00, 0x02, 0x01, 0x01,                    // delta to x 1 of row 3
              0x04, 0xAB,                                // row 3: A B A B
              0x00, 0x00,                                // end of line
              0x00, 0x03, 0xF0, 0xF0,                    // row 4: absolute F 0 F (no padding)
              0x04, 0x77,                                //        4 pixels of colour 7
              0x00, 0x01,                                // end of bitmap
          },
          {
              0x00, 0x02, 0x02, 0x02,                    // delta to x 2 of row 2
              0x03, 0x3C,                                // 3 C 3
              0x00, 0x01,                                // end of bitmap
          }}},
    };
    const int width = 7;
    const int height = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> table(palette.begin(), palette.begin() + (1 << c.bits));
        const Bytes format = makeFormat(width, height, c.bits, c.compression, table, 1u << c.bits);
        const QString path = dir.filePath(QString("%1.avi").arg(c.name));
        testsupport::writeFile(path, buildAvi(format, c.samples, width, height, "mrle"));

        const QByteArray judged = testsupport::ffmpegVideoBgr24(path);
        const qsizetype frameBytes = width * height * 3;
        ASSERT_EQ(judged.size(), frameBytes * 2) << "ffmpeg could not decode the movie";

        Bytes frame;
        ASSERT_TRUE(avifile::DecodeFrameOver(format.data(), format.size(), c.samples[0].data(),
                                             c.samples[0].size(), frame));
        EXPECT_EQ(toFrame(frame).bgr24(), judged.left(frameBytes)) << "key frame";
        ASSERT_TRUE(avifile::DecodeFrameOver(format.data(), format.size(), c.samples[1].data(),
                                             c.samples[1].size(), frame));
        EXPECT_EQ(toFrame(frame).bgr24(), judged.mid(frameBytes)) << "delta frame";
    }
}

// The stream format and first video sample of an AVI that ffmpeg wrote.
struct FirstSample {
    Bytes strf;
    Bytes data;
};

// Walks the RIFF tree for the first strf and the first ##dc/##db chunk.
void walkRiff(const QByteArray& file, qsizetype begin, qsizetype end, FirstSample& found)
{
    qsizetype pos = begin;
    while (pos + 8 <= end) {
        const QByteArray id = file.mid(pos, 4);
        std::uint32_t size;
        std::memcpy(&size, file.constData() + pos + 4, 4);
        const qsizetype bodyEnd = std::min<qsizetype>(end, pos + 8 + qsizetype(size));
        const auto body = [&] {
            return Bytes(file.constData() + pos + 8, file.constData() + bodyEnd);
        };
        if (id == "LIST" || id == "RIFF")
            walkRiff(file, pos + 12, bodyEnd, found);
        else if (id == "strf" && found.strf.empty())
            found.strf = body();
        else if ((id.endsWith("dc") || id.endsWith("db")) && found.data.empty())
            found.data = body();
        pos = pos + 8 + qsizetype(size) + (size & 1);
    }
}

TEST(FrameDecoder, RawVideoFramesMatchFfmpeg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList pixelFormats = {"bgr24", "bgra", "pal8", "rgb555le"};
    for (const QString& pixelFormat : pixelFormats) {
        for (const char* size : {"7x5", "1x1"}) {
            SCOPED_TRACE(testing::Message() << pixelFormat.toStdString() << " " << size);
            const QString path = dir.filePath(pixelFormat + size + ".avi");
            const auto made = testsupport::run(
                "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QString("testsrc=s=%1:r=1").arg(size), "-frames:v", "1", "-c:v",
                           "rawvideo", "-pix_fmt", pixelFormat, path});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            const QByteArray file = testsupport::readFile(path);
            FirstSample sample;
            walkRiff(file, 0, file.size(), sample);
            ASSERT_FALSE(sample.strf.empty());
            ASSERT_FALSE(sample.data.empty());

            auto f = decode(sample.strf, sample.data);
            ASSERT_TRUE(f);
            expectWellFormed(*f);
            EXPECT_EQ(f->bgr24(), testsupport::ffmpegVideoBgr24(path));
        }
    }
}

// ---------------------------------------------------------------------------
// Malformed samples

TEST(FrameDecoder, RejectsMalformedSamples)
{
    const Bytes rows2x2 = Bytes(16, 0);
    Bytes format8 = makeFormat(2, 2, 8, BI_RGB, kRlePalette, 4);
    struct Case {
        const char* name;
        Bytes format;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"no format", {}, rows2x2},
        {"format shorter than a header", Bytes(format8.begin(), format8.begin() + 39), rows2x2},
        {"biSize below 40", makeFormat(2, 2, 24, BI_RGB, {}, 0, 12), rows2x2},
        {"biSize beyond the format", [] {
             Bytes f = makeFormat(2, 2, 24, BI_RGB);
             f[0] = 44;
             return f;
         }(), rows2x2},
        {"width 0", makeFormat(0, 2, 24, BI_RGB), rows2x2},
        {"negative width", makeFormat(-2, 2, 24, BI_RGB), rows2x2},
        {"height 0", makeFormat(2, 0, 24, BI_RGB), rows2x2},
        {"width beyond 32768", makeFormat(32769, 1, 8, BI_RLE8, kRlePalette), {0, 1}},
        {"height beyond 32768", makeFormat(1, 32769, 8, BI_RLE8, kRlePalette), {0, 1}},
        {"most negative height", makeFormat(2, std::int32_t(0x80000000), 24, BI_RGB), rows2x2},
        {"frame over the byte cap", makeFormat(32768, 32768, 8, BI_RLE8, kRlePalette), {0, 1}},
        {"huge 32-bit frame whose size overflows 32 bits", makeFormat(32768, -32768, 32, BI_RGB),
         rows2x2},
        {"7 bits per pixel", makeFormat(2, 2, 7, BI_RGB), rows2x2},
        {"0 bits per pixel (JPEG or PNG inside)", makeFormat(2, 2, 0, BI_RGB), rows2x2},
        {"a codec (MJPG)", makeFormat(2, 2, 24, mmioFOURCC('M', 'J', 'P', 'G')), rows2x2},
        {"BI_JPEG", makeFormat(2, 2, 24, 4), rows2x2},
        {"RLE8 at 4 bits", makeFormat(2, 2, 4, BI_RLE8, kRlePalette), {0, 1}},
        {"RLE4 at 8 bits", makeFormat(2, 2, 8, BI_RLE4, kRlePalette), {0, 1}},
        {"top-down RLE", makeFormat(2, -2, 8, BI_RLE8, kRlePalette), {0, 1}},
        {"bit fields at 24 bits", makeFormat(2, 2, 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}),
         rows2x2},
        {"bit fields without masks", makeFormat(2, 2, 16, BI_BITFIELDS), rows2x2},
        {"bit field mask with a hole",
         makeFormat(2, 2, 16, BI_BITFIELDS, {0xF000 | 0x0400, 0x07E0, 0x1F}), rows2x2},
        {"16-bit mask beyond 16 bits", makeFormat(2, 2, 16, BI_BITFIELDS, {0xF80000, 0x07E0, 0x1F}),
         rows2x2},
        {"rows one byte short", format8, Bytes(7, 0)},
        {"no rows at all", format8, {}},
        {"RLE8 absolute run cut short",
         makeFormat(4, 1, 8, BI_RLE8, kRlePalette), {0x00, 0x04, 1, 2}},
        {"RLE4 absolute run cut short",
         makeFormat(4, 1, 4, BI_RLE4, kRlePalette), {0x00, 0x05, 0x12, 0x34}},
        {"RLE delta cut short", makeFormat(4, 2, 8, BI_RLE8, kRlePalette), {0x00, 0x02, 0x01}},
        {"RLE delta past the last row",
         makeFormat(4, 2, 8, BI_RLE8, kRlePalette), {0x00, 0x02, 0x00, 0x02, 0x01, 0x01}},
        {"RLE delta past the right edge",
         makeFormat(4, 2, 8, BI_RLE8, kRlePalette), {0x00, 0x02, 0x05, 0x00, 0x00, 0x01}},
        {"RLE delta by 255 rows",
         makeFormat(4, 2, 4, BI_RLE4, kRlePalette), {0x00, 0x02, 0x00, 0xFF, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(3, 0xEE);
        EXPECT_FALSE(avifile::DecodeFrame(c.format.data(), c.format.size(), c.data.data(),
                                          c.data.size(), out));
        EXPECT_TRUE(out.empty());
        Bytes over;
        EXPECT_FALSE(avifile::DecodeFrameOver(c.format.data(), c.format.size(), c.data.data(),
                                              c.data.size(), over));
    }
    // Data missing although a size is given.
    Bytes out;
    EXPECT_FALSE(avifile::DecodeFrame(format8.data(), format8.size(), nullptr, 16, out));
}

// Every input kept from the fuzz target (or made to reach the decoder's
// limits), replayed as the target runs it: each frame the decoder accepts
// must be a consistent packed DIB, and nothing reads or writes out of
// bounds (the sanitizer build sees that).
TEST(FrameDecoder, ReplaysKeptMalformedInputs)
{
    const QDir dir(MALFORMED_DIB_DIR);
    const QStringList files = dir.entryList({"*.bin"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no kept inputs in " << MALFORMED_DIB_DIR;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray input = testsupport::readFile(dir.filePath(name));
        avitest::DecodeFrameInput(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                  std::size_t(input.size()), [](const std::vector<std::uint8_t>& frame) {
                                      EXPECT_TRUE(avitest::ConsistentFrame(frame));
                                  });
    }
}

// ---------------------------------------------------------------------------
// DrawDib

// A packed DIB as the player hands it to DrawDib: header and colour table
// in one block, the pixel rows in another.
struct Dib {
    Bytes header;  // header and colour table or masks
    Bytes bits;
    const BITMAPINFOHEADER* info() const
    {
        return reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
    }
};

constexpr QRgb kCanvas = 0xFF808080;

QImage canvas()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(kCanvas);
    return image;
}

std::uint32_t rgbAt(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

struct Picture {
    const char* name;
    Dib dib;
    std::uint32_t topLeft = kRed, topRight = kGreen, bottomLeft = kBlue, bottomRight = kWhite;
};

// A 2x2 picture (red, green on top; blue, white below unless said otherwise)
// in every format DrawDib takes.
std::vector<Picture> pictures()
{
    const std::vector<std::uint32_t> palette = {kRed, kGreen, kBlue, kWhite};
    return {
        {"24 bits bottom-up",
         {makeFormat(2, 2, 24, BI_RGB), {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,     // blue, white
                                         0, 0, 0xFF, 0, 0xFF, 0, 0, 0}}},        // red, green
        {"24 bits top-down",
         {makeFormat(2, -2, 24, BI_RGB), {0, 0, 0xFF, 0, 0xFF, 0, 0, 0,
                                          0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0}}},
        {"32 bits with a zero fourth byte",
         {makeFormat(2, 2, 32, BI_RGB), {0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0,
                                         0, 0, 0xFF, 0, 0, 0xFF, 0, 0}}},
        {"1 bit (white, blue on top; blue, white below)",
         {makeFormat(2, 2, 1, BI_RGB, {kBlue, kWhite}, 2), {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
         kWhite, kBlue, kBlue, kWhite},
        {"8 bits", {makeFormat(2, 2, 8, BI_RGB, palette, 4), {2, 3, 0, 0, 0, 1, 0, 0}}},
        {"4 bits", {makeFormat(2, 2, 4, BI_RGB, palette, 4), {0x23, 0, 0, 0, 0x01, 0, 0, 0}}},
        {"16 bits 555",
         {makeFormat(2, 2, 16, BI_RGB), {0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03}}},
        {"RLE8 (length in biSizeImage)",
         {makeFormat(2, 2, 8, BI_RLE8, palette, 4, 40, 12),
          {0x01, 0x02, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01}}},
    };
}

TEST(DrawDib, DrawsEveryFormatTheRightWayUp)
{
    HDRAWDIB hdd = DrawDibOpen();
    ASSERT_NE(hdd, nullptr);
    for (const Picture& p : pictures()) {
        SCOPED_TRACE(p.name);
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(kCanvas);
        EXPECT_TRUE(DrawDibDraw(hdd, &image, 4, 4, 32, 32, p.dib.info(), p.dib.bits.data(), 0, 0,
                                2, 2, 0));
        EXPECT_EQ(rgbAt(image, 12, 12), p.topLeft);
        EXPECT_EQ(rgbAt(image, 28, 12), p.topRight);
        EXPECT_EQ(rgbAt(image, 12, 28), p.bottomLeft);
        EXPECT_EQ(rgbAt(image, 28, 28), p.bottomRight);
        EXPECT_EQ(qAlpha(image.pixel(4, 4)), 255) << "drawn opaque";
        EXPECT_EQ(image.pixel(3, 3), kCanvas) << "nothing outside the destination";
        EXPECT_EQ(image.pixel(36, 36), kCanvas);
        EXPECT_EQ(rgbAt(image, 35, 35), p.bottomRight);
    }
    EXPECT_TRUE(DrawDibClose(hdd));
}

TEST(DrawDib, HalftoneScalesSmoothly)
{
    HDRAWDIB hdd = DrawDibOpen();
    const Dib dib = pictures().front().dib;
    QImage image = canvas();
    ASSERT_TRUE(DrawDibDraw(hdd, &image, 4, 4, 32, 32, dib.info(), dib.bits.data(), 0, 0, 2, 2,
                            DDF_HALFTONE));
    auto near = [&](int x, int y, std::uint32_t want) {
        const QRgb got = image.pixel(x, y);
        return std::abs(qRed(got) - int(want >> 16 & 0xFF)) <= 2 &&
               std::abs(qGreen(got) - int(want >> 8 & 0xFF)) <= 2 &&
               std::abs(qBlue(got) - int(want & 0xFF)) <= 2;
    };
    EXPECT_TRUE(near(4, 4, kRed));
    EXPECT_TRUE(near(35, 4, kGreen));
    EXPECT_TRUE(near(4, 35, kBlue));
    EXPECT_TRUE(near(35, 35, kWhite));
    // Between the four colours the picture is blended, not blocky.
    const QRgb middle = image.pixel(19, 19);
    for (std::uint32_t c : {kRed, kGreen, kBlue, kWhite})
        EXPECT_NE(middle & 0xFFFFFF, c);
    EXPECT_EQ(image.pixel(3, 3), kCanvas);
    DrawDibClose(hdd);
}

TEST(DrawDib, HonoursTheSourceRectangleFromTheTop)
{
    HDRAWDIB hdd = DrawDibOpen();
    const Dib dib = pictures().front().dib;  // bottom-up
    struct Case {
        int x, y, w, h;
        std::uint32_t left, right;  // what the destination shows at its left and right
    };
    for (const Case& c : {Case{1, 0, 1, 1, kGreen, kGreen}, Case{0, 1, 1, 1, kBlue, kBlue},
                          Case{0, 1, 2, 1, kBlue, kWhite}, Case{0, 0, 2, 1, kRed, kGreen}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        QImage image = canvas();
        ASSERT_TRUE(DrawDibDraw(hdd, &image, 0, 0, 40, 40, dib.info(), dib.bits.data(), c.x, c.y,
                                c.w, c.h, 0));
        EXPECT_EQ(rgbAt(image, 5, 5), c.left);
        EXPECT_EQ(rgbAt(image, 34, 34), c.right);
    }
    DrawDibClose(hdd);
}

TEST(DrawDib, DrawsNothingForEmptyRectanglesAndFailsOnBadHeaders)
{
    HDRAWDIB hdd = DrawDibOpen();
    const Dib good = pictures().front().dib;
    const QImage untouched = canvas();

    struct Size {
        int dx, dy, sx, sy;
    };
    for (const Size& s : {Size{0, 32, 2, 2}, Size{32, -1, 2, 2}, Size{32, 32, 0, 2},
                          Size{32, 32, 2, -2}}) {
        QImage image = canvas();
        EXPECT_TRUE(DrawDibDraw(hdd, &image, 4, 4, s.dx, s.dy, good.info(), good.bits.data(), 0,
                                0, s.sx, s.sy, 0));
        EXPECT_EQ(image, untouched);
    }

    const std::vector<std::pair<const char*, Bytes>> badHeaders = {
        {"biSize 0", makeFormat(2, 2, 24, BI_RGB, {}, 0, 0)},
        {"width 0", makeFormat(0, 2, 24, BI_RGB)},
        {"height 0", makeFormat(2, 0, 24, BI_RGB)},
        {"width beyond 32768", makeFormat(40000, 2, 24, BI_RGB)},
        {"7 bits", makeFormat(2, 2, 7, BI_RGB)},
        {"a codec", makeFormat(2, 2, 24, mmioFOURCC('M', 'J', 'P', 'G'))},
        {"RLE without biSizeImage", makeFormat(2, 2, 8, BI_RLE8, {kRed, kGreen}, 2)},
        // 256 MiB at 4 bits, but twice that widened to 8 bits for drawing.
        {"RLE4 frame too large once widened", makeFormat(32768, 16384, 4, BI_RLE4, {}, 0, 40, 2)},
    };
    for (const auto& [name, header] : badHeaders) {
        SCOPED_TRACE(name);
        Bytes padded = header;
        padded.resize(40 + 1024, 0);  // room for any colour table DrawDib might read
        QImage image = canvas();
        EXPECT_FALSE(DrawDibDraw(hdd, &image, 4, 4, 32, 32,
                                 reinterpret_cast<const BITMAPINFOHEADER*>(padded.data()),
                                 good.bits.data(), 0, 0, 2, 2, 0));
        EXPECT_EQ(image, untouched);
    }

    QImage image = canvas();
    const auto* info = good.info();
    const std::uint8_t* bits = good.bits.data();
    EXPECT_FALSE(DrawDibDraw(nullptr, &image, 0, 0, 2, 2, info, bits, 0, 0, 2, 2, 0));
    EXPECT_FALSE(DrawDibDraw(hdd, nullptr, 0, 0, 2, 2, info, bits, 0, 0, 2, 2, 0));
    EXPECT_FALSE(DrawDibDraw(hdd, &image, 0, 0, 2, 2, nullptr, bits, 0, 0, 2, 2, 0));
    EXPECT_FALSE(DrawDibDraw(hdd, &image, 0, 0, 2, 2, info, nullptr, 0, 0, 2, 2, 0));
    EXPECT_EQ(image, untouched);
    EXPECT_TRUE(DrawDibClose(hdd));
    EXPECT_FALSE(DrawDibClose(nullptr));
}

// The player draws what the decoder returns: bits at biSize + 4 x biClrUsed.
TEST(DrawDib, DrawsADecodedFrame)
{
    const Bytes format = makeFormat(3, 2, 8, BI_RLE8, {kBlack, kRed, kGreen, kBlue}, 4);
    const Bytes sample = {0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x02, 0x03, 0x00, 0x01};
    Bytes frame;
    ASSERT_TRUE(
        avifile::DecodeFrame(format.data(), format.size(), sample.data(), sample.size(), frame));
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(frame.data());
    const std::uint8_t* bits = frame.data() + header->biSize + 4 * header->biClrUsed;

    HDRAWDIB hdd = DrawDibOpen();
    QImage image = canvas();
    ASSERT_TRUE(DrawDibDraw(hdd, &image, 0, 0, 30, 20, header, bits, 0, 0, 3, 2, 0));
    EXPECT_EQ(rgbAt(image, 5, 5), kGreen);
    EXPECT_EQ(rgbAt(image, 25, 5), kBlue);
    EXPECT_EQ(rgbAt(image, 15, 15), kRed);
    DrawDibClose(hdd);
}

}  // namespace
