// reelwright-cli make, run as a user would, with ffprobe and ffmpeg judging
// the movies it writes.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Graphics.h"
#include "TestSupport.h"

namespace {

using testsupport::ffprobe;
using testsupport::run;

// Runs reelwright-cli make on small one-colour pictures and checks the resulting movie from
// outside: ffprobe gives the stream's properties, ffmpeg its pixels. SetUp writes the pictures
// through the program's own graphics classes, Make runs the command on files in the test's folder,
// and Video fetches the first stream's description. Pictures and movies live in one folder and the
// writer's temporary files in another, which the child process learns of through TMPDIR, so the
// variable has to be set before Make is called.
class CliMake : public testing::Test {
protected:
    void SetUp() override
    {
        // The writer's temporary movie goes to this test's own folder.
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
        Picture("red.bmp", 20, 10, qRgb(255, 0, 0));
        Picture("green.jpg", 20, 10, qRgb(0, 255, 0));
        // Smaller than the other two, so a movie that starts with another picture shows whether
        // this one was stretched.
        Picture("blue.gif", 8, 6, qRgb(0, 0, 255));
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    // The extension picks the class that writes the file; a name ending in neither .jpg nor .gif
    // is saved as a BMP.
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
    // An argument counts as a file if it has a dot and no leading dash: "red.bmp:2" gets the
    // folder in front and keeps its count, while "33x7" and "mjpeg" pass unchanged. An option
    // value with a dot, such as a rate of 23.9, would be turned into a path.
    testsupport::ProcessResult Make(QStringList args)
    {
        // File names (they all have an extension) are made absolute.
        for (QString& a : args)
            if (!a.startsWith('-') && a.contains('.'))
                a = Path(a);
        return run(REELWRIGHT_CLI, QStringList{"make"} + args);
    }
    // Without any stream, at(0) yields an undefined value and the result is an empty object, so
    // the callers' comparisons fail instead of crashing.
    QJsonObject Video(const QString& movie)
    {
        return ffprobe(Path(movie)).value("streams").toArray().at(0).toObject();
    }

    QTemporaryDir tmp;
    QTemporaryDir dir;
    // Declared after the folders and so destroyed before them, as members go in reverse order. It
    // is a pointer because its value needs tmp's path, which SetUp supplies.
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
};

TEST_F(CliMake, RepeatsEachImageAndUsesTheFirstImagesSize)
{
    const auto r = Make({"-o", "out.avi", "red.bmp:2", "green.jpg", "blue.gif:3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject v = Video("out.avi");
    EXPECT_EQ(v.value("nb_read_packets").toString(), "6");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "24/1");  // --fps defaults to 24, exactly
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

TEST_F(CliMake, HonoursRateSizeDepthAndPlacement)
{
    struct Case {
        QStringList args;
        const char* rate;
        int width;
        int height;
        const char* pixFmt;
    };
    const Case cases[] = {
        {{"--fps", "16", "red.bmp"}, "16/1", 20, 10, "bgr24"},  // not 1000 / 62
        {{"--fps", "80", "red.bmp"}, "80/1", 20, 10, "bgr24"},  // not 1000 / 12
        {{"--size", "33x7", "red.bmp"}, "24/1", 33, 7, "bgr24"},
        {{"--depth", "8", "red.bmp"}, "24/1", 20, 10, "pal8"},
        {{"--no-stretch", "--size", "30x20", "blue.gif"}, "24/1", 30, 20, "bgr24"},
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

// A 20x10 picture, its left quarter red and the rest green, in a 10x10
// frame: three pixels tell the placements apart, and the bars are exactly
// the background asked for.
TEST_F(CliMake, PlacesImagesAsAskedOnTheBackgroundAsked)
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(qRgb(0, 255, 0));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    TBitmap bitmap;
    bitmap.SetImage(image);
    bitmap.SaveToFile(Path("quarter.bmp"));
    const QByteArray red("\x00\x00\xff", 3), green("\x00\xff\x00", 3), black(3, '\0');
    const QByteArray white(3, '\xff'), slate("\x90\x80\x70", 3), navy("\x80\x00\x00", 3);
    struct Case {
        QStringList args;
        QByteArray top, middle, right;  // at (1, 0), (1, 5) and (4, 5)
    };
    const Case cases[] = {
        {{}, red, red, green},
        {{"--fit", "stretch", "--background", "white"}, red, red, green},
        {{"--fit", "fit"}, black, red, green},
        {{"--fit", "fit", "--background", "white"}, white, red, green},
        {{"--fit", "fit", "--background", "#708090"}, slate, red, green},
        {{"--background", "Navy", "--fit", "fit"}, navy, red, green},
        {{"--fit", "fill", "--background", "white"}, green, green, green},
        {{"--fit", "none"}, red, red, red},
        {{"--no-stretch"}, red, red, red},
        {{"--no-stretch", "--fit", "fit"}, black, red, green},  // the last one counts
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = QString("placed%1.avi").arg(n++);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = Make(QStringList{"-o", out, "--size", "10x10"} + c.args + QStringList{"quarter.bmp"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray frame = testsupport::ffmpegVideoBgr24(Path(out));
        ASSERT_EQ(frame.size(), 10 * 10 * 3);
        const auto at = [&](int x, int y) { return frame.mid((y * 10 + x) * 3, 3); };
        EXPECT_EQ(at(1, 0), c.top);
        EXPECT_EQ(at(1, 5), c.middle);
        EXPECT_EQ(at(4, 5), c.right);
    }
}

TEST_F(CliMake, CompressesWithTheCodecAndQualityAsked)
{
    // A lower figure is the better quality: each second case of a codec
    // takes less room than the one before it.
    QImage detail(64, 48, QImage::Format_RGB32);
    // Neighbouring pixels differ strongly, which gives the quality setting detail to discard. The
    // mask wraps each channel into 0 to 255: x = 7 gives 259 and so 3.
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
    // Order matters: the size check pairs rows 0 and 1, then 2 and 3. A codec with a single row
    // belongs at the end, or it would shift the pairs.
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
        // n has already been advanced for this row, so it is even on the second row of a pair;
        // ffv1 arrives with n = 5 and is not compared.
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
        {{}, "16/1", 33, "pal8"},
        {{"--fps", "80", "--depth", "24"}, "80/1", 33, "bgr24"},
        {{"--size", "12x4"}, "16/1", 12, "pal8"},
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
    // The placement and background a list gives: the 20 x 10 red picture
    // fitted into 40 x 10 leaves white bars of 10 pixels at both sides.
    testsupport::writeFile(Path("fitted.rwlist"),
                           "#!reelwright-list 1\n#!size 40x10\n#!placement fit\n#!background white\nred.bmp\n");
    const auto fitted = Make({"-o", "fitted.avi", "--list", "fitted.rwlist"});
    ASSERT_EQ(fitted.exitCode, 0) << fitted.err.toStdString();
    const QByteArray frame = testsupport::ffmpegVideoBgr24(Path("fitted.avi"));
    ASSERT_EQ(frame.size(), 40 * 10 * 3);
    EXPECT_EQ(frame.mid((5 * 40 + 2) * 3, 3), QByteArray(3, char(255)));
    EXPECT_EQ(frame.mid((5 * 40 + 20) * 3, 3), QByteArray::fromHex("0000ff"));
    EXPECT_EQ(frame.mid((5 * 40 + 37) * 3, 3), QByteArray(3, char(255)));
    testsupport::writeFile(Path("newer.rwlist"), "#!reelwright-list 2\nred.bmp\n");
    const auto r = Make({"-o", "a.avi", "--list", "newer.rwlist"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("newer.rwlist', line 1: written by a newer version of Reelwright")) << r.err.toStdString();
}

TEST_F(CliMake, ReportsBadInputWithTheProgramsMessages)
{
    testsupport::writeFile(Path("photo.xyz"), "png");
    testsupport::writeFile(Path("broken.bmp"), "BMnot really");
    // red.bmp is 20 x 10: the second rectangle reaches 5 pixels past it.
    testsupport::writeFile(Path("outside.rwlist"),
                           "#!reelwright-list 1\n" + Path("red.bmp").toUtf8() + " 5 from=0,0,10,5 to=15,4,10,5\n");
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"-o", "a.avi", "photo.xyz"}, 1, "Extension de fichier graphique inconnue (.xyz)"},
        {{"-o", "a.avi", "broken.bmp"}, 1, "broken.bmp: Image bitmap incorrecte"},
        // Extensions are checked before any picture is read; a picture that
        // does not decode stops the movie when the writer comes to it.
        {{"-o", "a.avi", "red.bmp", "broken.bmp", "green.jpg", "photo.xyz"}, 1, "(.xyz)"},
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
        {{"-o", "a.avi", "--fit", "letterbox", "red.bmp"}, 2,
         "--fit takes stretch, fit, fill or none, not 'letterbox'"},
        {{"-o", "a.avi", "--fit", "Fit", "red.bmp"}, 2, "not 'Fit'"},
        {{"-o", "a.avi", "red.bmp", "--fit"}, 2, "Usage"},
        {{"-o", "a.avi", "--background", "notacolour", "red.bmp"}, 2,
         "--background takes a colour name or #RRGGBB, not 'notacolour'"},
        {{"-o", "a.avi", "--background", "#12345", "red.bmp"}, 2, "not '#12345'"},
        {{"-o", "a.avi", "--background", "#80ff0000", "red.bmp"}, 2, "not '#80ff0000'"},
        {{"-o", "a.avi", "--background", "transparent", "red.bmp"}, 2, "not 'transparent'"},
        {{"-o", "a.avi", "--background", "", "red.bmp"}, 2, "not ''"},
        {{"-o", "a.avi", "red.bmp", "--background"}, 2, "Usage"},
        {{"-o", "a.avi", "--codec", "mjpeg", "--depth", "8", "red.bmp"}, 1,
         "--codec mjpeg needs 24-bit frames: use --depth 24 or --codec raw"},
        {{"-o", "a.avi", "--codec", "ffv1", "--quality", "3", "red.bmp"}, 1,
         "--quality does not apply to --codec ffv1 (lossless)"},
        {{"-o", "a.avi", "--quality", "3", "red.bmp"}, 1, "--quality does not apply to --codec raw"},
        // VP9 has no quality figure of ours, and is neither lossless nor raw.
        {{"-o", "a.webm", "--quality", "3", "red.bmp"}, 1, "--quality does not apply to --codec vp9\n"},
        {{"-o", "a.avi", "--codec", "vp9", "red.bmp"}, 1, "AVI movies do not hold VP9 video: save as .webm"},
        {{"-o", "a.mp4", "--audio-bitrate", "0", "red.bmp"}, 2, "--audio-bitrate takes 16 to 512 kbit/s, not '0'"},
        {{"-o", "a.mp4", "--audio-bitrate", "-64", "red.bmp"}, 2, "not '-64'"},
        {{"-o", "a.mp4", "--audio-bitrate", "fast", "red.bmp"}, 2, "not 'fast'"},
        {{"-o", "a.mp4", "--audio-bitrate", "64k", "red.bmp"}, 2, "not '64k'"},
        // The figure is in kbit/s: a rate in bit/s is far out of range.
        {{"-o", "a.mp4", "--audio-bitrate", "64000", "red.bmp"}, 2, "not '64000'"},
        {{"-o", "a.mp4", "--audio-bitrate", "", "red.bmp"}, 2, "not ''"},
        {{"-o", "a.avi", "--codec", "h264", "--quality", "52", "red.bmp"}, 1,
         "--quality for --codec h264 is 0 to 51 (lower is better), not 52"},
        {{"-o", "a.avi", "--codec", "mjpeg", "--quality", "0", "red.bmp"}, 1,
         "--quality for --codec mjpeg is 1 to 31 (lower is better), not 0"},
        {{"-o", "a.avi", "--crossfade", "-1", "red.bmp"}, 2, "--crossfade takes 0 to 3600 seconds, not '-1'"},
        {{"-o", "a.avi", "--crossfade", "soon", "red.bmp"}, 2, "not 'soon'"},
        // (Arguments with a dot are taken for file names here.)
        {{"-o", "a.avi", "--fps", "10", "--crossfade", "1", "red.bmp:4", "green.jpg:3"}, 1,
         "--crossfade 1 is 10 frames, longer than every picture's run (the longest is 4 frames)"},
        {{"-o", "a.avi", "--zoom", "0", "red.bmp"}, 2, "--zoom takes a factor from 1 to 10, not '0'"},
        {{"-o", "a.avi", "--zoom", "11", "red.bmp"}, 2, "not '11'"},
        {{"-o", "a.avi", "--list", "outside.rwlist"}, 1,
         "The path rectangle 15,4,10,5 of picture 1 is not inside its 20 x 10 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = Make(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("a.avi")));
    }
}

// A JPEG stored 10 x 20 (top half red, bottom half blue) whose EXIF
// orientation 6 says to turn it clockwise: upright it is 20 x 10, blue on
// the left, red on the right.
QByteArray TurnedJpeg()
{
    QImage stored(10, 20, QImage::Format_RGB32);
    stored.fill(qRgb(255, 0, 0));
    for (int y = 10; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            stored.setPixel(x, y, qRgb(0, 0, 255));
    TBitmap bitmap;
    bitmap.SetImage(stored);
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.CompressionQuality = 100;
    const QByteArray plain = jpeg.SaveToData();
    // APP1: "Exif\0\0", a little-endian TIFF header, IFD0 with the one
    // entry Orientation (0x0112, SHORT, 1, value 6).
    const QByteArray app1("\xFF\xE1\x00\x22"
                          "Exif\x00\x00"
                          "II\x2A\x00\x08\x00\x00\x00"
                          "\x01\x00"
                          "\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00"
                          "\x00\x00\x00\x00",
                          36);
    return plain.left(2) + app1 + plain.mid(2);
}

TEST_F(CliMake, APngAndATurnedJpegMakeAnUprightMovie)
{
    testsupport::writeFile(Path("turned.jpg"), TurnedJpeg());
    QImage png(20, 10, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            png.setPixel(x, y, qRgb(0, 255, 0));
    ASSERT_TRUE(png.save(Path("half.png")));
    // The turned picture comes first: its upright size is the movie's.
    const auto r = Make({"-o", "out.avi", "turned.jpg", "half.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject v = Video("out.avi");
    EXPECT_EQ(v.value("width").toInt(), 20);
    EXPECT_EQ(v.value("height").toInt(), 10);
    const QByteArray frames = testsupport::ffmpegVideoBgr24(Path("out.avi"));
    ASSERT_EQ(frames.size(), 2 * 20 * 10 * 3);
    auto pixel = [&](int frame, int x, int y) {
        const QByteArray bgr = frames.mid(((frame * 10 + y) * 20 + x) * 3, 3);
        return qRgb(std::uint8_t(bgr[2]), std::uint8_t(bgr[1]), std::uint8_t(bgr[0]));
    };
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
               std::abs(qBlue(a) - qBlue(b)) <= 8;
    };
    EXPECT_TRUE(near(pixel(0, 2, 5), qRgb(0, 0, 255))) << std::hex << pixel(0, 2, 5);
    EXPECT_TRUE(near(pixel(0, 17, 5), qRgb(255, 0, 0))) << std::hex << pixel(0, 17, 5);
    // Transparent pixels over black.
    EXPECT_EQ(pixel(1, 2, 5), qRgb(0, 0, 0));
    EXPECT_EQ(pixel(1, 17, 5), qRgb(0, 255, 0));
    // And over the background asked for, as the bars are.
    const auto onWhite = Make({"-o", "white.avi", "--background", "white", "--size", "20x10", "half.png"});
    ASSERT_EQ(onWhite.exitCode, 0) << onWhite.err.toStdString();
    const QByteArray white = testsupport::ffmpegVideoBgr24(Path("white.avi"));
    ASSERT_EQ(white.size(), 20 * 10 * 3);
    EXPECT_EQ(white.mid((5 * 20 + 2) * 3, 3), QByteArray(3, char(255)));
    EXPECT_EQ(white.mid((5 * 20 + 17) * 3, 3), QByteArray::fromHex("00ff00"));
    // An extension outside the table keeps the platform's message.
    testsupport::writeFile(Path("notes.xyz"), "x");
    const auto bad = Make({"-o", "bad.avi", "notes.xyz"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("Extension de fichier graphique inconnue (.xyz)")) << bad.err.toStdString();
    // A path is in the upright picture's pixels: from its blue left half
    // to its red right half.
    testsupport::writeFile(Path("pan.rwlist"), "#!reelwright-list 1\n#!size 10x10\n" + Path("turned.jpg").toUtf8() +
                                                   " 2 from=0,0,10,10 to=10,0,10,10\n");
    const auto pan = Make({"-o", "pan.avi", "--list", "pan.rwlist"});
    ASSERT_EQ(pan.exitCode, 0) << pan.err.toStdString();
    const QByteArray panned = testsupport::ffmpegVideoBgr24(Path("pan.avi"));
    ASSERT_EQ(panned.size(), 2 * 10 * 10 * 3);
    const auto at = [&](int frame, int x, int y) {
        const QByteArray bgr = panned.mid(((frame * 10 + y) * 10 + x) * 3, 3);
        return qRgb(std::uint8_t(bgr[2]), std::uint8_t(bgr[1]), std::uint8_t(bgr[0]));
    };
    EXPECT_TRUE(near(at(0, 5, 5), qRgb(0, 0, 255))) << std::hex << at(0, 5, 5);
    EXPECT_TRUE(near(at(1, 5, 5), qRgb(255, 0, 0))) << std::hex << at(1, 5, 5);
}

// Seconds become frames at the movie's rate, wherever the rate is given,
// and the rate is stored exactly: ffprobe and our own reader see N/1 and a
// movie as long as its soundtrack.
TEST_F(CliMake, SecondsAndTheExactFrameRate)
{
    // A two-second tone for the soundtrack.
    const auto tone = run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar",
                                     "22050", "-ac", "1", Path("tone.wav")});
    ASSERT_EQ(tone.exitCode, 0) << tone.err.toStdString();
    for (const int fps : {1, 24, 25, 30, 60, 100}) {
        SCOPED_TRACE(fps);
        const QString out = QString("rate%1.avi").arg(fps);
        // 1.5 s and 0.5 s, each rounded to whole frames (a half up, at
        // least one); the --fps after the first picture counts for it too.
        const auto r = Make({"-o", out, "red.bmp:1.5s", "--fps", QString::number(fps), "--wav", "tone.wav",
                             "blue.gif:0.5s"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject probed = ffprobe(Path(out));
        const QJsonObject v = probed.value("streams").toArray().at(0).toObject();
        EXPECT_EQ(v.value("r_frame_rate").toString(), QString("%1/1").arg(fps));
        const int frames = (3 * fps + 1) / 2 + std::max(1, (fps + 1) / 2);
        EXPECT_EQ(v.value("nb_read_packets").toString().toInt(), frames);
        // The streams' durations as ffprobe reads them from the headers.
        const auto durations =
            run("ffprobe", {"-v", "error", "-show_entries", "stream=duration", "-of", "json", Path(out)});
        const QJsonArray streams = QJsonDocument::fromJson(durations.out).object().value("streams").toArray();
        ASSERT_EQ(streams.size(), 2);
        EXPECT_NEAR(streams.at(0).toObject().value("duration").toString().toDouble(), double(frames) / fps, 1e-3);
        // The whole tone, interleaved with the frames at the new rate.
        EXPECT_EQ(testsupport::ffmpegAudio(Path(out), "s16le").size(), 2 * 2 * 22050);
        const auto info = run(REELWRIGHT_CLI, {"info", "--json", Path(out)});
        ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
        const QJsonObject ours =
            QJsonDocument::fromJson(info.out).object().value("streams").toArray().at(0).toObject();
        EXPECT_EQ(ours.value("rate").toInteger(), fps);
        EXPECT_EQ(ours.value("scale").toInteger(), 1);
        EXPECT_EQ(ours.value("length").toInteger(), frames);
    }
}

TEST_F(CliMake, SecondsInAListGoAtTheMoviesRate)
{
    testsupport::writeFile(Path("timed.rwlist"), "#!reelwright-list 1\nred.bmp 2s\n#!fps 10\nblue.gif 0.25s\n");
    struct Case {
        QStringList args;
        int frames;
    };
    const Case cases[] = {
        {{}, 23},  // the list's 10 fps: 20 + 3 (2.5 rounds up)
        {{"--fps", "30"}, 68},  // the command line's rate wins, for the list's seconds too: 60 + 8
        {{"green.jpg:0.5s", "green.jpg:5"}, 33},  // the command line's seconds at the list's rate
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = QString("timed%1.avi").arg(n++);
        SCOPED_TRACE(out.toStdString());
        const auto r = Make(QStringList{"-o", out, "--list", "timed.rwlist"} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(Video(out).value("nb_read_packets").toString().toInt(), c.frames);
    }
    // Bad or too long durations: usage errors naming them; nothing written.
    const std::pair<QStringList, const char*> bad[] = {
        {{"red.bmp:1.5.5s"}, "seconds must be like 3s or 2.5s (at most six decimals), not '1.5.5s'"},
        {{"--fps", "100", "red.bmp:100001s"}, "red.bmp: 100001 s at 100 fps would be 10000100 frames"},
    };
    for (const auto& [args, message] : bad) {
        const auto r = Make(QStringList{"-o", "bad.avi"} + args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("bad.avi")));
    }
}

}  // namespace
