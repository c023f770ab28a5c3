// The BMP codec: hand-built files of every layout read pixel for pixel,
// damaged files refused, round trips at every pixel format, and
// ImageMagick as the outside judge in both directions.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <vector>

#include "Graphics.h"
#include "GraphicsTestUtil.h"
#include "TestSupport.h"

using gfxtest::Bytes;

namespace {

constexpr QRgb K = 0x000000, W = 0xFFFFFF, R = 0xFF0000, G = 0x00FF00, B = 0x0000FF;

// BITMAPFILEHEADER
void FileHeader(Bytes& b, int fileSize, int offBits)
{
    b.text("BM")        // bfType
        .u32(fileSize)  // bfSize
        .u16(0)         // bfReserved1
        .u16(0)         // bfReserved2
        .u32(offBits);  // bfOffBits
}

// BITMAPINFOHEADER
void InfoHeader(Bytes& b, int width, int height, int bits, int compression, int sizeImage,
                int clrUsed)
{
    b.u32(40)              // biSize
        .u32(width)        // biWidth
        .u32(height)       // biHeight (negative: top-down)
        .u16(1)            // biPlanes
        .u16(bits)         // biBitCount
        .u32(compression)  // biCompression
        .u32(sizeImage)    // biSizeImage
        .u32(2835)         // biXPelsPerMeter
        .u32(2835)         // biYPelsPerMeter
        .u32(clrUsed)      // biClrUsed
        .u32(0);           // biClrImportant
}

struct Fixture {
    const char* name;
    std::function<QByteArray()> make;
    int width;
    int height;
    std::vector<QRgb> pixels;  // top row first
};

QByteArray EightBit3x2()
{
    Bytes b;
    FileHeader(b, 78, 70);
    InfoHeader(b, 3, 2, 8, BI_RGB, 8, 4);
    b.raw({0, 0, 0, 0})         // 0 black (blue, green, red, reserved)
        .raw({0, 0, 255, 0})    // 1 red
        .raw({0, 255, 0, 0})    // 2 green
        .raw({255, 0, 0, 0});   // 3 blue
    b.raw({1, 2, 3, 0})         // bottom row: red green blue, 1 byte of padding
        .raw({3, 0, 1, 0});     // top row: blue black red
    return b.data;
}

QByteArray Rle8_4x3()
{
    Bytes b;
    FileHeader(b, 90, 66);
    InfoHeader(b, 4, 3, 8, BI_RLE8, 22, 3);
    b.raw({0, 0, 0, 0})          // 0 black
        .raw({255, 255, 255, 0}) // 1 white
        .raw({0, 0, 255, 0});    // 2 red
    b.raw({3, 1})                // bottom row: three pixels of colour 1
        .raw({0, 0})             // end of line (pixel 3 stays black)
        .raw({0, 3, 2, 1, 2, 0}) // absolute run of 3: 2 1 2, padded to 16 bits
        .raw({1, 2})             // one pixel of colour 2
        .raw({0, 0})             // end of line
        .raw({0, 2, 1, 0})       // delta: one pixel right, no row up
        .raw({2, 1})             // two pixels of colour 1
        .raw({0, 1})             // end of bitmap (pixel 3 stays black)
        .raw({0, 0});            // padding past biSizeImage (ImageMagick reads ahead)
    return b.data;
}

QByteArray Rle4_6x1()
{
    Bytes b;
    FileHeader(b, 14 + 40 + 8 + 8, 14 + 40 + 8);
    InfoHeader(b, 6, 1, 4, BI_RLE4, 8, 2);
    b.raw({0, 0, 0, 0})           // 0 black
        .raw({255, 255, 255, 0}); // 1 white
    b.raw({3, 0x01})              // run of 3 alternating nibbles: 0 1 0
        .raw({0, 3, 0x11, 0x10})  // absolute run of 3 nibbles: 1 1 1 (2 bytes, even)
        .raw({0, 1});             // end of bitmap
    return b.data;
}

QByteArray TopDown24()
{
    Bytes b;
    FileHeader(b, 70, 54);
    InfoHeader(b, 2, -2, 24, BI_RGB, 16, 0);
    b.raw({0, 0, 255, 0, 255, 0, 0, 0})           // top row: red green, 2 bytes padding
        .raw({255, 0, 0, 255, 255, 255, 0, 0});   // bottom row: blue white
    return b.data;
}

QByteArray Rgb555()
{
    Bytes b;
    FileHeader(b, 62, 54);
    InfoHeader(b, 3, 1, 16, BI_RGB, 8, 0);
    b.u16(0x7C00)               // red 31
        .u16(0x03E0 | 0x0010)   // green 31, blue 16 (16 -> 132 by bit repetition)
        .u16(0x0421)            // 1, 1, 1 -> 8, 8, 8
        .u16(0);                // padding
    return b.data;
}

QByteArray Bitfields565()
{
    Bytes b;
    FileHeader(b, 14 + 40 + 12 + 4, 14 + 40 + 12);
    InfoHeader(b, 2, 1, 16, BI_BITFIELDS, 4, 0);
    b.u32(0xF800).u32(0x07E0).u32(0x001F);  // red, green, blue masks
    b.u16(0xF800)                           // red
        .u16(0x07E0);                       // green
    return b.data;
}

QByteArray OneBit9x2()
{
    Bytes b;
    FileHeader(b, 14 + 40 + 8 + 8, 14 + 40 + 8);
    InfoHeader(b, 9, 2, 1, BI_RGB, 8, 2);
    b.raw({30, 20, 10, 0})        // 0 = (10, 20, 30)
        .raw({50, 100, 200, 0});  // 1 = (200, 100, 50)
    b.raw({0xB0, 0x80, 0, 0})     // bottom row: 1 0 1 1 0 0 0 0 | 1
        .raw({0x01, 0x00, 0, 0}); // top row: only pixel 7 is 1
    return b.data;
}

QByteArray Os2Core()
{
    Bytes b;
    FileHeader(b, 40, 32);
    b.u32(12)      // bcSize: BITMAPCOREHEADER
        .u16(2)    // bcWidth
        .u16(2)    // bcHeight
        .u16(1)    // bcPlanes
        .u16(1);   // bcBitCount (the table always has 2^bits entries)
    b.raw({0, 0, 255})     // 0 red (3-byte entries: blue, green, red)
        .raw({255, 0, 0}); // 1 blue
    b.raw({0x40, 0, 0, 0})     // bottom row 0 1: red blue, padding
        .raw({0x80, 0, 0, 0});  // top row 1 0: blue red
    return b.data;
}

QByteArray V5Rgba()
{
    Bytes b;
    FileHeader(b, 14 + 124 + 4, 14 + 124);
    b.u32(124).u32(1).u32(1).u16(1).u16(32)  // biSize .. biBitCount
        .u32(BI_BITFIELDS).u32(4)            // biCompression, biSizeImage
        .u32(0).u32(0).u32(0).u32(0)         // resolution, colours used/important
        .u32(0x000000FF)                     // red mask: lowest byte
        .u32(0x0000FF00)                     // green mask
        .u32(0x00FF0000)                     // blue mask
        .u32(0xFF000000)                     // alpha mask
        .text("BGRs");                       // bV5CSType 'sRGB'
    for (int i = 0; i < 9 + 3 + 4; ++i)      // endpoints, gamma, intent, profile, reserved
        b.u32(0);
    b.raw({0x11, 0x22, 0x33, 0x44});         // red 0x11, green 0x22, blue 0x33
    return b.data;
}

const Fixture kFixtures[] = {
    {"EightBit3x2", EightBit3x2, 3, 2, {B, K, R, R, G, B}},
    {"Rle8", Rle8_4x3, 4, 3, {K, W, W, K, 0xFF0000, W, R, R, W, W, W, K}},
    {"Rle4", Rle4_6x1, 6, 1, {K, W, K, W, W, W}},
    {"TopDown24", TopDown24, 2, 2, {R, G, B, W}},
    {"Rgb555", Rgb555, 3, 1, {R, qRgb(0, 255, 132) & 0xFFFFFF, 0x080808}},
    {"Bitfields565", Bitfields565, 2, 1, {R, G}},
    {"OneBit", OneBit9x2, 9, 2,
     {0x0A141E, 0x0A141E, 0x0A141E, 0x0A141E, 0x0A141E, 0x0A141E, 0x0A141E, 0xC86432, 0x0A141E,
      0xC86432, 0x0A141E, 0xC86432, 0xC86432, 0x0A141E, 0x0A141E, 0x0A141E, 0x0A141E, 0xC86432}},
    {"Os2CoreHeader", Os2Core, 2, 2, {B, R, R, B}},
    {"V5Bitfields", V5Rgba, 1, 1, {0x112233}},
};

class BmpFixture : public testing::TestWithParam<Fixture> {};

TEST_P(BmpFixture, DecodesPixelForPixel)
{
    const Fixture& f = GetParam();
    const QByteArray file = f.make();
    const QImage image = DecodeBmp(file);
    ASSERT_EQ(image.size(), QSize(f.width, f.height));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, f.pixels[std::size_t(y * f.width + x)])
                << "pixel " << x << "," << y;
}

