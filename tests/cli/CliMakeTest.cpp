// reelwright-cli make, run as a user would, with ffprobe and ffmpeg judging
// the movies it writes.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Graphics.h"
#include "TestSupport.h"

namespace {

using testsupport::ffprobe;
using testsupport::run;

class CliMake : public testing::Test {
protected:
    void SetUp() override
    {
        // The writer's temporary movie goes to this test's own folder.
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
        Picture("red.bmp", 20, 10, qRgb(255, 0, 0));
        Picture("green.jpg", 20, 10, qRgb(0, 255, 0));
        Picture("blue.gif", 8, 6, qRgb(0, 0, 255));
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    void Picture(const QString& name, int w, int h, QRgb colour)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        TBitmap bitmap;
        bitmap.SetImage(image);
        if (name.endsWith(".jpg")) {
            TJPEGImage jpeg;
            jpeg.Assign(bitmap);
            jpeg.SaveToFile(Path(name));
        } else if (name.endsWith(".gif")) {
            TGIFImage gif;
            gif.Assign(bitmap);
            gif.SaveToFile(Path(name));
        } else {
            bitmap.SaveToFile(Path(name));
        }
    }
    testsupport::ProcessResult Make(QStringList args)
    {
        // File names (they all have an extension) are made absolute.
        for (QString& a : args)
            if (!a.startsWith('-') && a.contains('.'))
                a = Path(a);
        return run(REELWRIGHT_CLI, QStringList{"make"} + args);
    }
    QJsonObject Video(const QString& movie)
    {
        return ffprobe(Path(movie)).value("streams").toArray().at(0).toObject();
    }

