// The object query and the DIB copy: sizes of every depth, row order,
// partial copies, refused headers, and every converted pixel being the
// nearest entry of the fixed table of its depth.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cstring>
#include <vector>

#include "Graphics.h"
#include "GraphicsTestUtil.h"

namespace {

// Callers read the expected colours back through b.Image(), so no test has to repeat the pattern's
// arithmetic.
TBitmap PatternBitmap(int w, int h)
{
    TBitmap b;
    b.SetImage(gfxtest::Pattern(w, h));
    return b;
}

// A header buffer with room for the biggest colour table.
struct Info {
    // The table must follow the 40-byte header directly, because get() reinterprets the whole
    // struct as a BITMAPINFO. A member put before or between these two would shift the fields that
    // GetDIBits writes.
    BITMAPINFOHEADER header{};
    RGBQUAD colours[256]{};
    BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// Gives a header that matches the bitmap's own size. biSizeImage and biClrUsed stay zero from the
// initialiser, so a value found there later was written by the call under test.
Info HeaderFor(const TBitmap& b, int bits, bool bottomUp = true)
{
    Info info;
    info.header.biSize = 40;
    info.header.biWidth = b.Width();
    // A negative height asks for top-down rows, a positive one for bottom-up.
    info.header.biHeight = bottomUp ? b.Height() : -b.Height();
    info.header.biPlanes = 1;
    info.header.biBitCount = WORD(bits);
    info.header.biCompression = BI_RGB;
    return info;
}

// Unpacks one palette index from a packed row; the leftmost pixel sits in the highest bits of its
// byte. At 1 bit, x = 10 is byte 1 shifted right by 5; at 4 bits, x = 3 is the low half of byte 1.
int IndexAt(const std::vector<uchar>& row, int x, int bits)
{
    switch (bits) {
    case 1: return (row[std::size_t(x / 8)] >> (7 - x % 8)) & 1;
    case 4: return (x % 2) ? (row[std::size_t(x / 2)] & 15) : (row[std::size_t(x / 2)] >> 4);
    default: return row[std::size_t(x)];
    }
}

}  // namespace

TEST(GetObject, DescribesDeviceBitmapsAndDibSections)
{
    EXPECT_EQ(GetObject(nullptr, sizeof(DIBSECTION), nullptr), 0);
    // With a width but no height the bitmap has no pixels to describe, so the query gives 0 as it
    // does for a null handle.
    TBitmap empty;
    empty.SetWidth(10);
    EXPECT_EQ(GetObject(empty.Handle(), sizeof(DIBSECTION), nullptr), 0);

    TBitmap b = PatternBitmap(101, 7);
    DIBSECTION ds;
    // The filler makes stale fields recognisable, and the zero put in biSize marks the first field
    // after the BITMAP part. It must still be zero after a query that returns 24.
    std::memset(&ds, 0xAB, sizeof ds);
    ds.dsBmih.biSize = 0;
    EXPECT_EQ(GetObject(b.Handle(), sizeof ds, &ds), 24);  // a device bitmap
    EXPECT_EQ(ds.dsBm.bmWidth, 101);
    EXPECT_EQ(ds.dsBm.bmHeight, 7);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(ds.dsBm.bmPlanes, 1);
    // 101 pixels of 4 bytes each; 32-bit rows need no padding.
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 404);
    EXPECT_EQ(ds.dsBmih.biSize, 0u);  // untouched past the 24 bytes
    // Without a buffer the call returns the size it would need. One byte less than that size gets
    // nothing at all, not a partial copy.
    EXPECT_EQ(GetObject(b.Handle(), 0, nullptr), 24);
    EXPECT_EQ(GetObject(b.Handle(), 23, &ds), 0);