TEST_P(BmpFixture, ImageMagickAgrees)
{
    const Fixture& f = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bmp");
    testsupport::writeFile(path, f.make());
    EXPECT_EQ(gfxtest::MaxChannelDifference(DecodeBmp(f.make()), gfxtest::ImageMagickDecode(path)), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpFixture, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<QByteArray()> make;
};

QByteArray Patched(QByteArray file, int offset, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        file[offset++] = char(b);
    return file;
}

const Damage kDamaged[] = {
    {"Empty", [] { return QByteArray(); }},
    {"FileHeaderOnly", [] { return EightBit3x2().left(14); }},
    {"BadSignature", [] { return Patched(EightBit3x2(), 1, {'X'}); }},
    {"PixelsCutShort", [] { return EightBit3x2().chopped(1); }},
    {"ZeroWidth", [] { return Patched(EightBit3x2(), 18, {0, 0, 0, 0}); }},
    {"NegativeWidth", [] { return Patched(EightBit3x2(), 18, {0xFD, 0xFF, 0xFF, 0xFF}); }},
    {"HeightMinInt", [] { return Patched(EightBit3x2(), 22, {0, 0, 0, 0x80}); }},
    {"HugeRowsInTinyFile", [] { return Patched(EightBit3x2(), 18, {0xFF, 0xFF, 0xFF, 0x7F}); }},
    {"UnknownHeaderSize", [] { return Patched(EightBit3x2(), 14, {0x20, 0x4E, 0, 0}); }},
    {"HeaderPastEnd", [] { return Patched(EightBit3x2(), 14, {124, 0, 0, 0}); }},
    {"BitCountSeven", [] { return Patched(EightBit3x2(), 28, {7, 0}); }},
    {"Rle8AtFourBits", [] { return Patched(Rle8_4x3(), 28, {4, 0}); }},
    {"JpegCompression", [] { return Patched(EightBit3x2(), 30, {4, 0, 0, 0}); }},
    {"PixelsPastEnd", [] { return Patched(EightBit3x2(), 10, {0xFF, 0, 0, 0}); }},
    {"NoColourTable", [] { return Patched(EightBit3x2(), 10, {54, 0, 0, 0}); }},
    {"TopDownRle", [] { return Patched(Rle8_4x3(), 22, {0xFD, 0xFF, 0xFF, 0xFF}); }},
    {"RleAbsoluteRunCut", [] { return Rle8_4x3().left(66 + 6); }},
    {"RleDeltaCut", [] { return Rle8_4x3().left(66 + 14 + 3); }},
    {"BitfieldsAtEightBits", [] { return Patched(EightBit3x2(), 30, {3, 0, 0, 0}); }},
};

class BmpDamaged : public testing::TestWithParam<Damage> {};

TEST_P(BmpDamaged, IsRefusedWithTheBitmapMessage)
{
    try {
        DecodeBmp(GetParam().make());
        ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Image bitmap incorrecte");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpDamaged, testing::ValuesIn(kDamaged),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(Bmp, EveryCutOfAnUncompressedFileIsRefused)
{
    TBitmap b;
    b.SetImage(gfxtest::Pattern(5, 3));
    b.SetPixelFormat(pf24bit);
    const QByteArray file = EncodeBmp(b.Image(), pf24bit);
    for (int n = 0; n < file.size(); ++n)
        EXPECT_THROW(DecodeBmp(file.left(n)), EInvalidGraphic) << n << " bytes";
    EXPECT_NO_THROW(DecodeBmp(file));
}

TEST(Bmp, RleThatStopsBetweenCodesKeepsWhatItDrew)
{
    // Cut after the first row's end-of-line: no end-of-bitmap code.
    const QImage image = DecodeBmp(Rle8_4x3().left(66 + 4));
    EXPECT_EQ(image.pixel(0, 2) & 0xFFFFFF, W);
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, K);
}

TEST(Bmp, RleTooLargeToHoldIsRefusedBeforeAllocating)
{
    // 40000 x 40000 said in a 90-byte file.
    QByteArray file = Patched(Rle8_4x3(), 18, {0x40, 0x9C, 0, 0, 0x40, 0x9C, 0, 0});
    EXPECT_THROW(DecodeBmp(file), EOutOfResources);
}

// ---------------------------------------------------------------------------

// What a pixel format keeps of a colour.
QRgb Kept(TPixelFormat format, QRgb p)
{
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    auto rep5 = [](int v) { v >>= 3; return (v << 3) | (v >> 2); };
    auto rep6 = [](int v) { v >>= 2; return (v << 2) | (v >> 4); };
    switch (format) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
        const int bits = format == pf1bit ? 1 : format == pf4bit ? 4 : 8;
        const RGBQUAD e = FixedPalette(bits)[std::size_t(NearestPaletteIndex(bits, r, g, b))];
        return qRgb(e.rgbRed, e.rgbGreen, e.rgbBlue) & 0xFFFFFF;
    }
    case pf15bit: return qRgb(rep5(r), rep5(g), rep5(b)) & 0xFFFFFF;
    case pf16bit: return qRgb(rep5(r), rep6(g), rep5(b)) & 0xFFFFFF;
    default: return p & 0xFFFFFF;
    }
}

