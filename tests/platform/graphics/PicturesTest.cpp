// The table of picture formats and the readers behind it: EXIF orientation
// applied by the JPEG reader (ImageMagick's -auto-orient as the judge),
// malformed tags read as upright, the formats Qt and libheif read, PNG
// transparency over the background, oversized pictures refused, and the
// places that list the formats agreeing with the table.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Graphics.h"
#include "GraphicsTestUtil.h"
#include "PictureFormats.h"
#include "TestSupport.h"

namespace {

// An EXIF block (the body of an APP1 marker) whose IFD0 holds one entry.
QByteArray ExifBlock(int tag, int type, int count, int value, bool bigEndian = false)
{
    QByteArray b("Exif\0\0", 6);
    auto u16 = [&](int v) {
        if (bigEndian)
            b.append(char(v >> 8)).append(char(v));
        else
            b.append(char(v)).append(char(v >> 8));
    };
    auto u32 = [&](std::int64_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    };
    b.append(bigEndian ? "MM" : "II");
    u16(42);
    u32(8);  // IFD0 right after the header
    u16(1);  // one entry
    u16(tag);
    u16(type);
    u32(count);
    u16(value);  // a SHORT value sits in the first two bytes of the field
    u16(0);
    u32(0);  // no next IFD
    return b;
}

// The JPEG file with the block as an APP1 marker right after SOI.
QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& block)
{
    QByteArray marker("\xFF\xE1", 2);
    const int length = int(block.size()) + 2;
    marker.append(char(length >> 8)).append(char(length & 0xFF)).append(block);
    return jpeg.left(2) + marker + jpeg.mid(2);
}

// 48 x 32 in blocks of 16 pixels, each block its own colour: any turn or
// mirror of it is told apart.
QImage Blocks(int width = 48, int height = 32, int block = 16)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int bx = x / block, by = y / block;
            image.setPixel(x, y, qRgb(40 + 70 * (bx % 4), 40 + 90 * (by % 3), (bx + by) % 2 ? 230 : 20));
        }
    return image;
}

QByteArray JpegOf(const QImage& image)
{
    TJPEGImage jpeg;
    TBitmap bitmap;
    bitmap.SetImage(image);
    jpeg.Assign(bitmap);
    jpeg.CompressionQuality = 100;
    return jpeg.SaveToData();
}

QImage Decoded(const QByteArray& jpeg)
{
    TJPEGImage image;
    image.LoadFromData(jpeg);
    return image.ToImage();
}

class Pictures : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    static QString fixture(const QString& name) { return QStringLiteral(RW_GRAPHICS_PICTURES_DIR "/") + name; }
    QTemporaryDir dir;
};

TEST_F(Pictures, EveryExifOrientationComesOutAsImageMagickTurnsIt)
{
    const QByteArray plain = JpegOf(Blocks());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (bigEndian ? " MM" : " II"));
            const QByteArray tagged = WithApp1(plain, ExifBlock(0x0112, 3, 1, orientation, bigEndian));
            const QString file = path(QStringLiteral("o%1.jpg").arg(orientation));
            testsupport::writeFile(file, tagged);
            ASSERT_TRUE(gfxtest::Convert({file, "-auto-orient", path("upright.bmp")}));
            const QImage theirs = gfxtest::ImageMagickDecode(path("upright.bmp"));
            const QImage ours = Decoded(tagged);
            ASSERT_EQ(ours.size(), theirs.size());
            EXPECT_LE(gfxtest::MaxChannelDifference(ours, theirs), 2);
            // The preview's picture class and the writer's decoding agree.
            TPicture picture;
            picture.LoadFromFile(file);
            EXPECT_EQ(picture.Graphic()->ToImage(), ours);
            EXPECT_EQ(DecodePicture(TPictureKind::Jpeg, tagged), ours);
        }
    }
}