    // Setting a pixel format turns the same bitmap into a DIB section, so the handle is asked for
    // again and the answer grows from 24 to 84 bytes.
    b.SetPixelFormat(pf24bit);  // now a DIB section
    EXPECT_EQ(GetObject(b.Handle(), sizeof ds, &ds), 84);
    EXPECT_EQ(ds.dsBmih.biSize, 40u);
    EXPECT_EQ(ds.dsBmih.biWidth, 101);
    EXPECT_EQ(ds.dsBmih.biHeight, 7);
    EXPECT_EQ(ds.dsBmih.biBitCount, 24);
    EXPECT_EQ(ds.dsBmih.biCompression, BI_RGB);
    // A row is 101 * 3 = 303 bytes, padded to 304.
    EXPECT_EQ(ds.dsBmih.biSizeImage, 304u * 7);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 304);
    // Only room for the BITMAP part.
    EXPECT_EQ(GetObject(b.Handle(), sizeof(BITMAP), &ds), 24);
}

TEST(DeviceContext, IsMadeAndDeletedOnce)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // The same handle is passed twice on purpose: the first delete succeeds with 1 and the second
    // must report 0.
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_EQ(DeleteDC(dc), 0);
    EXPECT_EQ(DeleteDC(nullptr), 0);
}

// rowBytes is written out by hand as the independent answer: width * bits rounded up to whole
// 32-bit units. For 33 pixels of 1 bit that is two units, 8 bytes; for 102 pixels of 24 bits, 306
// bytes become 308.
struct SizeCase {
    int width, height, bits;
    std::uint32_t rowBytes;
};

class DibSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DibSizes, RowsArePaddedToFourBytes)
{
    const SizeCase& c = GetParam();
    TBitmap b = PatternBitmap(c.width, c.height);
    Info info = HeaderFor(b, c.bits);
    // Size only: no pixels and nothing past the header is touched.
    info.colours[0].rgbRed = 0x5A;
    // A null pixel pointer makes this a size query, which returns nonzero and fills in
    // biSizeImage. The buffer below is sized from that field, so this call has to come first.
    EXPECT_NE(GetDIBits(nullptr, b.Handle(), 0, UINT(c.height), nullptr, info.get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.header.biSizeImage, c.rowBytes * std::uint32_t(c.height));
    EXPECT_EQ(info.colours[0].rgbRed, 0x5A);
    EXPECT_EQ(DibRowBytes(c.width, c.bits), c.rowBytes);

    // The copy fills exactly biSizeImage bytes, padding zero.
    std::vector<uchar> bits(info.header.biSizeImage + 16, 0xEE);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, b.Handle(), 0, UINT(c.height), bits.data(), info.get(), DIB_RGB_COLORS),
              c.height);
    DeleteDC(dc);
    for (std::size_t i = info.header.biSizeImage; i < bits.size(); ++i)
        ASSERT_EQ(bits[i], 0xEE) << "wrote past the image at " << i;
    // Bytes of a row that hold pixel bits, rounded up. For 33 pixels of 1 bit this is 5 of the 8,
    // so bytes 5 to 7 are checked as padding; unused bits within byte 4 are not checked.
    const std::uint32_t used = (std::uint32_t(c.width) * std::uint32_t(c.bits) + 7) / 8;
    for (int row = 0; row < c.height; ++row)
        for (std::uint32_t i = used; i < c.rowBytes; ++i)
            ASSERT_EQ(bits[row * c.rowBytes + i], 0) << "padding of row " << row;
}

INSTANTIATE_TEST_SUITE_P(Depths, DibSizes,
                         testing::Values(SizeCase{3, 2, 24, 12}, SizeCase{102, 76, 24, 308},
                                         SizeCase{101, 3, 8, 104}, SizeCase{10, 3, 4, 8},
                                         SizeCase{1, 3, 1, 4}, SizeCase{33, 2, 1, 8},
                                         SizeCase{7, 2, 32, 28}));