struct FormatCase {
    const char* name;
    TPixelFormat format;
    int bits;
};

class BmpRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(BmpRoundTrip, WeAndImageMagickReadBackWhatTheFormatKeeps)
{
    const FormatCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bmp");
    TBitmap b;
    b.SetImage(gfxtest::Pattern(37, 23));  // odd width: every row is padded
    b.SetPixelFormat(c.format);
    b.SaveToFile(path);

    const QByteArray file = testsupport::readFile(path);
    ASSERT_GE(file.size(), 54);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 28), c.bits);
    QImage expected(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            expected.setPixel(x, y, Kept(c.format, b.Image().pixel(x, y)) | 0xFF000000);

    TBitmap back;
    back.LoadFromFile(path);
    EXPECT_EQ(gfxtest::MaxChannelDifference(back.Image(), expected), 0);
    EXPECT_EQ(gfxtest::MaxChannelDifference(gfxtest::ImageMagickDecode(path), expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BmpRoundTrip,
    testing::Values(FormatCase{"Device", pfDevice, 32}, FormatCase{"Bits32", pf32bit, 32},
                    FormatCase{"Bits24", pf24bit, 24}, FormatCase{"Bits16", pf16bit, 16},
                    FormatCase{"Bits15", pf15bit, 16}, FormatCase{"Bits8", pf8bit, 8},
                    FormatCase{"Bits4", pf4bit, 4}, FormatCase{"Bits1", pf1bit, 1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(Bmp, FfmpegReadsOurDefaultBitmapOpaque)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bmp");
    TBitmap b;
    b.SetImage(gfxtest::Pattern(16, 8));
    b.SaveToFile(path);
    const auto r = testsupport::run("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo",
                                               "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(r.out.size(), 16 * 8 * 4);
    for (int i = 0; i < 16 * 8; ++i) {
        const QRgb p = b.Image().pixel(i % 16, i / 16);
        const auto* q = reinterpret_cast<const uchar*>(r.out.constData()) + 4 * i;
        ASSERT_EQ(qRgba(q[0], q[1], q[2], q[3]), qRgba(qRed(p), qGreen(p), qBlue(p), 255)) << i;
    }
}

// Files written by ImageMagick in the layouts it knows; ours must read
// exactly what it reads.
TEST(Bmp, ReadsImageMagicksLayoutsAsImageMagickDoes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src.ppm");
    ASSERT_TRUE(gfxtest::Convert({"-size", "37x23", "-seed", "3", "plasma:fractal", "-depth", "8", src}));
    const struct {
        const char* file;
        QStringList options;
    } variants[] = {
        {"BMP3:t24.bmp", {"-type", "TrueColor"}},
        {"BMP3:p8.bmp", {"-colors", "200", "-type", "Palette"}},
        {"BMP3:rle8.bmp", {"-colors", "200", "-type", "Palette", "-compress", "RLE"}},
        {"BMP3:p4.bmp", {"-colors", "12", "-type", "Palette"}},
        {"BMP3:mono.bmp", {"-monochrome"}},
        {"BMP2:core.bmp", {"-colors", "200", "-type", "Palette"}},
        {"BMP:v5-565.bmp", {"-define", "bmp:subtype=RGB565"}},
        {"BMP:v5-555.bmp", {"-define", "bmp:subtype=RGB555"}},
        {"BMP:v5-alpha.bmp", {"-alpha", "on", "-channel", "A", "-evaluate", "set", "60%", "+channel"}},
    };
    for (const auto& v : variants) {
        const QString spec = QString(v.file);
        const QString path = dir.filePath(spec.section(':', 1));
        SCOPED_TRACE(spec.toStdString());
        ASSERT_TRUE(gfxtest::Convert(QStringList{src} + v.options + QStringList{spec.section(':', 0, 0) + ":" + path}));
        const QImage ours = DecodeBmp(testsupport::readFile(path));
        QImage theirs;
        if (spec.contains("alpha")) {
            // ImageMagick keeps the alpha; we drop it, as a blit does.
            const auto r = testsupport::run(gfxtest::ImageMagick(), {path, "-alpha", "off", "-depth", "8", "ppm:-"});
            theirs = QImage::fromData(r.out, "PPM");
        } else {
            theirs = gfxtest::ImageMagickDecode(path);
        }
        EXPECT_EQ(gfxtest::MaxChannelDifference(ours, theirs), 0)
            << "ours " << ours.width() << "x" << ours.height() << ", ImageMagick's "
            << theirs.width() << "x" << theirs.height();
    }
}

}  // namespace
