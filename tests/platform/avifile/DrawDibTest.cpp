// DrawDib drawing into a QImage: every format it takes the right way up,
// smooth scaling, source rectangles, empty rectangles and bad headers, and
// a frame as the decoder gives it.
#include "DibTestSupport.h"
#include "DrawDib.h"
#include "FrameDecoder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <vector>

using namespace dibtest;

namespace {

// A packed DIB as the player hands it to DrawDib: header and colour table
// in one block, the pixel rows in another.
struct Dib {
    Bytes header;  // header and colour table or masks
    Bytes bits;
    const BITMAPINFOHEADER* info() const
    {
        // The pointer looks into this Dib's own header bytes, so it holds only while the Dib lives
        // and header is not resized.
        return reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
    }
};

// Opaque grey that no test picture contains, so a pixel still holding it was not drawn on.
constexpr QRgb kCanvas = 0xFF808080;

// At 40x40 the canvas leaves a 4-pixel border round the 32x32 destination at (4,4) that most tests
// use, which makes drawing outside it visible.
QImage canvas()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(kCanvas);
    return image;
}

// Drops the alpha byte so the result compares directly with the 0xRRGGBB constants.
std::uint32_t rgbAt(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

// The expected colours are those seen on screen, whatever the row order in memory; an entry that
// lists none keeps the defaults.
struct Picture {
    const char* name;
    Dib dib;
    std::uint32_t topLeft = kRed, topRight = kGreen, bottomLeft = kBlue, bottomRight = kWhite;
};

// A 2x2 picture (red, green on top; blue, white below unless said otherwise)
// in every format DrawDib takes.
std::vector<Picture> pictures()
{
    // Indexes 0 to 3 are red, green, blue, white. Rows are padded to 4 bytes and, with a positive
    // height, stored bottom row first: the 8-bit bytes 2, 3 are blue and white below, then 0, 1
    // are red and green on top. At 4 bits the same pair packs as 0x23, left pixel in the high
    // half. The 555 words read little-endian, so 0x1F, 0x00 is 0x001F, full blue. The RLE8 data is
    // 12 bytes of count and index pairs, with 0, 0 ending a row and 0, 1 ending the picture.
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

// Each source pixel grows to a 16x16 block: columns 4 to 19 and 20 to 35, and rows likewise. The
// probes at 12 and 28 sit well inside the blocks, so they don't depend on how the edges are
// rounded.
TEST(DrawDib, DrawsEveryFormatTheRightWayUp)
{
    HDRAWDIB hdd = DrawDibOpen();
    ASSERT_NE(hdd, nullptr);
    for (const Picture& p : pictures()) {
        SCOPED_TRACE(p.name);
        // ARGB32 keeps the alpha that is written, where RGB32 would read back as opaque
        // regardless. That lets the alpha check below catch a zero fourth byte copied from the
        // 32-bit picture.
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(kCanvas);
        EXPECT_TRUE(DrawDibDraw(hdd, &image, 4, 4, 32, 32, p.dib.info(), p.dib.bits.data(), 0, 0,
                                2, 2, 0));
        EXPECT_EQ(rgbAt(image, 12, 12), p.topLeft);
        EXPECT_EQ(rgbAt(image, 28, 12), p.topRight);
        EXPECT_EQ(rgbAt(image, 12, 28), p.bottomLeft);
        EXPECT_EQ(rgbAt(image, 28, 28), p.bottomRight);
        EXPECT_EQ(qAlpha(image.pixel(4, 4)), 255) << "drawn opaque";
        // The destination covers 4 to 35 in both directions, so 3 and 36 are the nearest pixels
        // outside it and 35 is the last one inside.
        EXPECT_EQ(image.pixel(3, 3), kCanvas) << "nothing outside the destination";
        EXPECT_EQ(image.pixel(36, 36), kCanvas);
        EXPECT_EQ(rgbAt(image, 35, 35), p.bottomRight);
    }
    EXPECT_TRUE(DrawDibClose(hdd));
}

TEST(DrawDib, HalftoneScalesSmoothly)
{
    HDRAWDIB hdd = DrawDibOpen();
    // Copied out, because the vector pictures() returns is gone at the end of this statement.
    const Dib dib = pictures().front().dib;
    QImage image = canvas();
    ASSERT_TRUE(DrawDibDraw(hdd, &image, 4, 4, 32, 32, dib.info(), dib.bits.data(), 0, 0, 2, 2,
                            DDF_HALFTONE));
    // Allows each channel to be off by 2, since scaling arithmetic may round even at the corners.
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
    // Pixel 19 is the last of the red block when pixels are simply repeated, so plain enlargement
    // would give pure red here.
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
    // The source y counts from the top although the rows are stored bottom-up: y = 1 picks the
    // blue and white row, which comes first in memory. A one-pixel source fills the whole canvas,
    // so both probes expect the same colour.
    for (const Case& c : {Case{1, 0, 1, 1, kGreen, kGreen}, Case{0, 1, 1, 1, kBlue, kBlue},
                          Case{0, 1, 2, 1, kBlue, kWhite}, Case{0, 0, 2, 1, kRed, kGreen}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        QImage image = canvas();
        ASSERT_TRUE(DrawDibDraw(hdd, &image, 0, 0, 40, 40, dib.info(), dib.bits.data(), c.x, c.y,
                                c.w, c.h, 0));
        // The two probes lie on different rows, which doesn't matter because every source
        // rectangle here is one row high.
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
    // A zero or negative size on either side counts as nothing to draw: the call succeeds and the
    // canvas stays as it was, unlike the bad headers below, which must fail.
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
        // makeFormat cuts its result to biSize bytes, so the biSize 0 entry arrives empty; padding
        // gives every case at least a full header to read.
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
    // Each call passes one null and keeps the other arguments valid, so the failure can only come
    // from that null.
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
    // Three pixels of index 1 fill the bottom row with red; after the end of row come one green
    // and two blue on top, then the end of the picture.
    const Bytes sample = {0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x02, 0x03, 0x00, 0x01};
    Bytes frame;
    ASSERT_TRUE(
        avifile::DecodeFrame(format.data(), format.size(), sample.data(), sample.size(), frame));
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(frame.data());
    // The colour count must come from the decoded header, not from the 4 in the format: decoded
    // 8-bit frames carry a full table of 256 entries, which puts the bits at 40 + 1024 = 1064.
    const std::uint8_t* bits = frame.data() + header->biSize + 4 * header->biClrUsed;

    HDRAWDIB hdd = DrawDibOpen();
    QImage image = canvas();
    // Scaling 3x2 to 30x20 makes each pixel a 10x10 block, so x = 25 falls in the third column and
    // y = 15 in the bottom row.
    ASSERT_TRUE(DrawDibDraw(hdd, &image, 0, 0, 30, 20, header, bits, 0, 0, 3, 2, 0));
    EXPECT_EQ(rgbAt(image, 5, 5), kGreen);
    EXPECT_EQ(rgbAt(image, 25, 5), kBlue);
    EXPECT_EQ(rgbAt(image, 15, 15), kRed);
    DrawDibClose(hdd);
}

}  // namespace