TEST(GetDIBits, TwentyFourBitsRunBottomUpOrTopDown)
{
    // Widths around the four-pixel groups the conversion works in.
    for (int width : {1, 3, 4, 5, 7, 8, 13}) {
        TBitmap b = PatternBitmap(width, 4);
        const std::size_t stride = DibRowBytes(width, 24);
        for (bool bottomUp : {true, false}) {
            Info info = HeaderFor(b, 24, bottomUp);
            std::vector<uchar> bits(stride * 4);
            ASSERT_EQ(GetDIBits(nullptr, b.Handle(), 0, 4, bits.data(), info.get(), DIB_RGB_COLORS), 4);
            for (int row = 0; row < 4; ++row) {
                // In a bottom-up copy buffer row 0 is picture row 3; in a top-down copy the two
                // numbers agree.
                const int y = bottomUp ? 3 - row : row;
                for (int x = 0; x < width; ++x) {
                    const QRgb p = b.Image().pixel(x, y);
                    // The three bytes of a pixel are stored blue, green, red, so red is read from
                    // q[2].
                    const uchar* q = &bits[row * stride + std::size_t(x) * 3];
                    EXPECT_EQ(qRgb(q[2], q[1], q[0]), p) << width << ": " << row << "," << x;
                }
            }
        }
    }
}

TEST(GetDIBits, PartialCopyCountsRowsFromTheBottom)
{
    TBitmap b = PatternBitmap(4, 6);
    Info info = HeaderFor(b, 32);
    // Holds all 6 rows of 16 bytes although 2 are expected, so extra rows would land in zeroed
    // memory and not past the end.
    std::vector<uchar> bits(16 * 6, 0);
    // Rows 4 and 5 from the bottom are the picture's rows 1 and 0; asking
    // for 5 rows from row 4 gets the 2 that exist.
    ASSERT_EQ(GetDIBits(nullptr, b.Handle(), 4, 5, bits.data(), info.get(), DIB_RGB_COLORS), 2);
    for (int i = 0; i < 2; ++i) {
        // Start row 4 from the bottom of 6 is picture row 5 - 4 = 1, and the next buffer row is
        // picture row 0.
        const int y = 1 - i;
        for (int x = 0; x < 4; ++x) {
            const uchar* q = &bits[std::size_t(i * 16 + x * 4)];
            EXPECT_EQ(qRgb(q[2], q[1], q[0]), b.Image().pixel(x, y));
            // The fourth byte of a 32-bit pixel is written as zero, not as an opaque alpha.
            EXPECT_EQ(q[3], 0);
        }
    }
    EXPECT_EQ(bits[2 * 16], 0);  // nothing past the rows copied
    // A start row equal to the height leaves no rows to copy, so the count is 0.
    EXPECT_EQ(GetDIBits(nullptr, b.Handle(), 6, 1, bits.data(), info.get(), DIB_RGB_COLORS), 0);
}

