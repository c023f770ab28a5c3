// TJPEGImage: files made by ImageMagick decoded as ImageMagick decodes
// them, our files read back by ImageMagick with the default settings,
// and bad files refused with libjpeg's reason.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Graphics.h"
#include "GraphicsTestUtil.h"
#include "TestSupport.h"

namespace {

class Jpeg : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = path("src.ppm");
        ASSERT_TRUE(gfxtest::Convert({"-size", "64x48", "-seed", "7", "plasma:fractal", "-blur",
                                      "0x1", "-depth", "8", source}));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    QString source;
};

TEST_F(Jpeg, DecodesImageMagicksFilesLikeImageMagick)
{
    const struct {
        const char* name;
        QStringList options;
        int tolerance;
    } variants[] = {
        {"colour.jpg", {"-quality", "85"}, 2},
        {"progressive.jpg", {"-quality", "85", "-interlace", "Plane"}, 2},
        {"grey.jpg", {"-colorspace", "Gray", "-quality", "90"}, 1},
        // CMYK: ImageMagick converts back with its own colour arithmetic.
        {"cmyk.jpg", {"-colorspace", "CMYK", "-quality", "95"}, 3},
        {"odd444.jpg", {"-resize", "33x17!", "-sampling-factor", "1x1", "-quality", "90"}, 2},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const QString file = path(v.name);
        ASSERT_TRUE(gfxtest::Convert(QStringList{source} + v.options + QStringList{file}));
        TJPEGImage jpeg;
        jpeg.LoadFromFile(file);
        const QImage theirs = gfxtest::ImageMagickDecode(file);
        ASSERT_FALSE(theirs.isNull());
        EXPECT_EQ(jpeg.Width(), theirs.width());
        EXPECT_EQ(jpeg.Height(), theirs.height());
        const int diff = gfxtest::MaxChannelDifference(jpeg.ToImage(), theirs);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, v.tolerance);
    }
}

TEST_F(Jpeg, AMinimumSizeDecodesAtTheLargestReductionThatKeepsIt)
{
    // 100x75: libjpeg's reductions give 50x38, 25x19 and 13x10 (sides
    // rounded up); the smallest that still covers the minimum is chosen.
    const QString file = path("reduce.jpg");
    ASSERT_TRUE(gfxtest::Convert({source, "-resize", "100x75!", "-quality", "90", file}));
    TJPEGImage full;
    full.LoadFromFile(file);
    const struct {
        QSize minimum;
        QSize decoded;
    } cases[] = {
        {{}, {100, 75}},          {{0, 30}, {100, 75}},     {{50, 38}, {50, 38}}, {{51, 10}, {100, 75}},
        {{26, 19}, {50, 38}},     {{25, 19}, {25, 19}},     {{13, 10}, {13, 10}}, {{1, 1}, {13, 10}},
        {{100, 75}, {100, 75}},   {{200, 150}, {100, 75}},
    };
    TJPEGImage jpeg;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum.width() << "x" << c.minimum.height());
        jpeg.MinimumSize = c.minimum;
        jpeg.LoadFromFile(file);
        EXPECT_EQ(QSize(jpeg.Width(), jpeg.Height()), c.decoded);
        // A reduced picture is the full one seen smaller, not a crop.
        const QImage shrunk = full.ToImage().scaled(c.decoded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int diff = gfxtest::MaxChannelDifference(jpeg.ToImage(), shrunk);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 32);
    }
}

TEST_F(Jpeg, DefaultSaveIsBaselineColourAtQuality90)
{
    TBitmap b;
    b.SetImage(QImage(source).convertToFormat(QImage::Format_RGB32));
    TJPEGImage jpeg;
    EXPECT_EQ(jpeg.CompressionQuality, 90);
    EXPECT_FALSE(jpeg.Grayscale);
    EXPECT_FALSE(jpeg.ProgressiveEncoding);
    jpeg.Assign(b);
    EXPECT_EQ(jpeg.Width(), 64);
    const QString file = path("ours.jpg");
    jpeg.SaveToFile(file);

    const auto r = testsupport::run(gfxtest::Identify(), {"-verbose", file});
    ASSERT_EQ(r.exitCode, 0);
    const QString info = QString::fromUtf8(r.out);
    EXPECT_TRUE(info.contains("Quality: 90")) << info.toStdString();
    EXPECT_TRUE(info.contains("Interlace: None"));  // baseline, not progressive
    EXPECT_TRUE(info.contains("Colorspace: sRGB"));
    EXPECT_TRUE(info.contains("Geometry: 64x48+0+0"));
    const QByteArray bytes = testsupport::readFile(file);
    EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xC0", 2)));   // SOF0: baseline
    EXPECT_FALSE(bytes.contains(QByteArray("\xFF\xC2", 2)));  // no SOF2
    // The picture survives within what quality 90 loses.
    EXPECT_LE(gfxtest::MaxChannelDifference(gfxtest::ImageMagickDecode(file), b.Image()), 40);

    // Read back by ourselves, it equals ImageMagick's reading.
    TJPEGImage back;
    back.LoadFromFile(file);
    EXPECT_LE(gfxtest::MaxChannelDifference(back.ToImage(), gfxtest::ImageMagickDecode(file)), 2);
}