TEST_F(Pictures, AReducedJpegDecodeIsTurnedAfterTheReduction)
{
    // 256 x 128 stored, shown 128 x 256 (orientation 6 and 8). At least
    // 32 x 64 upright allows the reduction by 4: 32 x 64.
    const QByteArray plain = JpegOf(Blocks(256, 128, 32));
    for (const int orientation : {6, 8, 3}) {
        SCOPED_TRACE(orientation);
        const QByteArray tagged = WithApp1(plain, ExifBlock(0x0112, 3, 1, orientation));
        const QImage full = Decoded(tagged);
        const QSize minimum = orientation == 3 ? QSize(64, 32) : QSize(32, 64);
        TJPEGImage jpeg;
        jpeg.MinimumSize = minimum;
        jpeg.LoadFromData(tagged);
        const QImage reduced = jpeg.ToImage();
        ASSERT_EQ(reduced.size(), minimum);
        const QImage shrunk = full.scaled(minimum, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LE(testsupport::MeanDifference(reduced, shrunk), 3.0);
        // The size the reduced decode reports for the whole picture is the
        // upright one, as the image list keeps it.
        EXPECT_EQ(jpeg.SourceSize(), full.size());
    }
}

TEST_F(Pictures, AMalformedOrientationTagMeansUprightAsStored)
{
    const QByteArray plain = JpegOf(Blocks());
    const QImage stored = Decoded(plain);
    QByteArray pastTheEnd = ExifBlock(0x0112, 3, 1, 6);
    pastTheEnd[13] = char(0xF0);  // IFD0 offset far past the block
    const struct {
        const char* name;
        QByteArray block;
    } cases[] = {
        {"value 0", ExifBlock(0x0112, 3, 1, 0)},
        {"value 9", ExifBlock(0x0112, 3, 1, 9)},
        {"value 0xFFFF", ExifBlock(0x0112, 3, 1, 0xFFFF)},
        {"no components", ExifBlock(0x0112, 3, 0, 6)},
        {"an ASCII entry", ExifBlock(0x0112, 2, 2, 6)},
        {"another tag", ExifBlock(0x0110, 3, 1, 6)},
        {"IFD0 past the end", pastTheEnd},
        {"cut inside the entry", ExifBlock(0x0112, 3, 1, 6).left(22)},
        {"the header only", QByteArray("Exif\0\0II*\0", 10)},
        {"no EXIF header", QByteArray("Exif\0\0", 6).mid(0, 4) + ExifBlock(0x0112, 3, 1, 6).mid(6)},
        {"a bad byte order mark", QByteArray("Exif\0\0XX", 8) + ExifBlock(0x0112, 3, 1, 6).mid(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExifOrientation(reinterpret_cast<const unsigned char*>(c.block.constData()),
                                  std::size_t(c.block.size())),
                  1);
        EXPECT_EQ(Decoded(WithApp1(plain, c.block)), stored);
    }
}

// The quadrants of the fixtures: red, lime, blue, white.
void ExpectQuadrants(const QImage& image, int tolerance)
{
    ASSERT_EQ(image.size(), QSize(64, 48));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    const struct {
        int x, y;
        QRgb colour;
    } points[] = {{8, 6, qRgb(255, 0, 0)}, {56, 6, qRgb(0, 255, 0)}, {8, 42, qRgb(0, 0, 255)}, {56, 42, qRgb(255, 255, 255)}};
    for (const auto& p : points) {
        const QRgb got = image.pixel(p.x, p.y);
        SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y << " " << std::hex << got);
        EXPECT_LE(std::abs(qRed(got) - qRed(p.colour)), tolerance);
        EXPECT_LE(std::abs(qGreen(got) - qGreen(p.colour)), tolerance);
        EXPECT_LE(std::abs(qBlue(got) - qBlue(p.colour)), tolerance);
    }
}

TEST_F(Pictures, EachNewFormatOpensByItsExtension)
{
    const struct {
        const char* file;
        int tolerance;  // lossy HEIC and AVIF
    } cases[] = {
        {"quadrants.png", 0},  {"quadrants.webp", 0}, {"quadrants.tif", 0},  {"two-pages.tif", 0},
        {"turned-6.tif", 0},   {"quadrants.heic", 24}, {"quadrants.avif", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(fixture(c.file)));
        ExpectQuadrants(picture.Graphic()->ToImage(), c.tolerance);
        // Under another letter case the same reader opens it.
        const QString upper = path(QString::fromLatin1(c.file).toUpper());
        QFile::copy(fixture(c.file), upper);
        const TPictureFormat* format = PictureFormatOf(upper);
        ASSERT_NE(format, nullptr);
        ExpectQuadrants(DecodePicture(format->kind, testsupport::readFile(upper)), c.tolerance);
    }
}

TEST_F(Pictures, TransparencyIsDrawnOverTheBackground)
{
    const QByteArray png = testsupport::readFile(fixture("translucent.png"));
    const struct {
        TColor background;
        QRgb clear, half;
    } cases[] = {
        {clBlack, qRgb(0, 0, 0), qRgb(127, 127, 127)},
        {clWhite, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        {RGBToColor(0, 0, 200), qRgb(0, 0, 200), qRgb(127, 127, 227)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        const QImage image = DecodePicture(TPictureKind::Png, png, {}, c.background);
        ASSERT_EQ(image.size(), QSize(32, 8));
        EXPECT_EQ(image.pixel(0, 0), c.clear);
        EXPECT_EQ(image.pixel(15, 0), c.half);
        EXPECT_EQ(image.pixel(20, 3), qRgb(255, 0, 0));
    }
    // The picture class draws over black.
    TPicture picture;
    picture.LoadFromFile(fixture("translucent.png"));
    EXPECT_EQ(picture.Graphic()->ToImage().pixel(0, 0), qRgb(0, 0, 0));
}

QByteArray Be32(std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// A PNG chunk with its CRC.
QByteArray PngChunk(const char* type, const QByteArray& body)
{
    const QByteArray typed = QByteArray(type) + body;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : typed) {
        crc ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return Be32(std::uint32_t(body.size())) + typed + Be32(~crc);
}

TEST_F(Pictures, AnAbsurdSizeIsRefusedWithAMessageBeforeDecoding)
{
    // 30,000 x 30,000 RGBA in a file of a few bytes.
    const QByteArray ihdr = Be32(30000) + Be32(30000) + QByteArray("\x08\x06\x00\x00\x00", 5);
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) +
                           PngChunk("IDAT", QByteArray("\x78\x9C\x03\x00\x00\x00\x00\x01", 8)) +
                           PngChunk("IEND", {});
    try {
        DecodePicture(TPictureKind::Png, png);
        FAIL() << "accepted";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ressources système insuffisantes"));
    }
    // A file that is no picture of its kind names the format.
    try {
        DecodePicture(TPictureKind::Heif, QByteArray("not a picture"));
        FAIL() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Image HEIF incorrecte"))) << e.Message().toStdString();
    }
}

TEST_F(Pictures, AnExtensionOutsideTheTableKeepsThePlatformsMessage)
{
    for (const char* name : {"a.xyz", "a.PSD", "noextension"}) {
        SCOPED_TRACE(name);
        testsupport::writeFile(path(name), "x");
        TPicture picture;
        try {
            picture.LoadFromFile(path(name));
            FAIL() << "accepted";
        } catch (const EInvalidGraphic& e) {
            const QString ext = QString::fromLatin1(name).contains('.') ? QString::fromLatin1(name).section('.', -1) : QString();
            EXPECT_EQ(e.Message(), QStringLiteral("Extension de fichier graphique inconnue (.%1)").arg(ext));
        }
    }
}

TEST_F(Pictures, TheDialogFilterAndTheDesktopEntryListEveryFormat)
{
    EXPECT_EQ(PictureDialogFilter(),
              "Bitmap images|*.bmp|Jpeg images|*.jpg;*.jpeg|GIF Images|*.gif|PNG images|*.png|"
              "WebP images|*.webp|TIFF images|*.tif;*.tiff|HEIF images|*.heic;*.heif|AVIF images|*.avif|"
              "All Images|*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.webp;*.tif;*.tiff;*.heic;*.heif;*.avif");
    QStringList listed;
    for (const QByteArray& line : testsupport::readFile(QStringLiteral(RW_DESKTOP_ENTRY)).split('\n'))
        if (line.startsWith("MimeType="))
            listed = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
    for (const QString& type : PictureMimeTypes())
        EXPECT_TRUE(listed.contains(type)) << type.toStdString();
}

}  // namespace