TEST(GetDIBits, RefusesHeadersItCannotFill)
{
    TBitmap b = PatternBitmap(8, 4);
    // 128 bytes also cover the altered sizes: four rows of 9 pixels at 24 bits need 28 * 4 = 112.
    std::vector<uchar> bits(8 * 4 * 4);
    const struct {
        const char* name;
        void (*change)(BITMAPINFOHEADER&);
    } cases[] = {
        {"OtherWidth", [](BITMAPINFOHEADER& h) { h.biWidth = 9; }},
        {"OtherHeight", [](BITMAPINFOHEADER& h) { h.biHeight = 5; }},
        {"ZeroHeight", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"SixteenBits", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
        {"ZeroBits", [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }},
        {"CoreHeaderSize", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"Rle8", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; h.biBitCount = 8; }},
        {"TwoPlanes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
    };
    for (const auto& c : cases) {
        // The header is rebuilt for each case, so the changes do not add up and a refusal can only
        // come from the case's own change.
        Info info = HeaderFor(b, 24);
        c.change(info.header);
        EXPECT_EQ(GetDIBits(nullptr, b.Handle(), 0, 4, bits.data(), info.get(), DIB_RGB_COLORS), 0)
            << c.name;
    }
    // A valid header again, so that the null handle, the null header and the bitmap without pixels
    // are each the sole reason for the 0.
    Info info = HeaderFor(b, 24);
    EXPECT_EQ(GetDIBits(nullptr, nullptr, 0, 4, bits.data(), info.get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(nullptr, b.Handle(), 0, 4, bits.data(), nullptr, DIB_RGB_COLORS), 0);
    TBitmap empty;
    EXPECT_EQ(GetDIBits(nullptr, empty.Handle(), 0, 4, bits.data(), info.get(), DIB_RGB_COLORS), 0);
}

// The parameter is the bit depth: 1, 4 or 8.
class IndexedDib : public testing::TestWithParam<int> {};

TEST_P(IndexedDib, EveryPixelIsTheNearestEntryOfTheFixedTable)
{
    const int bits = GetParam();
    TBitmap b = PatternBitmap(67, 19);
    Info info = HeaderFor(b, bits);
    // A junk count that the call must overwrite; without it, the zero checked below would prove
    // nothing.
    info.header.biClrUsed = 99;
    const std::uint32_t stride = DibRowBytes(67, bits);
    std::vector<uchar> data(stride * 19);
    ASSERT_EQ(GetDIBits(nullptr, b.Handle(), 0, 19, data.data(), info.get(), DIB_RGB_COLORS), 19);
    EXPECT_EQ(info.header.biClrUsed, 0u);  // 0: the full table of the depth

    const int entries = FixedPaletteSize(bits);
    const auto& table = FixedPalette(bits);
    // Compares four bytes an entry, so the order of the colours and the reserved byte must match
    // as well.
    ASSERT_EQ(std::memcmp(info.colours, table.data(), std::size_t(entries) * 4), 0);
    for (int row = 0; row < 19; ++row) {
        // Cuts out one padded row, so that IndexAt can count from the row's own start. The copy is
        // bottom-up, hence picture row 18 - row in the lookup below.
        std::vector<uchar> line(data.begin() + row * stride, data.begin() + (row + 1) * stride);
        for (int x = 0; x < 67; ++x) {
            const QRgb p = b.Image().pixel(x, 18 - row);
            const int index = IndexAt(line, x, bits);
            ASSERT_LT(index, entries);
            // No entry is strictly nearer, and on a tie the lowest wins.
            auto dist = [&](int i) {
                const RGBQUAD& e = table[std::size_t(i)];
                return (e.rgbRed - qRed(p)) * (e.rgbRed - qRed(p)) +
                       (e.rgbGreen - qGreen(p)) * (e.rgbGreen - qGreen(p)) +
                       (e.rgbBlue - qBlue(p)) * (e.rgbBlue - qBlue(p));
            };
            for (int i = 0; i < entries; ++i) {
                // The chosen index must be the first of the nearest entries: another entry may be
                // equally near only if its number is higher.
                ASSERT_TRUE(dist(i) > dist(index) || (dist(i) == dist(index) && i >= index))
                    << "pixel " << x << "," << 18 - row << " got " << index << ", " << i << " is nearer";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, IndexedDib, testing::Values(1, 4, 8));

// The lookup tables are filled a cell at a time with a pruned search; this
// checks them against the plain search over colours spread through the
// whole cube, including every cell corner.
TEST(FixedPalette, LookupEqualsExhaustiveSearch)
{
    std::vector<std::array<int, 3>> colours;
    // Steps of 7 give 37 values a channel, 0 to 252, so 50,653 colours in all. They never reach
    // 255, which is why the cube's corners are added separately below.
    for (int r = 0; r < 256; r += 7)
        for (int g = 0; g < 256; g += 7)
            for (int b = 0; b < 256; b += 7)
                colours.push_back({r, g, b});
    // The fixed seed gives the same 20,000 colours on every run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (int i = 0; i < 20000; ++i)
        colours.push_back({int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256))});
    // Each bit of the number picks 0 or 255 for one channel: corner 5 is red 255, green 0, blue
    // 255.
    for (int corner = 0; corner < 8; ++corner)
        colours.push_back({(corner & 1) ? 255 : 0, (corner & 2) ? 255 : 0, (corner & 4) ? 255 : 0});

    for (int bits : {1, 4, 8}) {
        const auto& table = FixedPalette(bits);
        const int entries = FixedPaletteSize(bits);
        for (const auto& c : colours) {
            // The start value is above the largest possible squared distance, 3 * 255 * 255 =
            // 195,075, so entry 0 always replaces it.
            int best = 0, bestDist = 1 << 30;
            for (int i = 0; i < entries; ++i) {
                const RGBQUAD& e = table[std::size_t(i)];
                const int d = (e.rgbRed - c[0]) * (e.rgbRed - c[0]) +
                              (e.rgbGreen - c[1]) * (e.rgbGreen - c[1]) +
                              (e.rgbBlue - c[2]) * (e.rgbBlue - c[2]);
                // The strict comparison keeps the lowest index on a tie, the same rule the pixel
                // test above demands.
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            ASSERT_EQ(NearestPaletteIndex(bits, c[0], c[1], c[2]), best)
                << bits << " bits, colour " << c[0] << "," << c[1] << "," << c[2];
        }
    }
}

TEST(FixedPalette, TablesAreTheDocumentedOnes)
{
    EXPECT_EQ(FixedPaletteSize(1), 2);
    EXPECT_EQ(FixedPaletteSize(4), 16);
    EXPECT_EQ(FixedPaletteSize(8), 256);
    // Depths without a table report size 0.
    EXPECT_EQ(FixedPaletteSize(24), 0);
    const auto& one = FixedPalette(1);
    // A sum of 765 is only possible with all three channels at 255, so entry 1 is white; the sum 0
    // below makes entry 0 black.
    EXPECT_EQ(one[1].rgbRed + one[1].rgbGreen + one[1].rgbBlue, 765);
    EXPECT_EQ(one[0].rgbRed + one[0].rgbGreen + one[0].rgbBlue, 0);
    const auto& vga = FixedPalette(4);
    EXPECT_EQ(vga[1].rgbRed, 128);  // maroon
    EXPECT_EQ(vga[7].rgbGreen, 192);  // silver
    EXPECT_EQ(vga[12].rgbBlue, 255);  // blue
    EXPECT_EQ(vga[12].rgbRed, 0);
    const auto& cube = FixedPalette(8);
    // Cube entries are numbered 36 * red + 6 * green + blue, with levels 0 to 5 in steps of 51.
    // Levels 5, 2 and 1 give entry 193, which is 255, 102, 51.
    const RGBQUAD e = cube[36 * 5 + 6 * 2 + 1];
    EXPECT_EQ(e.rgbRed, 255);
    EXPECT_EQ(e.rgbGreen, 102);
    EXPECT_EQ(e.rgbBlue, 51);
    // The grey ramp: 40 greys, none of them a cube grey, rising.
    for (int i = 216; i < 256; ++i) {
        EXPECT_EQ(cube[std::size_t(i)].rgbRed, cube[std::size_t(i)].rgbGreen);
        EXPECT_EQ(cube[std::size_t(i)].rgbRed, cube[std::size_t(i)].rgbBlue);
        // The cube's own greys are multiples of 51, so a ramp grey divisible by 51 would duplicate
        // one of them.
        EXPECT_NE(cube[std::size_t(i)].rgbRed % 51, 0);
        if (i > 216) {
            EXPECT_GT(cube[std::size_t(i)].rgbRed, cube[std::size_t(i - 1)].rgbRed);
        }
    }
    EXPECT_EQ(cube[216].rgbRed, 6);
    EXPECT_EQ(cube[255].rgbRed, 249);
    for (const RGBQUAD& q : cube)
        EXPECT_EQ(q.rgbReserved, 0);
    // The 216 cube colours have the same indices in both tables.
    const auto& gif = GifPalette();
    EXPECT_EQ(std::memcmp(gif.data(), cube.data(), 216 * 4), 0);
}