TEST_F(Jpeg, GreyscaleAndProgressiveSettingsAreWritten)
{
    TBitmap b;
    b.SetImage(QImage(source));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    jpeg.Grayscale = true;
    jpeg.ProgressiveEncoding = true;
    jpeg.CompressionQuality = 75;
    const QString file = path("grey.jpg");
    jpeg.SaveToFile(file);
    const auto r = testsupport::run(gfxtest::Identify(), {"-verbose", file});
    const QString info = QString::fromUtf8(r.out);
    EXPECT_TRUE(info.contains("Quality: 75"));
    EXPECT_TRUE(info.contains("Colorspace: Gray"));
    EXPECT_TRUE(info.contains("Interlace: JPEG"));
}

TEST_F(Jpeg, BadFilesAreRefusedWithLibjpegsReason)
{
    const QByteArray good = [this] {
        TBitmap b;
        b.SetImage(QImage(source));
        TJPEGImage j;
        j.Assign(b);
        return j.SaveToData();
    }();
    const struct {
        const char* name;
        QByteArray data;
        const char* reason;
    } cases[] = {
        {"Empty", QByteArray(), "empty file"},
        {"NotJpeg", QByteArray("GIF89a and then some"), "Not a JPEG file"},
        {"HeaderOnly", good.left(20), ""},
        {"NoFrame", QByteArray("\xFF\xD8\xFF\xD9", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromData(c.data);
            ADD_FAILURE() << "accepted";
        } catch (const EJPEG& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.startsWith("Erreur JPEG : ")) << e.what();
            EXPECT_GT(message.size(), int(strlen("Erreur JPEG : ")));
            EXPECT_TRUE(message.contains(c.reason)) << e.what();
        }
    }
    // A file cut in the middle of its data gives what was decoded.
    TJPEGImage cut;
    cut.LoadFromData(good.left(good.size() * 2 / 3));
    EXPECT_EQ(cut.Width(), 64);
}

TEST_F(Jpeg, PictureTooLargeToHoldIsRefusedBeforeDecoding)
{
    TBitmap b;
    b.SetImage(QImage(source));
    TJPEGImage small;
    small.Assign(b);
    QByteArray file = small.SaveToData();
    // The frame header (SOF0) says 60000 x 60000 in a file of a few kB.
    const qsizetype sof = file.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    file[sof + 5] = char(0xEA);  // height 0xEA60
    file[sof + 6] = char(0x60);
    file[sof + 7] = char(0xEA);  // width
    file[sof + 8] = char(0x60);
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.LoadFromData(file), EOutOfResources);
}

TEST_F(Jpeg, SavingAnEmptyPictureIsRefused)
{
    TJPEGImage jpeg;
    EXPECT_TRUE(jpeg.Empty());
    EXPECT_THROW(jpeg.SaveToData(), EJPEG);
}

TEST_F(Jpeg, BitmapTakesTheDecodedPicture)
{
    const QString file = path("c.jpg");
    ASSERT_TRUE(gfxtest::Convert({source, file}));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(file);
    TBitmap b;
    b.Assign(jpeg);
    EXPECT_EQ(b.Width(), 64);
    EXPECT_EQ(b.Height(), 48);
    EXPECT_EQ(b.Image(), jpeg.ToImage());
}

}  // namespace

namespace {

TEST_F(Jpeg, ALoadReusesOnlyMemoryNothingElseShares)
{
    // Two pictures of one size, then one of another: a bitmap that took the
    // first picture keeps it whatever the JPEG object decodes next.
    const QString a = path("a.jpg"), b = path("b.jpg"), small = path("small.jpg");
    ASSERT_TRUE(gfxtest::Convert({source, a}));
    ASSERT_TRUE(gfxtest::Convert({source, "-negate", b}));
    ASSERT_TRUE(gfxtest::Convert({source, "-resize", "32x24!", small}));
    TJPEGImage reference;
    reference.LoadFromFile(b);
    const QImage expectedB = reference.ToImage().copy();

    TJPEGImage jpeg;
    jpeg.LoadFromFile(a);
    TBitmap first;
    first.Assign(jpeg);
    const QImage expectedA = first.Image().copy();
    jpeg.LoadFromFile(b);
    EXPECT_EQ(first.Image(), expectedA);
    EXPECT_EQ(jpeg.ToImage(), expectedB);

    // Nothing shares the picture now: the next one of that size goes into
    // its memory.
    first = TBitmap();
    const uchar* memory = jpeg.ToImage().constBits();
    jpeg.LoadFromFile(a);
    EXPECT_EQ(jpeg.ToImage().constBits(), memory);
    EXPECT_EQ(jpeg.ToImage(), expectedA);
    jpeg.LoadFromFile(small);
    EXPECT_EQ(jpeg.Width(), 32);
}

}  // namespace