    QTemporaryDir tmp;
    QTemporaryDir dir;
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
};

TEST_F(CliMake, RepeatsEachImageAndUsesTheFirstImagesSize)
{
    const auto r = Make({"-o", "out.avi", "red.bmp:2", "green.jpg", "blue.gif:3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject v = Video("out.avi");
    EXPECT_EQ(v.value("nb_read_packets").toString(), "6");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "500/21");  // --fps defaults to 24
    EXPECT_EQ(v.value("width").toInt(), 20);
    EXPECT_EQ(v.value("height").toInt(), 10);
    EXPECT_EQ(v.value("pix_fmt").toString(), "bgr24");
    const QByteArray frames = testsupport::ffmpegVideoBgr24(Path("out.avi"));
    ASSERT_EQ(frames.size(), 6 * 20 * 10 * 3);
    const QByteArray red("\x00\x00\xff", 3), blue("\xff\x00\x00", 3);
    EXPECT_EQ(frames.mid(0, 3), red);
    EXPECT_EQ(frames.mid(600, 3), red);
    EXPECT_EQ(frames.mid(5 * 600 + 597, 3), blue);  // the GIF, stretched to the frame
}

TEST_F(CliMake, HonoursRateSizeDepthAndStretch)
{
    struct Case {
        QStringList args;
        const char* rate;
        int width;
        int height;
        const char* pixFmt;
    };
    const Case cases[] = {
        {{"--fps", "16", "red.bmp"}, "500/31", 20, 10, "bgr24"},  // frame time 62
        {{"--fps", "80", "red.bmp"}, "250/3", 20, 10, "bgr24"},  // frame time 12
        {{"--size", "33x7", "red.bmp"}, "500/21", 33, 7, "bgr24"},
        {{"--depth", "8", "red.bmp"}, "500/21", 20, 10, "pal8"},
        {{"--no-stretch", "--size", "30x20", "blue.gif"}, "500/21", 30, 20, "bgr24"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = QString("case%1.avi").arg(n++);
        SCOPED_TRACE(out.toStdString());
        const auto r = Make(QStringList{"-o", out} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject v = Video(out);
        EXPECT_EQ(v.value("r_frame_rate").toString(), c.rate);
        EXPECT_EQ(v.value("width").toInt(), c.width);
        EXPECT_EQ(v.value("height").toInt(), c.height);
        EXPECT_EQ(v.value("pix_fmt").toString(), c.pixFmt);
    }
}

TEST_F(CliMake, CompressesWithTheCodecAndQualityAsked)
{
    // A lower figure is the better quality: each second case of a codec
    // takes less room than the one before it.
    QImage detail(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            detail.setPixel(x, y, qRgb((x * 37) & 255, (y * 53) & 255, ((x ^ y) * 29) & 255));
    TBitmap bitmap;
    bitmap.SetImage(detail);
    bitmap.SaveToFile(Path("detail.bmp"));
    struct Case {
        QStringList args;
        const char* codec;
    };
    const Case cases[] = {
        {{"--codec", "mjpeg", "--quality", "2"}, "mjpeg"},
        {{"--codec", "mjpeg", "--quality", "20"}, "mjpeg"},
        {{"--codec", "h264", "--quality", "10"}, "h264"},
        {{"--codec", "h264", "--quality", "40"}, "h264"},
        {{"--codec", "ffv1"}, "ffv1"},
    };
    qint64 previous = 0;
    int n = 0;
    for (const Case& c : cases) {
        const QString out = QString("codec%1.avi").arg(n++);
        SCOPED_TRACE(out.toStdString());
        const auto r = Make(QStringList{"-o", out, "--size", "64x48"} + c.args + QStringList{"detail.bmp:3", "red.bmp"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject v = Video(out);
        EXPECT_EQ(v.value("codec_name").toString(), c.codec);
        EXPECT_EQ(v.value("nb_read_packets").toString(), "4");
        const qint64 size = QFileInfo(Path(out)).size();
        if (n % 2 == 0) {
            EXPECT_LT(size, previous);
        }
        previous = size;
    }
}

TEST_F(CliMake, ListHeaderGivesSettingsTheCommandLineOverrides)
{
    // Paths relative to the list's folder, not to the current one.
    testsupport::writeFile(Path("show.rwlist"), "#!reelwright-list 1\n#!fps 16\n#!size 33x7\n#!depth 8\n"
                                                "red.bmp 2\nblue.gif\n");
    struct Case {
        QStringList args;
        const char* rate;
        int width;
        const char* pixFmt;
    };
    const Case cases[] = {
        {{}, "500/31", 33, "pal8"},
        {{"--fps", "80", "--depth", "24"}, "250/3", 33, "bgr24"},
        {{"--size", "12x4"}, "500/31", 12, "pal8"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = QString("listed%1.avi").arg(n++);
        SCOPED_TRACE(out.toStdString());
        const auto r = Make(QStringList{"-o", out, "--list", "show.rwlist"} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject v = Video(out);
        EXPECT_EQ(v.value("nb_read_packets").toString(), "3");
        EXPECT_EQ(v.value("r_frame_rate").toString(), c.rate);
        EXPECT_EQ(v.value("width").toInt(), c.width);
        EXPECT_EQ(v.value("pix_fmt").toString(), c.pixFmt);
    }
    testsupport::writeFile(Path("newer.rwlist"), "#!reelwright-list 2\nred.bmp\n");
    const auto r = Make({"-o", "a.avi", "--list", "newer.rwlist"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("newer.rwlist', line 1: written by a newer version of Reelwright")) << r.err.toStdString();
}

TEST_F(CliMake, ReportsBadInputWithTheProgramsMessages)
{
    testsupport::writeFile(Path("photo.png"), "png");
    testsupport::writeFile(Path("broken.bmp"), "BMnot really");
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"-o", "a.avi", "photo.png"}, 1, "Extension de fichier graphique inconnue (.png)"},
        {{"-o", "a.avi", "broken.bmp"}, 1, "broken.bmp: Image bitmap incorrecte"},
        // Extensions are checked before any picture is read; a picture that
        // does not decode stops the movie when the writer comes to it.
        {{"-o", "a.avi", "red.bmp", "broken.bmp", "green.jpg", "photo.png"}, 1, "(.png)"},
        {{"-o", "a.avi", "red.bmp:3", "green.jpg", "broken.bmp", "missing.jpg"}, 1,
         "broken.bmp: Image bitmap incorrecte"},
        {{"-o", "a.avi", "red.bmp", "missing.jpg", "broken.bmp"}, 1, "missing.jpg"},
        {{"-o", "a.avi", "red.bmp:0"}, 1, "You must have at least 1 image in the Images List"},
        {{"-o", "a.avi", "--wav", "tune.txt", "red.bmp"}, 1,
         "You must have a file with the .wav extension to add sound to the avi file"},
        {{"-o", "a.avi", "--wav", "missing.wav", "red.bmp"}, 1,
         "A disk error occurred while opening the audio file."},
        {{"-o", "a.avi", "--fps", "0", "red.bmp"}, 1, "--fps"},
        {{"-o", "a.avi", "red.bmp:6000000", "green.jpg:4000001"}, 1,
         "The movie would have 10000001 frames; at most 10000000 are possible."},
        // A COUNT the movie cannot take is a usage error, as in a list.
        {{"-o", "a.avi", "red.bmp:-3"}, 2,
         "COUNT must be a whole number from 0 to 10000000, not '-3' in '"},
        {{"-o", "a.avi", "red.bmp:2", "green.jpg:-1"}, 2, "not '-1'"},
        {{"-o", "a.avi", "red.bmp:10000001"}, 2, "not '10000001'"},
        {{"-o", "a.avi", "red.bmp:99999999999"}, 2, "not '99999999999'"},
        {{"red.bmp"}, 2, "Usage"},
        {{"-o", "a.avi"}, 2, "Usage"},
        {{"-o", "a.avi", "--depth", "16", "red.bmp"}, 2, "Usage"},
        {{"-o", "a.avi", "--codec", "xvid", "red.bmp"}, 2, "Usage"},
        {{"-o", "a.avi", "--codec", "mjpeg", "--depth", "8", "red.bmp"}, 1,
         "--codec mjpeg needs 24-bit frames: use --depth 24 or --codec raw"},
        {{"-o", "a.avi", "--codec", "ffv1", "--quality", "3", "red.bmp"}, 1,
         "--quality does not apply to --codec ffv1 (lossless)"},
        {{"-o", "a.avi", "--quality", "3", "red.bmp"}, 1, "--quality does not apply to --codec raw"},
        {{"-o", "a.avi", "--codec", "h264", "--quality", "52", "red.bmp"}, 1,
         "--quality for --codec h264 is 0 to 51 (lower is better), not 52"},
        {{"-o", "a.avi", "--codec", "mjpeg", "--quality", "0", "red.bmp"}, 1,
         "--quality for --codec mjpeg is 1 to 31 (lower is better), not 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = Make(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("a.avi")));
    }
}

}  // namespace
