// Tests of the DIB frame decoder: hand-built frames at every depth,
// RLE8/RLE4 samples with a comment on each run, a table of malformed
// samples and the kept malformed inputs. ffmpeg judges the decoder in
// FrameDecoderFfmpegTest.cpp.
#include "DibTestSupport.h"
#include "ExerciseFrameDecoder.h"
#include "FrameDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace dibtest;

namespace {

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

}  // namespace
